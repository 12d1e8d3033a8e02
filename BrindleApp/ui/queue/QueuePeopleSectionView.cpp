/*
 * Shows the store's summary of people as a sortable table with a status bar and a context menu.
 * Data flows one way: reload() reads the summary, filtered() narrows it by text and check box, the
 * model swaps its whole list, and a proxy sorts what the table shows. Changes of the store, the
 * language, the filter or the check box all end in reload(). The menu acts on the selected people
 * through the context that setUserMenu() completes, and a queue change reported by it asks the
 * store to measure again.
 */
#include "BrindleApp/ui/queue/QueuePeopleSectionView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/TableColumns.h"
#include "BrindleApp/ui/queue/model/QueueWindowTexts.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"
#include "BrindleApp/workspace/WorkspaceHubRegistry.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

using Person = DownloadQueueStore::QueuePerson;

namespace {
// The position of an ID is its column number: headerData(), data() and the list of default widths
// all count on this order, so a column moved here must move there too. The layout bounds refer to
// columns by these same strings.
const QStringList columnIDs{QStringLiteral("person"), QStringLiteral("files"), QStringLiteral("bytes"),
                            QStringLiteral("only"), QStringLiteral("held"), QStringLiteral("hubs")};
// Carries raw values, so that numbers sort as numbers: as text, "100" would come before "20". In
// column 0 it gives the raw nickname, which selectedNicknames() relies on because the displayed
// text may differ.
constexpr int sortRole = Qt::UserRole + 7;

// Known hubs are sorted by their keys before the titles are looked up, so the order shown is that
// of the keys. Without known hubs, a nickname that parses as a legacy key naming a hub gives "ищем
// на …"; everything else gives a dash.
QString hubsText(const Person &person, const DownloadQueueStore &store)
{
    if (!person.hubs.isEmpty()) {
        QStringList hubs(person.hubs.cbegin(), person.hubs.cend());
        hubs.sort();
        QStringList labels;
        for (const QString &hub : std::as_const(hubs))
            labels.append(store.hubTitle(hub));
        return labels.join(QStringLiteral(", "));
    }
    const auto legacy = LegacySource::fromKey(person.nickname);
    if (legacy && legacy->hub && !legacy->hub->isEmpty())
        return L10n::tr(ru("ищем на {0}", *legacy->hub));
    return QStringLiteral("—");
}
}

