/*
 * Shows the stored download folders as an editable, reorderable list and passes each user action
 * on to the SettingsNamedPlaces store. Rows carry the place's id, and renaming, removing and
 * reselecting go by that id, not by row number. The store's changed signal brings control back to
 * refresh(), which rebuilds the list from scratch. Two flags steer that loop: one mutes item
 * signals while rows are being filled, the other delays the rebuild when the change came from the
 * in-place editor. A custom delegate draws each row and answers its tooltips from one shared
 * layout function.
 */
#include "BrindleApp/ui/settings/NamedDownloadPlacesSheet.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/settings/SettingsSources.h"
#include "BrindleApp/ui/settings/SettingsListBox.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHelpEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

// One place: its icon, its title (with "(недоступна)" after it when the folder cannot be used)
// and below them its path, cut in the middle; each part has its own tooltip.
class PlaceRowDelegate : public QStyledItemDelegate {
public:
    // Qt::UserRole itself holds the place's id, so the delegate's own roles start one above it.
    // The title stays in the display role, which is what the in-place editor changes.
    static constexpr int pathRole = Qt::UserRole + 1;
    static constexpr int fullPathRole = Qt::UserRole + 2;
    static constexpr int usableRole = Qt::UserRole + 3;
    using QStyledItemDelegate::QStyledItemDelegate;

    // Rectangles in view coordinates. `unavailable` stays null for a usable folder, and paint()
    // and helpEvent() both test for that.
    struct Parts {
        QRect icon, title, unavailable, path;
    };
    static QFont small(const QFont &font)
    {
        QFont f = font;
        f.setPointSizeF(f.pointSizeF() * 0.85);
        return f;
    }
    static QString unavailableText() { return L10n::tr(ru("(недоступна)")); }
    // The one source of row geometry: paint() draws into these rectangles and helpEvent() tests
    // the mouse against them, so a change here moves text and tooltips together.
    static Parts parts(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        const QFontMetrics fm(option.font);
        const QFontMetrics sm(small(option.font));
        const QRect r = option.rect.adjusted(4, 2, -4, -2);
        Parts p;
        p.icon = QRect(r.left(), r.top() + (r.height() - 16) / 2, 16, 16);
        // QRect::right() is the last pixel inside, so +9 leaves a gap of 8: with r.left() at 4 the
        // icon covers 4 to 19 and the text starts at 28.
        const int x = p.icon.right() + 9;
        // A few pixels of slack: the advance of a text is not always the width it is drawn in.
        const int titleWidth = std::min(fm.horizontalAdvance(index.data().toString()) + 4, r.right() - x);
        // The title is as wide as its text, not as the row, so its tooltip answers over the words
        // alone. In a very narrow row r.right() - x turns negative, and the width is then held at
        // 0.
        p.title = QRect(x, r.top(), std::max(0, titleWidth), fm.height());
        if (!index.data(usableRole).toBool())
            p.unavailable = QRect(p.title.right() + 5, r.top(), fm.horizontalAdvance(unavailableText()), fm.height());
        // bottom() is the last pixel row of the title, so +2 leaves one empty pixel row between
        // the two lines.
        p.path = QRect(x, p.title.bottom() + 2, std::max(0, r.right() - x), sm.height() + 2);
        return p;
    }
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        // The extra pixels are the gap between the lines (1), the top and bottom insets of parts()
        // (4) and some spare height (6). With line heights 16 and 13 the row is 40 high: inside it
        // the title takes 2 to 17 and the path 19 to 33.
        return {base.width(), QFontMetrics(option.font).height() + QFontMetrics(small(option.font)).height() + 1 + 4 + 6};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString title = opt.text;
        // Text and icon are emptied so that the style draws just the row's background, selection
        // and focus; the content is painted by hand afterwards. The title is copied out first
        // because it is still needed.
        opt.text.clear();
        opt.icon = QIcon();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const Parts p = parts(option, index);
        index.data(Qt::DecorationRole).value<QIcon>().paint(painter, p.icon);
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorRole text = selected ? QPalette::HighlightedText : QPalette::Text;
        // The painter is shared with the other rows, so the font and pen set below are undone by
        // restore().
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(text));
        painter->drawText(p.title, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(option.font).elidedText(title, Qt::ElideRight, p.title.width()));
        // On a selected row the dimmer placeholder colour gives way to the highlight text colour,
        // which is made to be read on the selection background.
        const QColor secondary = selected ? option.palette.color(QPalette::HighlightedText) : option.palette.color(QPalette::PlaceholderText);
        painter->setPen(secondary);
        if (!p.unavailable.isNull())
            painter->drawText(p.unavailable, Qt::AlignLeft | Qt::AlignVCenter, unavailableText());
        painter->setFont(small(option.font));
        const QString path = index.data(pathRole).toString();
        painter->drawText(p.path, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(small(option.font)).elidedText(path, Qt::ElideMiddle, p.path.width()));
        painter->restore();
    }
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const Parts p = parts(option, index);
        // An empty tip after the tests means that the mouse is over the icon or blank space, and a
        // tooltip still showing from another part is then hidden.
        QString tip;
        QRect part;
        if (p.title.contains(event->pos())) {
            tip = L10n::tr(ru("Так папка называется в «Скачать в ▸». Двойной щелчок меняет имя."));
            part = p.title;
        } else if (!p.unavailable.isNull() && p.unavailable.contains(event->pos())) {
            tip = L10n::tr(ru("Этой папки нет или в неё нельзя писать: в меню она серая."));
            part = p.unavailable;
        } else if (p.path.contains(event->pos())) {
            tip = index.data(fullPathRole).toString();
            part = p.path;
        }
        if (tip.isEmpty()) {
            QToolTip::hideText();
            return true;
        }
        // Passing the part's rectangle makes Qt drop the tooltip once the mouse leaves it, so
        // moving from title to path brings up the other text.
        QToolTip::showText(event->globalPos(), tip, view, part);
        return true;
    }
};

