#include "BrindleApp/ui/settings/HubsSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/ui/settings/SettingsIntegerField.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"
#include "BrindleApp/ui/settings/Stepper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

HubsSettingsPane::HubsSettingsPane(PublicHubListStore &store, SettingsHubRegistry &registry, QWidget *parent)
    : QWidget(parent), m_store(store), m_registry(registry)
{
    auto *form = new SettingsForm;
    auto *launch = form->addRow(L10n::tr(ru("При запуске:")));
    m_autoConnect = new QCheckBox(L10n::tr(ru("Подключаться к хабам при запуске")), this);
    m_autoConnect->setObjectName(QStringLiteral("hubs.autoConnect"));
    connect(m_autoConnect, &QCheckBox::toggled, this, [this](bool on) { m_registry.setAutoConnect(on); });
    launch->addWidget(m_autoConnect);
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("hubs.launchMode"));
    m_mode->setAccessibleName(L10n::tr(ru("Хабы")));
    m_mode->addItem(L10n::tr(ru("Все отмеченные")));
    m_mode->addItem(L10n::tr(ru("Только выбранные")));
    m_mode->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        m_registry.setLaunchHubs(index == 0 ? std::nullopt : std::optional<QSet<QString>>(QSet<QString>()));
    });
    launch->addWidget(m_mode, 0, Qt::AlignLeft);
    m_choose = new QToolButton(this);
    m_choose->setObjectName(QStringLiteral("hubs.launchHubs"));
    m_choose->setPopupMode(QToolButton::InstantPopup);
    m_choose->setMenu(new QMenu(m_choose));
    launch->addWidget(m_choose, 0, Qt::AlignLeft);
    m_names = new SettingsNote;
    launch->addWidget(m_names);
    m_autoNote = new SettingsNote;
    m_autoNote->setObjectName(QStringLiteral("hubs.autoConnect.note"));
    launch->addWidget(m_autoNote);

    auto *limit = form->addRow(L10n::tr(ru("Лимит подключений:")));
    auto *limitLine = new QHBoxLayout;
    limitLine->setSpacing(6);
    m_limit = new SettingsIntegerField(
        L10n::tr(ru("Максимум подключений")), 1, 512, false, [this] { return qint64(m_registry.maximumConnectedHubs()); },
        [this](qint64 v) { m_registry.setConnectionLimit(int(v)); }, this);
    m_limit->setObjectName(QStringLiteral("hubs.connectionLimit"));
    m_limit->setFixedWidth(70);
    m_stepper = new Stepper(1, 512, [this] { return qint64(m_registry.maximumConnectedHubs()); },
                            [this](qint64 v) { m_registry.setConnectionLimit(int(v)); }, this);
    m_stepper->setAccessibleName(L10n::tr(ru("Максимум подключений")));
    limitLine->addWidget(m_limit);
    limitLine->addWidget(m_stepper);
    limitLine->addWidget(new QLabel(L10n::tr(ru("одновременно")), this));
    limitLine->addStretch(1);
    limit->addLayout(limitLine);
    limit->addWidget(new SettingsNote(L10n::tr(ru("Приоритет у хабов с регистрацией и источниками очереди. Уменьшение лимита не закрывает текущие соединения."))));

    auto *drop = form->addRow(L10n::tr(ru("После обрыва:")));
    drop->addWidget(new SettingsNote(L10n::tr(ru("Повторное подключение начинается через минуту. Интервал постепенно увеличивается до 5 минут. ")) +
                                     L10n::tr(ru("После неверного пароля или блокировки автоматические попытки прекращаются."))));

    auto *sources = form->addRow(L10n::tr(ru("Поиск источников:")));
    m_discovery = new QCheckBox(L10n::tr(ru("Искать новые хабы для очереди")), this);
    m_discovery->setObjectName(QStringLiteral("hubs.discovery"));
    connect(m_discovery, &QCheckBox::toggled, this, [this](bool on) { m_store.setDiscovery(on); });
    sources->addWidget(m_discovery);
    m_found = new SettingsNote;
    sources->addWidget(m_found);
    m_failures = new SettingsNote;
    sources->addWidget(m_failures);

    auto *lists = form->addRow(L10n::tr(ru("Списки хабов:")));
    auto *list = new SettingsReorderList;
    m_lists = list;
    m_lists->setObjectName(QStringLiteral("hubs.lists"));
    m_lists->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lists->setAlternatingRowColors(true);
    m_lists->setTextElideMode(Qt::ElideMiddle);
    m_lists->setDragDropMode(QAbstractItemView::InternalMove);
    list->onDelete = [this] { removeSelected(); };
    list->onMove = [this](QList<int> rows, int destination) {
        m_store.moveSources(QSet<int>(rows.begin(), rows.end()), destination);
        refresh();
    };
    QHBoxLayout *bar = nullptr;
    QFrame *box = SettingsListBox::make(m_lists, {SettingsLayout::contentWidth, 150}, &bar, this);
    auto *add = SettingsListBox::barButton(QStringLiteral("list-add"), QStringLiteral("+"), L10n::tr(ru("Добавить список")), box);
    add->setObjectName(QStringLiteral("hubs.lists.add"));
    connect(add, &QToolButton::clicked, this, &HubsSettingsPane::openAddSheet);
    bar->addWidget(add);
    m_remove = SettingsListBox::barButton(QStringLiteral("list-remove"), QStringLiteral("−"), L10n::tr(ru("Удалить выбранные списки")), box);
    m_remove->setObjectName(QStringLiteral("hubs.lists.remove"));
    connect(m_remove, &QToolButton::clicked, this, &HubsSettingsPane::removeSelected);
    bar->addWidget(m_remove);
    bar->addStretch(1);
    m_restore = new QPushButton(L10n::tr(ru("Восстановить")), box);
    m_restore->setObjectName(QStringLiteral("hubs.lists.restore"));
    m_restore->setFlat(true);
    m_restore->setToolTip(L10n::tr(ru("Восстановить стандартные списки хабов")));
    connect(m_restore, &QPushButton::clicked, this, &HubsSettingsPane::confirmRestore);
    bar->addWidget(m_restore);
    lists->addWidget(box);
    lists->addWidget(new SettingsNote(L10n::tr(ru("Адреса списков хабов в формате HTTPS. Перетаскивайте строки, чтобы изменить порядок. "
                                                 "При поиске новых хабов используются все списки."))));
    connect(m_lists, &QListWidget::itemSelectionChanged, this, [this] { m_remove->setEnabled(canRemove()); });

    connect(&m_registry, &SettingsHubRegistry::changed, this, &HubsSettingsPane::refresh);
    connect(&m_store, &PublicHubListStore::changed, this, &HubsSettingsPane::refresh);
    connect(&m_store, &PublicHubListStore::discoveryChanged, this, &HubsSettingsPane::refresh);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
    refresh();
}