// Keeps its own list of people but asks the store for hub titles whenever a cell is read, so the
// store must outlive it.
class QueuePeopleModel : public QAbstractTableModel {
public:
    QueuePeopleModel(const DownloadQueueStore &store, QObject *parent) : QAbstractTableModel(parent), m_store(store) {}
    void setPeople(QList<Person> people)
    {
        // The reset makes every earlier index invalid and clears the table's selection, so each
        // reload starts with nobody selected.
        beginResetModel();
        m_people = std::move(people);
        endResetModel();
    }
    const QList<Person> &people() const { return m_people; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_people.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(columnIDs.size()); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnIDs.size())
            return {};
        if (role == TableColumns::idRole)
            return columnIDs[section];
        if (role != Qt::DisplayRole)
            return {};
        switch (section) {
        case 0: return L10n::tr(ru("Человек"));
        case 1: return L10n::tr(ru("Файлов"));
        case 2: return L10n::tr(ru("Объём"));
        case 3: return L10n::tr(ru("Только у него"));
        case 4: return L10n::tr(ru("Придержано"));
        default: return L10n::tr(ru("Хабы"));
        }
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        const Person &p = m_people[index.row()];
        const auto legacy = LegacySource::fromKey(p.nickname);
        switch (role) {
        case sortRole:
            switch (index.column()) {
            case 0: return p.nickname;
            case 1: return p.files;
            case 2: return p.bytes;
            case 3: return p.only;
            case 4: return p.held;
            default: return {};
            }
        case Qt::DisplayRole:
            switch (index.column()) {
            case 0:
                // A legacy key has no readable name, so the first eight characters of its CID
                // stand in: "ABCDEFGHIJKL" shows as "CID ABCDEFGH…".
                return legacy ? L10n::tr(ru("Без имени · CID {0}…", legacy->cid.left(8))) : p.nickname;
            case 1: return QueueWindowTexts::grouped(p.files);
            case 2: return FileSize::text(p.bytes);
            case 3: return QueueWindowTexts::grouped(p.only);
            case 4: return QueueWindowTexts::grouped(p.held);
            default: return hubsText(p, m_store);
            }
        case Qt::DecorationRole:
            if (index.column() != 0)
                return {};
            return p.hubs.isEmpty() ? QIcon::fromTheme(QStringLiteral("dialog-question"))
                                    : QIcon::fromTheme(QStringLiteral("avatar-default"), QIcon::fromTheme(QStringLiteral("user-identity")));
        case Qt::ToolTipRole:
            // Only a person without a known hub gets the explanation; for the others column 0
            // falls through to the next return and has no tooltip. Column 5 repeats its text
            // there, since a long list of hubs may be cut off in the cell.
            if (index.column() == 0 && p.hubs.isEmpty())
                return QueueWindowTexts::unreachable(legacy);
            return index.column() == 5 ? hubsText(p, m_store) : QVariant();
        case Qt::TextAlignmentRole:
            return index.column() >= 1 && index.column() <= 4 ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        case Qt::ForegroundRole:
            // Dims people without a name, the whole held and hubs columns, and a zero in "only",
            // which leaves the counts above zero in that column standing out.
            if ((index.column() == 0 && legacy) || index.column() == 4 || index.column() == 5 || (index.column() == 3 && p.only < 1))
                return QPalette().color(QPalette::PlaceholderText);
            return {};
        default:
            return {};
        }
    }

private:
    const DownloadQueueStore &m_store;
    QList<Person> m_people;
};

QueuePeopleSectionView::QueuePeopleSectionView(DownloadQueueStore &store, UserDefaults &defaults, QWidget *parent)
    : QWidget(parent), m_store(store), m_model(new QueuePeopleModel(store, this)), m_sorted(new QSortFilterProxyModel(this))
{
    setObjectName(QStringLiteral("queue.people"));
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(sortRole);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("queue.people.table"));
    m_table->setModel(m_sorted);
    m_table->verticalHeader()->hide();
    m_table->setShowGrid(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSortingEnabled(true);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionsMovable(true);
    // Until a header is clicked, the people with the most files come first.
    m_table->sortByColumn(1, Qt::DescendingOrder);
    const QList<int> widths{220, 80, 100, 110, 100, 200};
    for (int i = 0; i < widths.size(); ++i)
        m_table->horizontalHeader()->resizeSection(i, widths[i]);
    // The default widths are set before this and the bounds before restore(), so whatever is
    // restored is applied last.
    auto *layout = new NativeTableColumnLayout(m_table->horizontalHeader(), QStringLiteral("table.queuePeople.columns.v1"),
                                               QStringLiteral("person"), defaults, true, this);
    layout->setBounds(QStringLiteral("files"), 70, 10000);
    layout->setBounds(QStringLiteral("bytes"), 90, 10000);
    layout->setBounds(QStringLiteral("only"), 100, 10000);
    layout->setBounds(QStringLiteral("held"), 90, 10000);
    layout->restore();
    connect(m_table, &QAbstractItemView::doubleClicked, this, [this] {
        // One person online on a connected hub: their list through the first such hub.
        const QStringList people = selectedNicknames();
        // Works from the selection, not from the row clicked: with two people selected, or before
        // the host has supplied both the registry and openFileList, a double click does nothing.
        if (people.size() != 1 || !m_context.registry || !m_context.openFileList)
            return;
        const QList<HubBrowserStore *> hubs = m_context.registry->stores(people.first(), std::nullopt);
        if (!hubs.isEmpty())
            m_context.openFileList(hubs.first(), people.first());
    });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // popup() returns at once, so the menu has to live on the heap, and WA_DeleteOnClose frees
        // it when it closes; otherwise each right click would leave one more menu owned by this
        // view.
        QMenu *menu = userMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_table->viewport()->mapToGlobal(at));
    });
    column->addWidget(m_table, 1);
    // A child of the viewport and in no layout, so it lies over the empty rows and has to be sized
    // by hand, in reload() and in resizeEvent().
    m_empty = new QLabel(m_table->viewport());
    m_empty->setObjectName(QStringLiteral("queue.people.placeholder"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setForegroundRole(QPalette::PlaceholderText);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(12);
    m_unreachable = new QCheckBox(bar);
    m_unreachable->setObjectName(QStringLiteral("queue.people.unreachable"));
    connect(m_unreachable, &QCheckBox::toggled, this, &QueuePeopleSectionView::reload);
    m_summary = new QLabel(bar);
    m_summary->setObjectName(QStringLiteral("queue.people.summary"));
    m_notice = new QLabel(bar);
    m_notice->setObjectName(QStringLiteral("queue.people.notice"));
    m_notice->hide();
    m_recount = new QPushButton(bar);
    m_recount->setObjectName(QStringLiteral("queue.people.recount"));
    // Goes straight to the store; the table follows when peopleChanged arrives.
    connect(m_recount, &QPushButton::clicked, &m_store, &DownloadQueueStore::measurePeople);
    row->addWidget(m_unreachable);
    row->addWidget(m_summary);
    row->addStretch(1);
    row->addWidget(m_notice);
    row->addWidget(m_recount);
    WorkspaceStatusBar::workspaceStatusBar(bar);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(bar);

    connect(&store, &DownloadQueueStore::peopleChanged, this, &QueuePeopleSectionView::reload);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &QueuePeopleSectionView::reload);
    // Until the host says more, the menu copies nicknames and takes people off the queue.
    setUserMenu({});
    // Has to come last: it writes to the label, check box, button and summary created above.
    reload();
}

