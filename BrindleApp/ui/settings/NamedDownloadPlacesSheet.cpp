#include "BrindleApp/ui/settings/NamedDownloadPlacesSheet.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

NamedDownloadPlacesSheet::NamedDownloadPlacesSheet(SettingsNamedPlaces &named, QWidget *parent,
                                                   std::function<void(std::function<void(const QString &)>)> chooseFolder)
    : QDialog(parent), m_named(named), m_chooseFolder(std::move(chooseFolder))
{
    setObjectName(QStringLiteral("downloads.namedPlaces.sheet"));
    setWindowTitle(L10n::tr(ru("Избранные папки")));
    setWindowModality(Qt::WindowModal);
    if (!m_chooseFolder)
        m_chooseFolder = [this](std::function<void(const QString &)> chosen) {
            auto *panel = new QFileDialog(this);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->setFileMode(QFileDialog::Directory);
            panel->setOption(QFileDialog::ShowDirsOnly, true);
            panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Добавить")));
            panel->setWindowTitle(L10n::tr(ru("Папка встанет в «Скачать в ▸» под своим именем; его можно сменить.")));
            connect(panel, &QFileDialog::fileSelected, panel, [chosen](const QString &path) { chosen(path); });
            panel->open();
        };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *title = new QLabel(L10n::tr(ru("Избранные папки")), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
    auto *list = new SettingsReorderList;
    m_list = list;
    m_list->setObjectName(QStringLiteral("downloads.namedPlaces"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setAlternatingRowColors(true);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setEditTriggers(QAbstractItemView::DoubleClicked);
    m_list->setIconSize(QSize(16, 16));
    list->onDelete = [this] { removeSelected(); };
    list->onMove = [this](QList<int> rows, int destination) { m_named.move(rows, destination); };
    QHBoxLayout *bar = nullptr;
    QFrame *box = SettingsListBox::make(m_list, {460, 220}, &bar, this);
    auto *hint = new QLabel(L10n::tr(ru("Нажмите «+», чтобы выбрать папку.")), m_list->viewport());
    hint->setObjectName(QStringLiteral("downloads.namedPlaces.hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedSize(456, 190);
    SettingsLayout::setTone(hint, SettingsLayout::Tone::secondary);
    auto *add = SettingsListBox::barButton(QStringLiteral("list-add"), QStringLiteral("+"), L10n::tr(ru("Добавить папку")), box);
    add->setObjectName(QStringLiteral("downloads.namedPlaces.add"));
    connect(add, &QToolButton::clicked, this, [this] {
        QPointer<NamedDownloadPlacesSheet> self(this);
        m_chooseFolder([self](const QString &path) {
            if (self)
                self->addFolder(path);
        });
    });
    bar->addWidget(add);
    m_remove = SettingsListBox::barButton(QStringLiteral("list-remove"), QStringLiteral("−"),
                                          L10n::tr(ru("Убрать выбранные папки из списка; сами папки не трогаются")), box);
    m_remove->setObjectName(QStringLiteral("downloads.namedPlaces.remove"));
    m_remove->setAccessibleName(L10n::tr(ru("Убрать из списка")));
    connect(m_remove, &QToolButton::clicked, this, &NamedDownloadPlacesSheet::removeSelected);
    bar->addWidget(m_remove);
    bar->addWidget(SettingsListBox::barDivider(box));
    bar->addStretch(1);
    column->addWidget(box);
    column->addWidget(new SettingsNote(L10n::tr(ru("Эти папки появляются первыми в меню «Скачать в». Двойной щелчок меняет имя, "
                                                  "перетаскивание меняет порядок. Недоступные папки нельзя выбрать для загрузки.")),
                                       SettingsLayout::Tone::secondary, 460));
    auto *buttons = new QDialogButtonBox(this);
    auto *done = buttons->addButton(L10n::tr(ru("Готово")), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("downloads.namedPlaces.done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    column->addWidget(buttons);
    setFixedWidth(500);

    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!m_refreshing)
            m_named.rename(item->data(Qt::UserRole).toUuid(), item->text());
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(&m_named, &SettingsNamedPlaces::changed, this, &NamedDownloadPlacesSheet::refresh);
    refresh();
}

void NamedDownloadPlacesSheet::addFolder(const QString &path)
{
    const SettingsNamedPlaces::Place place = m_named.add(path);
    refresh();
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const bool it = item->data(Qt::UserRole).toUuid() == place.id;
        item->setSelected(it);
        if (it)
            m_list->editItem(item); // the new place's name is offered for editing at once
    }
}

void NamedDownloadPlacesSheet::removeSelected()
{
    QSet<QUuid> ids;
    for (const QListWidgetItem *item : m_list->selectedItems())
        ids.insert(item->data(Qt::UserRole).toUuid());
    if (ids.isEmpty())
        return;
    m_list->clearSelection();
    m_named.remove(ids);
    refresh();
}

void NamedDownloadPlacesSheet::refresh()
{
    QSet<QUuid> kept;
    for (const QListWidgetItem *item : m_list->selectedItems())
        kept.insert(item->data(Qt::UserRole).toUuid());
    m_refreshing = true;
    m_list->clear();
    static QFileIconProvider icons;
    const QString home = QDir::homePath();
    for (const auto &place : m_named.places()) {
        auto *item = new QListWidgetItem(place.title(), m_list);
        item->setData(Qt::UserRole, place.id);
        item->setIcon(icons.icon(QFileIconProvider::Folder));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        const QString shown = place.path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + place.path.mid(home.size()) : place.path;
        item->setToolTip(shown + (place.isUsable() ? QString()
                                                   : QStringLiteral("\n") + L10n::tr(ru("(недоступна)")) + QStringLiteral(" ") +
                                                         L10n::tr(ru("Этой папки нет или в неё нельзя писать: в меню она серая."))));
        if (!place.isUsable())
            item->setForeground(palette().brush(QPalette::PlaceholderText));
        item->setSelected(kept.contains(place.id));
    }
    m_refreshing = false;
    m_list->viewport()->findChild<QLabel *>(QStringLiteral("downloads.namedPlaces.hint"))->setVisible(m_list->count() == 0);
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}