QSet<QString> HubsSettingsPane::selection() const
{
    QSet<QString> out;
    for (const QListWidgetItem *item : m_lists->selectedItems())
        out.insert(item->text());
    return out;
}

bool HubsSettingsPane::canRemove() const
{
    const QSet<QString> chosen = selection();
    if (chosen.isEmpty())
        return false;
    for (const QString &s : m_store.sources())
        if (!chosen.contains(s))
            return true;
    return false;
}

void HubsSettingsPane::removeSelected()
{
    if (!canRemove())
        return;
    const QSet<QString> chosen = selection();
    m_lists->clearSelection();
    m_store.removeSources(chosen);
    refresh();
}

std::optional<QString> HubsSettingsPane::addSource(const QString &text)
{
    const auto added = m_store.addSource(text);
    if (!added)
        return added.error().errorDescription();
    refresh();
    m_lists->clearSelection();
    for (int i = 0; i < m_lists->count(); ++i)
        if (m_lists->item(i)->text() == added.value())
            m_lists->item(i)->setSelected(true);
    return std::nullopt;
}

void HubsSettingsPane::openAddSheet()
{
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("hubs.addList"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(L10n::tr(ru("Новый список хабов")));
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *title = new QLabel(L10n::tr(ru("Новый список хабов")), sheet);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto *field = new QLineEdit(sheet);
    field->setAccessibleName(L10n::tr(ru("Адрес")));
    field->setPlaceholderText(QStringLiteral("https://…/hublist.xml.bz2"));
    field->setFixedWidth(380);
    column->addWidget(field);
    const QString hint = L10n::tr(ru("Адрес файла hublist.xml или hublist.xml.bz2, по HTTPS."));
    auto *note = new SettingsNote(hint, SettingsLayout::Tone::secondary, 380);
    column->addWidget(note);
    auto *buttons = new QDialogButtonBox(sheet);
    auto *cancel = buttons->addButton(L10n::tr(ru("Отменить")), QDialogButtonBox::RejectRole);
    auto *addButton = buttons->addButton(L10n::tr(ru("Добавить")), QDialogButtonBox::AcceptRole);
    addButton->setDefault(true);
    addButton->setEnabled(false);
    column->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(field, &QLineEdit::textChanged, sheet, [note, addButton, hint](const QString &text) {
        note->setNote(hint);
        addButton->setEnabled(!text.trimmed().isEmpty());
    });
    const auto submit = [this, sheet, field, note] {
        if (const auto problem = addSource(field->text()))
            note->setNote(*problem, SettingsLayout::Tone::red);
        else
            sheet->accept();
    };
    connect(addButton, &QPushButton::clicked, sheet, submit);
    connect(field, &QLineEdit::returnPressed, sheet, submit);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

void HubsSettingsPane::confirmRestore()
{
    SettingsAlerts::confirm(window(), QStringLiteral("hubs.restoreConfirmation"), L10n::tr(ru("Восстановить стандартные списки хабов?")),
                            L10n::tr(ru("Добавленные вами адреса списков будут заменены стандартными. Избранные хабы сохранятся.")),
                            L10n::tr(ru("Восстановить")), [this] {
                                m_lists->clearSelection();
                                m_store.restoreDefaultSources();
                                refresh();
                            });
}

void HubsSettingsPane::refresh()
{
    const bool on = m_registry.autoConnectEnabled();
    {
        const QSignalBlocker block(m_autoConnect);
        m_autoConnect->setChecked(on);
    }
    const auto chosen = m_registry.launchHubAddresses();
    m_mode->setCurrentIndex(chosen ? 1 : 0);
    m_mode->setEnabled(on);
    const auto marked = m_registry.autoConnectHubs();
    const auto launching = m_registry.launchHubs();
    m_choose->setVisible(chosen.has_value());
    m_choose->setText(L10n::tr(ru("Выбрать хабы ({0})", qint64(launching.size()))));
    m_choose->setEnabled(on && !marked.empty());
    QMenu *menu = m_choose->menu();
    menu->clear();
    for (const auto &favorite : marked) {
        QAction *toggle = menu->addAction(favorite.displayName());
        toggle->setCheckable(true);
        toggle->setChecked(chosen && chosen->contains(favorite.address));
        connect(toggle, &QAction::toggled, this, [this, address = favorite.address](bool checked) {
            QSet<QString> set = m_registry.launchHubAddresses().value_or(QSet<QString>());
            if (checked)
                set.insert(address);
            else
                set.remove(address);
            m_registry.setLaunchHubs(set);
        });
    }
    QStringList names;
    for (const auto &f : launching)
        names << f.displayName();
    m_names->setNote(names.join(QStringLiteral(", ")));
    m_names->setVisible(chosen.has_value() && !launching.empty());
    m_autoNote->setNote(SettingsTexts::autoConnectNote(on, qsizetype(marked.size()), chosen ? qsizetype(launching.size()) : qsizetype(marked.size())));
    m_limit->refresh();

    {
        const QSignalBlocker block(m_discovery);
        m_discovery->setChecked(m_store.discoveryEnabled());
    }
    m_found->setNote(L10n::tr(ru("Найдено хабов: {0}. Приложение подключается к ним для поиска источников. Списки обновляются каждые 6 часов.",
                                 qint64(m_store.discoveryEntries().size()))));
    m_failures->setNote(L10n::tr(ru("Недоступно списков: {0}", qint64(m_store.sourceFailures().size()))));
    m_failures->setVisible(!m_store.sourceFailures().isEmpty());

    const QSet<QString> kept = selection();
    {
        const QSignalBlocker block(m_lists);
        m_lists->clear();
        for (const QString &source : m_store.sources()) {
            auto *item = new QListWidgetItem(source, m_lists);
            item->setToolTip(source);
            item->setSelected(kept.contains(source));
        }
    }
    m_remove->setEnabled(canRemove());
    m_restore->setEnabled(m_store.sources() != PublicHubListStore::builtInSources());
}