// Both conditions must hold, and the order of the input is kept. The query is trimmed first, so "
// ann " finds "Joanna", and a filter of spaces alone lets everyone through. Hub text is compared
// with the entries of person.hubs, not with the titles in the table.
QList<Person> QueuePeopleSectionView::filtered(const QList<Person> &people, const QString &filter, bool onlyUnreachable)
{
    const QString query = filter.trimmed();
    QList<Person> kept;
    for (const Person &person : people) {
        if (onlyUnreachable && !person.hubs.isEmpty())
            continue;
        const bool matches = query.isEmpty() || person.nickname.contains(query, Qt::CaseInsensitive) ||
                             std::any_of(person.hubs.cbegin(), person.hubs.cend(),
                                         [&](const QString &hub) { return hub.contains(query, Qt::CaseInsensitive); });
        if (matches)
            kept.append(person);
    }
    return kept;
}

QueuePeopleSectionView::~QueuePeopleSectionView()
{
    if (m_match)
        m_match->abandon();
}

// Merges the host's context with what belongs to this section. The host's own removeOne is kept if
// it has one; sharing, favorites, report, queueChanged and copy are replaced whatever the host
// passed.
void QueuePeopleSectionView::setUserMenu(UserMenuContext context)
{
    m_context = std::move(context);
    if (!m_context.queue)
        m_context.queue = UserMenuContext::Queue{};
    if (!m_context.queue->removeOne) {
        // The removal can be called after the store is gone; the QPointer is then null and an
        // empty result is returned.
        QPointer<DownloadQueueStore> store = &m_store;
        m_context.queue->removeOne = UserMenuActions::removal([store](const QString &nickname) {
            return store ? store->removeEverywhere(nickname) : QueuePersonRemoval{};
        });
    }
    m_context.sharing.reset();
    m_context.favorites = nullptr;
    // The hooks below check this pointer instead of capturing the view itself, so a call that
    // comes after its destruction does nothing.
    QPointer<QueuePeopleSectionView> self = this;
    m_context.report = [self](const QString &text) {
        if (self)
            self->setNotice(text);
    };
    m_context.queueChanged = [self] {
        if (self)
            self->m_store.measurePeople();
    };
    m_context.copy = [](const QString &text) { QApplication::clipboard()->setText(text); };
}