NamedDownloadPlacesSheet::NamedDownloadPlacesSheet(SettingsNamedPlaces &named, QWidget *parent,
                                                   std::function<void(std::function<void(const QString &)>)> chooseFolder)
    : QDialog(parent), m_named(named), m_chooseFolder(std::move(chooseFolder))
{
    setObjectName(QStringLiteral("downloads.namedPlaces.sheet"));
    setWindowTitle(L10n::tr(ru("Избранные папки")));
    setWindowModality(Qt::WindowModal);
    // The default chooser opens without blocking and reports through the callback if a folder is
    // picked; on cancel the callback is not called. A supplied chooser takes its place entirely.
    if (!m_chooseFolder)
        m_chooseFolder = [this](std::function<void(const QString &)> chosen) {
            auto *panel = new QFileDialog(this);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->setFileMode(QFileDialog::Directory);
            panel->setOption(QFileDialog::ShowDirsOnly, true);
            panel->setLabelText(QFileDialog::Accept, L10n::tr(ru("Добавить")));
            panel->setWindowTitle(L10n::tr(ru("Папка встанет в «Скачать в ▸» под своим именем; его можно сменить.")));
            // `chosen` is copied into the connection because this function returns while the panel
            // is still open.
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
    m_list->setItemDelegate(new PlaceRowDelegate(m_list));
    list->onDelete = [this] { removeSelected(); };
    // A drop is handed to the store as source rows and a destination; the order shown afterwards
    // comes from the store's places() at the next rebuild.
    list->onMove = [this](QList<int> rows, int destination) { m_named.move(rows, destination); };
    QHBoxLayout *bar = nullptr;
    QFrame *box = SettingsListBox::make(m_list, {460, 220}, &bar, this);
    // The label sits on the viewport, over the empty list. refresh() looks it up there by object
    // name and uses the result without a null test, so parent and name must stay in step with that
    // lookup.
    auto *hint = new QLabel(L10n::tr(ru("Нажмите «+», чтобы выбрать папку.")), m_list->viewport());
    hint->setObjectName(QStringLiteral("downloads.namedPlaces.hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setFixedSize(456, 190);
    SettingsLayout::setTone(hint, SettingsLayout::Tone::secondary);
    auto *add = SettingsListBox::barButton(QStringLiteral("list-add"), QStringLiteral("+"), L10n::tr(ru("Добавить папку")), box);
    add->setObjectName(QStringLiteral("downloads.namedPlaces.add"));
    connect(add, &QToolButton::clicked, this, [this] {
        // A supplied chooser may answer after the sheet has been destroyed; the QPointer is null
        // by then and the answer is dropped.
        QPointer<NamedDownloadPlacesSheet> self(this);
        m_chooseFolder([self](const QString &path) {
            if (self)
                self->addFolder(path);
        });
    });
    bar->addWidget(add);
    bar->addWidget(SettingsListBox::barDivider(box));
    m_remove = SettingsListBox::barButton(QStringLiteral("list-remove"), QStringLiteral("−"),
                                          L10n::tr(ru("Убрать выбранные папки из списка; сами папки не трогаются")), box);
    m_remove->setObjectName(QStringLiteral("downloads.namedPlaces.remove"));
    m_remove->setAccessibleName(L10n::tr(ru("Убрать из списка")));
    connect(m_remove, &QToolButton::clicked, this, &NamedDownloadPlacesSheet::removeSelected);
    bar->addWidget(m_remove);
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

    // itemChanged fires for every setData() call, not just for a finished edit. Without the
    // m_refreshing test, filling the rows would send renames to the store.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (m_refreshing)
            return;
        // Marks changed signals that arrive during the rename() call, so that the handler below
        // queues the rebuild instead of deleting the item whose editor is still closing.
        m_renaming = true;
        m_named.rename(item->data(Qt::UserRole).toUuid(), item->text());
        m_renaming = false;
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
    connect(&m_named, &SettingsNamedPlaces::changed, this, [this] {
        // A rename comes from inside the item editor's commit, and the view closes that editor
        // after the commit returns: the list is refilled once it has, not under the editor.
        if (!m_renaming) {
            refresh();
            return;
        }
        // Several changes during a rename lead to one queued rebuild; the flag is cleared just
        // before that rebuild, so a later change can queue another.
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_refreshQueued = false;
            refresh();
        }, Qt::QueuedConnection);
    });
    // Needs m_remove and the hint label to exist already, as it uses both.
    refresh();
}

// Stores the folder, then selects its row alone and opens the name editor. The finished edit comes
// back through itemChanged as a rename.
void NamedDownloadPlacesSheet::addFolder(const QString &path)
{
    const SettingsNamedPlaces::Place place = m_named.add(path);
    // Ensures that the row for place.id exists before the loop looks for it, whether or not the
    // store's signal has already rebuilt the list.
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
    // The ids are copied out before anything else, because clearing the selection and rebuilding
    // the list would lose them.
    QSet<QUuid> ids;
    for (const QListWidgetItem *item : m_list->selectedItems())
        ids.insert(item->data(Qt::UserRole).toUuid());
    if (ids.isEmpty())
        return;
    m_list->clearSelection();
    m_named.remove(ids);
    refresh();
}

// Rebuilds the rows from the store and carries the selection over by id, so it follows a place
// that was moved or renamed. Ids no longer stored simply match no row. The old items are deleted,
// so no item pointer may be kept across this call.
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
        // The slash keeps the match to whole folder names: with home /home/u, /home/u/Music
        // becomes ~/Music while /home/u2/Music stays as it is. The home folder itself is shown in
        // full. The tooltip uses the unshortened path.
        const QString shown = place.path.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + place.path.mid(home.size()) : place.path;
        item->setData(PlaceRowDelegate::pathRole, shown);
        item->setData(PlaceRowDelegate::fullPathRole, place.path);
        item->setData(PlaceRowDelegate::usableRole, place.isUsable());
        item->setSelected(kept.contains(place.id));
    }
    m_refreshing = false;
    m_list->viewport()->findChild<QLabel *>(QStringLiteral("downloads.namedPlaces.hint"))->setVisible(m_list->count() == 0);
    // Set directly because clearing the list can drop the selection without the selection signal
    // that normally updates the button.
    m_remove->setEnabled(!m_list->selectedItems().isEmpty());
}
