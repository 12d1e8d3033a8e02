/*
 * Builds the sharing form and keeps it in step with the share store, the upload slots and the
 * partial sharing switch. User actions go to those objects, and the store's signals lead back to
 * one refresh that updates the list lines, the state block and most controls. List lines carry
 * their row's id, and a selection is a set of such ids looked up in the rows last shown, so it
 * does not depend on positions. The skip field stays out of the refresh: it is filled when the
 * pane is shown and committed on Return, on loss of focus and on hiding.
 */
#include "BrindleApp/ui/settings/SharingSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/RussianPlural.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/share/PartialShare.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/settings/FileManager.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"
#include "BrindleApp/ui/settings/ShareFolderPanel.h"
#include "BrindleApp/ui/settings/SharedFolderRow.h"
#include "BrindleApp/ui/settings/Stepper.h"
#include "BrindleApp/uploads/UploadSlots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel *digits(const QString &text, QWidget *parent)
{
    // The interface font's figures are already of equal width, so changing counts do not shift.
    return new QLabel(text, parent);
}
}

// The store, the slots and the partial switch are kept by reference and have to outlive the pane.
// An empty `reveal` is replaced here, so the reveal button can call m_reveal without a check.
SharingSettingsPane::SharingSettingsPane(ShareStore &store, UploadSlots &slotBook, PartialShare &partial,
                                         std::function<void(const QString &)> reveal, QWidget *parent)
    : QWidget(parent), m_store(store), m_slots(slotBook), m_partial(partial), m_reveal(reveal ? std::move(reveal) : FileManager::reveal)
{
    m_form = new SettingsForm;
    // --- folders
    auto *folders = m_form->addRow(L10n::tr(ru("Папки:")));
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("share.folders"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAlternatingRowColors(true);
    // For the Delete and Backspace keys, which ask for removal.
    m_list->installEventFilter(this);
    QHBoxLayout *bar = nullptr;
    QFrame *box = SettingsListBox::make(m_list, {SettingsLayout::contentWidth, 150}, &bar, this);
    // A child of the viewport rather than a list item, so it lies over the empty list without
    // being selectable or adding to the line count that rebuildRows compares.
    m_hint = new QLabel(L10n::tr(ru("Нажмите «+», чтобы выбрать папку или отдельные файлы. Приложение будет только читать их.")), m_list->viewport());
    m_hint->setWordWrap(true);
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setContentsMargins(16, 16, 16, 16);
    SettingsLayout::setTone(m_hint, SettingsLayout::Tone::secondary);
    // No layout manages the viewport's children, so the size is given by hand.
    m_hint->setFixedSize(SettingsLayout::contentWidth - 2, 120);
    auto *add = SettingsListBox::barButton(QStringLiteral("list-add"), QStringLiteral("+"), L10n::tr(ru("Добавить папку или отдельные файлы")), box);
    add->setObjectName(QStringLiteral("share.add"));
    add->setFixedWidth(30);
    add->setAccessibleName(L10n::tr(ru("Добавить в раздачу")));
    // The button has no action of its own: a press opens the menu straight away, and the style
    // sheet below hides the arrow that would announce it.
    add->setPopupMode(QToolButton::InstantPopup);
    add->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *menu = new QMenu(add);
    // window() is asked at the moment of the click, because the pane may get another top-level
    // window after it is built.
    menu->addAction(L10n::tr(ru("Папку…")), this, [this] { ShareFolderPanel::choose(m_store, window()); });
    menu->addAction(L10n::tr(ru("Отдельные файлы…")), this, [this] { ShareFolderPanel::chooseFiles(m_store, window()); });
    add->setMenu(menu);
    bar->addWidget(add);
    bar->addWidget(SettingsListBox::barDivider(box));
    m_remove = SettingsListBox::barButton(QStringLiteral("list-remove"), QStringLiteral("−"), L10n::tr(ru("Убрать выбранное из раздачи")), box);
    m_remove->setObjectName(QStringLiteral("share.remove"));
    m_remove->setAccessibleName(L10n::tr(ru("Убрать из раздачи")));
    connect(m_remove, &QToolButton::clicked, this, &SharingSettingsPane::requestRemoval);
    bar->addWidget(m_remove);
    bar->addStretch(1);
    m_revealButton = SettingsListBox::barButton(QStringLiteral("go-next"), QStringLiteral("→"), QString(), box);
    m_revealButton->setObjectName(QStringLiteral("share.reveal"));
    m_revealButton->setAccessibleName(L10n::tr(ru("Показать в файловом менеджере")));
    connect(m_revealButton, &QToolButton::clicked, this, [this] {
        // Looked up on the click from the rows last shown, so the path is the current one even if
        // the list was updated since the line was selected.
        if (const auto row = ShareRow::selected(m_shown, selection()))
            m_reveal(row->path);
    });
    bar->addWidget(m_revealButton);
    folders->addWidget(box);
    folders->addWidget(new SettingsNote(L10n::tr(ru("Выбранные файлы доступны другим пользователям для скачивания. Локальные пути не видны. "
                                                   "Отдельные файлы объединяются в одну папку."))));
    // Covers selection changes made while the list's signals are on. rebuildRows blocks them, so
    // it sets the same two buttons itself.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const auto row = ShareRow::selected(m_shown, selection());
        m_remove->setEnabled(row.has_value());
        m_revealButton->setVisible(row.has_value());
        if (row)
            m_revealButton->setToolTip(L10n::tr(ru("Показать «{0}» в файловом менеджере", row->title)));
    });

    // --- state and refresh, only while something is shared
    m_stateRow = m_form->addRow(L10n::tr(ru("В раздаче:")));
    m_refreshRow = m_form->addRow(L10n::tr(ru("Обновление:")));
    auto *refreshLine = new QHBoxLayout;
    refreshLine->setSpacing(8);
    m_refreshMinutes = new QComboBox(this);
    m_refreshMinutes->setObjectName(QStringLiteral("share.refreshMinutes"));
    m_refreshMinutes->setAccessibleName(L10n::tr(ru("Обновление")));
    // The minutes travel as item data, and both the store call and refresh() use that data, so the
    // titles can change freely with the language.
    for (int minutes : {0, 15, 30, 60, 180, 360, 720})
        m_refreshMinutes->addItem(SettingsTexts::refreshTitle(minutes), minutes);
    // Qt sends activated only for a choice by the user, not for setCurrentIndex, so refresh() can
    // set the index without writing it back to the store.
    connect(m_refreshMinutes, &QComboBox::activated, this, [this] { m_store.setRefreshMinutes(m_refreshMinutes->currentData().toInt()); });
    refreshLine->addWidget(m_refreshMinutes);
    m_refresh = new QPushButton(L10n::tr(ru("Обновить")), this);
    m_refresh->setObjectName(QStringLiteral("share.refresh"));
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_store.refresh(); });
    refreshLine->addWidget(m_refresh);
    refreshLine->addStretch(1);
    m_refreshRow->addLayout(refreshLine);
    m_refreshRow->addWidget(new SettingsNote(L10n::tr(ru("Обновление находит новые и изменившиеся файлы. Файлы, которые не менялись, заново не хешируются."))));

    // --- skip patterns
    auto *skip = m_form->addRow(L10n::tr(ru("Не раздавать:")));
    m_skip = new QLineEdit(this);
    m_skip->setObjectName(QStringLiteral("share.skip"));
    m_skip->setAccessibleName(L10n::tr(ru("Не раздавать")));
    m_skip->setPlaceholderText(QStringLiteral("*.tmp, *.part, ~*"));
    // The line edit reports Return by signal; its loss of focus is caught in eventFilter.
    m_skip->installEventFilter(this);
    connect(m_skip, &QLineEdit::returnPressed, this, &SharingSettingsPane::commitSkip);
    skip->addWidget(m_skip);
    skip->addWidget(new SettingsNote(L10n::tr(ru("Шаблоны имён через запятую. «*» заменяет любую часть имени, «?» заменяет один символ. "
                                                 "Скрытые и временные файлы и символические ссылки всегда пропускаются."))));

    // --- slots
    auto *users = m_form->addRow(L10n::tr(ru("Пользователей:")));
    auto *slotLine = new QHBoxLayout;
    slotLine->setSpacing(4);
    // The field and the stepper read the same slot count and write through the same setSlots, so
    // neither holds a value of its own that could drift from the other.
    m_slotField = new SettingsIntegerField(
        L10n::tr(ru("Слоты")), 1, 20, false, [this] { return qint64(m_slots.slotCount()); }, [this](qint64 n) { setSlots(n); }, this);
    m_slotField->setObjectName(QStringLiteral("share.slots"));
    m_slotField->setFixedWidth(44);
    m_stepper = new Stepper(1, 20, [this] { return qint64(m_slots.slotCount()); }, [this](qint64 n) { setSlots(n); }, this);
    m_stepper->setAccessibleName(L10n::tr(ru("Слоты")));
    slotLine->addWidget(m_slotField);
    slotLine->addWidget(m_stepper);
    slotLine->addStretch(1);
    users->addLayout(slotLine);
    users->addWidget(new SettingsNote(L10n::tr(ru("Число пользователей, которые могут скачивать одновременно. Для списков и файлов до {0} доступны ещё {1} подключения.",
                                                 FileSize::text(65'536, std::nullopt, L10n::locale()), 3))));

    // --- partial sharing
    auto *parts = m_form->addRow(L10n::tr(ru("Части файлов:")));
    m_partialSwitch = new QCheckBox(L10n::tr(ru("Раздавать проверенные части файлов")), this);
    m_partialSwitch->setObjectName(QStringLiteral("share.partial"));
    // The refresh reads the switch back from m_partial, so the box shows the state actually in
    // force rather than just the click.
    connect(m_partialSwitch, &QCheckBox::toggled, this, [this](bool on) { m_partial.setOn(on); refresh(); });
    // Changed offers touch one line of text, so the list and the state block are not rebuilt for
    // them.
    connect(&m_partial, &PartialShare::offersChanged, this, [this] { m_partialStatus->setText(m_partial.summary()); });
    parts->addWidget(m_partialSwitch);
    parts->addWidget(new SettingsNote(L10n::tr(ru("Другие пользователи могут скачивать уже проверенные части, пока загрузка продолжается. "
                                                  "Для этого доступны {0} отдельных слота.", 2))));
    m_partialStatus = new QLabel(this);
    m_partialStatus->setObjectName(QStringLiteral("share.partial.status"));
    SettingsLayout::setTone(m_partialStatus, SettingsLayout::Tone::secondary);
    parts->addWidget(m_partialStatus);

    // The braces need pointers of one type, so a store signal with other parameters has to be
    // connected separately.
    for (auto signal : {&ShareStore::foldersChanged, &ShareStore::folderStatesChanged, &ShareStore::phaseChanged,
                        &ShareStore::catalogChanged, &ShareStore::outdatedCountChanged, &ShareStore::refreshMinutesChanged,
                        &ShareStore::skipChanged})
        connect(&m_store, signal, this, &SharingSettingsPane::refresh);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(m_form, this), 0, Qt::AlignHCenter);
    // Comes last, because it uses widgets created all through the constructor.
    refresh();
}

QSet<QString> SharingSettingsPane::selection() const
{
    // Ids instead of items or positions: they stay meaningful when lines are inserted, moved or
    // replaced.
    QSet<QString> out;
    for (const QListWidgetItem *item : m_list->selectedItems())
        out.insert(item->data(Qt::UserRole).toString());
    return out;
}

void SharingSettingsPane::refresh()
{
    // Goes first, since it renews m_shown, against which the selection is looked up below. It may
    // return early without touching the buttons, so they are set again here.
    rebuildRows();
    rebuildState();
    const bool any = !m_store.folders().isEmpty();
    m_form->setRowVisible(m_stateRow, any);
    m_form->setRowVisible(m_refreshRow, any);
    // A stored interval that is not among the offered ones gives index -1, which leaves the box
    // with no choice shown.
    m_refreshMinutes->setCurrentIndex(m_refreshMinutes->findData(m_store.refreshMinutes()));
    // Disabled only while indexing. In the paused state it stays usable and does the same as the
    // resume button, as both call the store's refresh().
    m_refresh->setEnabled(m_store.phase().kind != ShareStore::Phase::Kind::indexing);
    const auto selected = ShareRow::selected(m_shown, selection());
    m_remove->setEnabled(selected.has_value());
    m_revealButton->setVisible(selected.has_value());
    m_slotField->refresh();
    {
        // Without the blocker a changed state would emit toggled, whose handler calls setOn and
        // then this method again.
        const QSignalBlocker block(m_partialSwitch);
        m_partialSwitch->setChecked(m_partial.isOn());
    }
    m_partialStatus->setText(m_partial.summary());
}

void SharingSettingsPane::rebuildRows()
{
    const QList<ShareRow> rows = ShareRow::rows(m_store);
    // Equal rows mean equal lines, so most of the work is skipped when only the progress changed.
    // On a first call with nothing shared both lists are empty, and the hint stays visible as it
    // was built.
    if (rows == m_shown && m_list->count() == rows.size())
        return;
    m_shown = rows;
    // The lines follow the rows by id: a line whose row is still there is updated in place, so an
    // open rename stays open (the store republishes the rows on every hashing step); a line whose
    // row went is dropped without committing its edit, as its folder is no longer shared.
    const QSignalBlocker block(m_list);
    QSet<QString> ids;
    for (const ShareRow &row : rows)
        ids.insert(row.id);
    // The edit is cancelled before the line goes, because removing the line hides its widget and
    // hideEvent would commit the open edit. takeItem hands the item over to the caller, hence the
    // delete.
    const auto drop = [this](int index) {
        if (auto *view = qobject_cast<SharedFolderRow *>(m_list->itemWidget(m_list->item(index))))
            view->cancel();
        delete m_list->takeItem(index);
    };
    // Runs from the end, so a removal does not shift the positions still to be visited.
    for (int i = m_list->count() - 1; i >= 0; --i) {
        if (!ids.contains(m_list->item(i)->data(Qt::UserRole).toString()))
            drop(i);
    }
    // Before step i, the lines above i already match the rows. With lines A, B, C and rows C, A,
    // B, step 0 finds A instead of C, drops the old C further down and inserts a fresh one at the
    // top; A and B then match at steps 1 and 2 and keep their widgets. So one moved row costs one
    // new line, and only that line loses an open edit.
    for (int i = 0; i < rows.size(); ++i) {
        const ShareRow &row = rows[i];
        QListWidgetItem *item = m_list->item(i);
        if (item && item->data(Qt::UserRole).toString() == row.id) {
            if (auto *view = qobject_cast<SharedFolderRow *>(m_list->itemWidget(item))) {
                view->setRow(row);
                // New texts can change the height the line needs, and the list takes it from the
                // item, not from the widget.
                item->setSizeHint(view->sizeHint());
            }
            continue;
        }
        // A new row, or one that moved: a fresh line here (a moved line's old one goes).
        for (int j = i + 1; j < m_list->count(); ++j) {
            if (m_list->item(j)->data(Qt::UserRole).toString() == row.id) {
                drop(j);
                break;
            }
        }
        auto *fresh = new QListWidgetItem;
        fresh->setData(Qt::UserRole, row.id);
        // The item has to be in the list before a widget can be set on it. The widget is made
        // without a parent, as setItemWidget gives it to the list.
        m_list->insertItem(i, fresh);
        auto *view = new SharedFolderRow(row, [this](const ShareRow &r, const QString &name) { rename(r, name); });
        fresh->setSizeHint(view->sizeHint());
        m_list->setItemWidget(fresh, view);
    }
    // With unique ids the steps above leave exactly one line for each row. This trims repeats: if
    // two lines shared an id and one row with it remains, the first line is kept and the second
    // goes here.
    while (m_list->count() > rows.size())
        drop(m_list->count() - 1);
    m_hint->setVisible(m_store.folders().isEmpty());
    // The list's signals are blocked in this method, so a selected line that was dropped told no
    // one; the buttons have to be brought up to date by hand.
    const auto selected = ShareRow::selected(m_shown, selection());
    m_remove->setEnabled(selected.has_value());
    m_revealButton->setVisible(selected.has_value());
}

void SharingSettingsPane::rebuildState()
{
    // The whole block is replaced on each refresh, and its buttons and their connections go with
    // it, so no pointer to a widget inside it should be kept elsewhere. On the first call m_state
    // is null, and deleting null does nothing.
    delete m_state;
    m_state = new QWidget(this);
    auto *column = new QVBoxLayout(m_state);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const ShareStore::Phase &phase = m_store.phase();
    const ShareIndexProgress &p = phase.progress;
    using K = ShareStore::Phase::Kind;
    switch (phase.kind) {
    case K::none: {
        auto *t = new QLabel(L10n::tr(ru("Ничего не раздаётся")), m_state);
        SettingsLayout::setTone(t, SettingsLayout::Tone::secondary);
        column->addWidget(t);
        break;
    }
    case K::loading: {
        auto *t = new QLabel(L10n::tr(ru("Загрузка списка раздачи…")), m_state);
        SettingsLayout::setTone(t, SettingsLayout::Tone::secondary);
        column->addWidget(t);
        break;
    }
    case K::indexing: {
        // A total below 1 means that the files are still being counted, so there are no figures to
        // show yet.
        column->addWidget(digits(p.filesTotal < 1 ? L10n::tr(ru("Подсчёт файлов…"))
                                                  : L10n::tr(ru("Хеширование: {0} из {1}", p.filesDone, p.filesTotal)),
                                 m_state));
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *bar = new QProgressBar(m_state);
        bar->setObjectName(QStringLiteral("share.progress"));
        bar->setFixedWidth(300);
        bar->setTextVisible(false);
        // A fixed scale of 1000 steps, because the bar takes int values and byte totals can be
        // larger than that.
        bar->setRange(0, 1000);
        // With 250 of 1000 bytes done the fraction is 0.25 and the bar stands at 250. A total of
        // zero bytes cannot be divided by: the bar is full if there are files, which are then all
        // empty, and at zero if there are none. The limit of 1.0 keeps the bar in range should
        // more bytes be done than were counted.
        const double fraction = p.bytesTotal >= 1 ? std::min(1.0, double(p.bytesDone) / double(p.bytesTotal)) : (p.filesTotal != 0 ? 1.0 : 0.0);
        bar->setValue(int(fraction * 1000));
        line->addWidget(bar);
        auto *pause = new QToolButton(m_state);
        pause->setObjectName(QStringLiteral("share.pause"));
        pause->setIcon(QIcon::fromTheme(QStringLiteral("media-playback-pause")));
        // Icon themes differ between desktops; where this icon is absent, a text sign keeps the
        // button recognisable.
        if (pause->icon().isNull())
            pause->setText(QStringLiteral("❚❚"));
        pause->setAutoRaise(true);
        pause->setToolTip(L10n::tr(ru("Приостановить хеширование; хеши готовых файлов останутся")));
        pause->setAccessibleName(L10n::tr(ru("Приостановить хеширование")));
        connect(pause, &QToolButton::clicked, this, [this] {
            // The phase is asked again on the click, so pause() is called only while indexing is
            // under way.
            if (m_store.phase().kind == ShareStore::Phase::Kind::indexing)
                m_store.pause();
        });
        line->addWidget(pause);
        line->addStretch(1);
        column->addLayout(line);
        auto *detail = new SettingsNote(L10n::tr(ru("{0} из {1}", FileSize::text(p.bytesDone, std::nullopt, L10n::locale()),
                                                    FileSize::text(p.bytesTotal, std::nullopt, L10n::locale()))));
        detail->setObjectName(QStringLiteral("share.detail"));
        column->addWidget(detail);
        break;
    }
    case K::paused: {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(digits(p.filesTotal < 1 ? L10n::tr(ru("Хеширование приостановлено"))
                                                : L10n::tr(ru("Приостановлено: {0} из {1}", p.filesDone, p.filesTotal)),
                               m_state));
        auto *resume = new QPushButton(L10n::tr(ru("Продолжить")), m_state);
        resume->setObjectName(QStringLiteral("share.resume"));
        // Resuming has no call of its own; the store's ordinary refresh continues the work.
        connect(resume, &QPushButton::clicked, this, [this] { m_store.refresh(); });
        line->addWidget(resume);
        line->addStretch(1);
        column->addLayout(line);
        auto *detail = new SettingsNote(L10n::tr(ru("Готовые файлы уже раздаются. Остальные будут захешированы, когда хеширование продолжится.")));
        detail->setObjectName(QStringLiteral("share.detail"));
        column->addWidget(detail);
        break;
    }
    case K::failed: {
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        // The phase brings its own message, which is shown as it is, without a translation step
        // here.
        auto *message = new SettingsNote(phase.text, SettingsLayout::Tone::red, 300);
        line->addWidget(message);
        auto *retry = new QPushButton(L10n::tr(ru("Повторить")), m_state);
        retry->setObjectName(QStringLiteral("share.refresh"));
        connect(retry, &QPushButton::clicked, this, [this] { m_store.refresh(); });
        line->addWidget(retry, 0, Qt::AlignTop);
        line->addStretch(1);
        column->addLayout(line);
        break;
    }
    case K::ready: {
        column->addWidget(digits(RussianPlural::files(m_store.fileCount()) + QStringLiteral(", ")
                                     + FileSize::text(m_store.totalBytes(), std::nullopt, L10n::locale()), m_state));
        // With no outdated files the note explains the rule in general; from one on, an orange
        // note gives their number instead.
        if (m_store.outdatedCount() < 1) {
            column->addWidget(new SettingsNote(L10n::tr(ru("Файл, изменённый после хеширования, не отдаётся, пока папку не обновить."))));
        } else {
            auto *detail = new SettingsNote(L10n::tr(ru("Изменилось после хеширования: {0}. Эти файлы не отдаются, пока папку не обновить.",
                                                        m_store.outdatedCount())),
                                            SettingsLayout::Tone::orange);
            detail->setObjectName(QStringLiteral("share.detail"));
            column->addWidget(detail);
        }
        break;
    }
    }
    // Shared by all phases: each case only fills the column. Deleting the block on the next call
    // also takes it out of this layout.
    m_stateRow->addWidget(m_state);
}

void SharingSettingsPane::setSlots(qint64 n)
{
    // Limited before the cast, so a huge number ends at 20 instead of losing its upper bits in the
    // int; 0 becomes 1. The same limits are given to the field and the stepper in the constructor
    // and have to change together with these.
    m_slots.setSlots(int(std::clamp<qint64>(n, 1, 20)));
    // The field has to follow a step made with the stepper, and it shows the count now held by the
    // slots rather than the number asked for.
    m_slotField->refresh();
}

void SharingSettingsPane::requestRemoval()
{
    const auto row = ShareRow::selected(m_shown, selection());
    if (!row)
        return;
    // The lambda keeps its own copy, because the rows may be replaced by a refresh between the
    // question and the answer.
    const ShareRow chosen = *row;
    SettingsAlerts::confirm(
        window(), QStringLiteral("share.removeConfirmation"), L10n::tr(ru("Не раздавать «{0}»?", row->title)),
        row->fileName ? L10n::tr(ru("Файл сразу исчезнет из списка и из ответов на поиск, а его отдачи прервутся. Сам файл останется на месте."))
                      : L10n::tr(ru("Файлы этой папки сразу исчезнут из списка и из ответов на поиск, а их отдачи прервутся. "
                                    "Сами файлы останутся на месте. Чтобы раздавать папку снова, её придётся хешировать заново.")),
        L10n::tr(ru("Не раздавать")), [this, chosen] {
            // Only the line being removed is deselected, the others stay selected. It is found by
            // id, as its item may have been replaced since the question was asked. selectedItems()
            // returns a list of its own, so changing the selection inside the loop does not
            // disturb it.
            for (QListWidgetItem *item : m_list->selectedItems())
                if (item->data(Qt::UserRole).toString() == chosen.id)
                    item->setSelected(false);
            // A single file is named to the store by its folder and its file name together, a
            // shared folder by its path alone.
            if (chosen.fileName)
                m_store.removeFile(chosen.folderPath, *chosen.fileName);
            else
                m_store.remove(chosen.folderPath);
        });
}

void SharingSettingsPane::rename(const ShareRow &row, const QString &name)
{
    // Single files cannot be renamed in the share. The row widget refuses to open an edit for them
    // too, but this method is public and can be reached without it.
    if (row.fileName)
        return;
    // Success needs no drawing here, as the new title arrives with the rows from the store. After
    // a refusal the line still shows the old title, because its commit did not change the label.
    const auto result = m_store.rename(row.folderPath, name);
    if (result)
        return;
    SettingsAlerts::problem(window(), QStringLiteral("share.problem"), L10n::tr(ru("Не удалось изменить раздачу")),
                            L10n::tr(result.error().userText()));
}

void SharingSettingsPane::commitSkip()
{
    // Runs on each commit, even if the text is unchanged. The field is then rewritten from the
    // store, so it shows the patterns in force, joined in one uniform way, rather than what was
    // typed.
    m_store.setSkip(ShareSkipList::parse(m_skip->text()));
    m_skip->setText(m_store.skip().patterns().join(QStringLiteral(", ")));
}

void SharingSettingsPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // This is where the field is filled from the store, apart from commits. refresh() leaves it
    // alone, so a store signal arriving while the user types does not overwrite the text.
    m_skip->setText(m_store.skip().patterns().join(QStringLiteral(", ")));
}

void SharingSettingsPane::hideEvent(QHideEvent *event)
{
    // Keeps patterns typed just before the tab is left. It stores whatever the field holds, which
    // is why showEvent has to fill the field first: an unfilled one would replace the stored
    // patterns.
    commitSkip();
    QWidget::hideEvent(event);
}

bool SharingSettingsPane::eventFilter(QObject *watched, QEvent *event)
{
    // Not swallowed, so the line edit still handles its own loss of focus.
    if (watched == m_skip && event->type() == QEvent::FocusOut)
        commitSkip();
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The platform's delete shortcut need not include Backspace, so that key is tested
        // separately. The event is swallowed, and the list does not handle the key a second time.
        if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
            requestRemoval();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