// selectedRows() yields one index per row, in column 0, where sortRole holds the raw nickname.
// Sorting makes the result independent of the order in which the rows were clicked.
QStringList QueuePeopleSectionView::selectedNicknames() const
{
    QStringList nicknames;
    for (const QModelIndex &row : m_table->selectionModel()->selectedRows())
        nicknames.append(m_sorted->data(row, sortRole).toString());
    nicknames.sort();
    return nicknames;
}

QMenu *QueuePeopleSectionView::userMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("queue.people.menu"));
    QList<UserMenuPerson> people;
    for (const QString &nickname : selectedNicknames())
        people.append({nickname, std::nullopt});
    QPointer<QueuePeopleSectionView> self = this;
    // The callback receives a match that the menu has started. The view holds one at a time: a
    // newer one abandons the one before, and the destructor abandons the last.
    UserMenuActions::fill(menu, std::move(people), m_context, true, [self](std::shared_ptr<UserMenuMatch> running) {
        if (!self)
            return;
        if (self->m_match)
            self->m_match->abandon();
        self->m_match = std::move(running);
    });
    return menu;
}

// The status bar has room for one line, so a report "A\nB" shows "A" and keeps both lines in the
// tooltip. An empty text hides the label.
void QueuePeopleSectionView::setNotice(const QString &text)
{
    m_notice->setText(text.section(QLatin1Char('\n'), 0, 0));
    m_notice->setToolTip(text);
    m_notice->setVisible(!text.isEmpty());
}

void QueuePeopleSectionView::setFilter(const QString &filter)
{
    m_filter = filter;
    reload();
}

// Goes through the proxy row by row and maps each back to the model, because the model's own list
// does not follow the table's sorting.
QList<Person> QueuePeopleSectionView::rows() const
{
    QList<Person> shown;
    for (int i = 0; i < m_sorted->rowCount(); ++i)
        shown.append(m_model->people()[m_sorted->mapToSource(m_sorted->index(i, 0)).row()]);
    return shown;
}

// isVisibleTo() rather than isVisible(): the answer is right even while the section itself is not
// on screen.
QString QueuePeopleSectionView::placeholder() const
{
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

QString QueuePeopleSectionView::statusText() const
{
    return m_summary->text();
}

// Also sets the texts of the check box, button, summary and placeholder, which is why a language
// change needs nothing more than this call; the model reset makes the header read its titles
// again.
void QueuePeopleSectionView::reload()
{
    const auto &summary = m_store.peopleSummary();
    m_model->setPeople(filtered(summary.people, m_filter, m_unreachable->isChecked()));
    const bool empty = m_model->rowCount() == 0;
    m_table->setAlternatingRowColors(!empty);
    m_unreachable->setText(L10n::tr(ru("Только без хаба")));
    m_recount->setText(L10n::tr(ru("Пересчитать")));
    m_summary->setText(QueueWindowTexts::peopleSummary(summary, m_model->rowCount()));
    // The filter text takes precedence: with the check box ticked as well, the message names the
    // search and not the missing hubs.
    if (!m_filter.trimmed().isEmpty())
        m_empty->setText(L10n::tr(ru("Нет результатов для «{0}»", m_filter)));
    else if (m_unreachable->isChecked())
        m_empty->setText(L10n::tr(ru("Нет людей без хаба")));
    else
        m_empty->setText(L10n::tr(ru("В очереди никого нет")));
    // Before the first measurement an empty table only means that nobody has been counted yet, so
    // the placeholder stays hidden until then.
    m_empty->setVisible(empty && summary.measured.has_value());
    m_empty->resize(m_table->viewport()->size());
}

void QueuePeopleSectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The count is put off until the section is first shown. Once a measurement exists, showing it
    // again does not start another.
    if (!m_store.peopleSummary().measured)
        m_store.measurePeople();
}

void QueuePeopleSectionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_empty->resize(m_table->viewport()->size());
}
