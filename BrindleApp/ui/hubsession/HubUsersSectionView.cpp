/*
 * Shows one hub's users or the friends list on stacked pages and carries out what is asked of the
 * chosen users. The table model is bound to the hub's user list by watch() from a show until a
 * real hide, which also keeps the list's viewer count balanced. Actions are handed to the table as
 * a record of closures; they go on to the stores and hooks, and outcomes come back through
 * setNotice(), which feeds the status bar and the friends page alike. Some closures hold the hub's
 * address, so the record is rebuilt when the store signals a change.
 */
#include "BrindleApp/ui/hubsession/HubUsersSectionView.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/hubs/TextFolding.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/hubsession/FavoriteUsersView.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"
#include "BrindleApp/ui/hubsession/HubUserTableView.h"
#include "BrindleApp/ui/hubsession/HubUsersBars.h"
#include "BrindleApp/ui/search/UserMenuActions.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {
QStringList nicknames(const QList<HubUser> &users)
{
    QStringList out;
    for (const HubUser &user : users)
        out.append(user.nick);
    return out;
}
}

UserMenuContext::Sharing HubUsersSharing::forMenu() const
{
    // The closures hold their own copy, so the returned value can outlive this struct.
    const HubUsersSharing sharing = *this;
    return {[sharing](const FavoriteUserKey &key, double seconds) {
                const QDateTime now = QDateTime::currentDateTimeUtc();
                // The end is counted from the same instant as now; milliseconds keep a fraction of
                // a second, so 1.5 becomes 1500 ms.
                sharing.grant(key, now, now.addMSecs(qint64(seconds * 1000)));
            },
            [sharing](const QString &nick, HubBrowserStore *on) { sharing.invite(nick, on); }, sharing.hasAdvert};
}

// fetchFileList may stay empty: actions() tests it and leaves that entry unset.
HubUsersSectionView::Hooks HubUsersSectionView::filled(Hooks hooks)
{
    // A host that leaves a hook out gets a button or item that does nothing, never a crash.
    const auto nothing = [](HubBrowserStore *, const QString &) {};
    if (!hooks.openFileList)
        hooks.openFileList = nothing;
    if (!hooks.writeMessage)
        hooks.writeMessage = nothing;
    return hooks;
}

UserMenuContext HubUsersSectionView::menuContext(const Stores &stores, const Hooks &given)
{
    const Hooks hooks = filled(given);
    UserMenuContext context;
    context.registry = stores.registry;
    context.favorites = stores.favorites;
    context.queue = stores.queue;
    if (stores.sharing)
        context.sharing = stores.sharing->forMenu();
    context.openFileList = hooks.openFileList;
    context.writeMessage = hooks.writeMessage;
    context.copy = [](const QString &text) { UserMenuActions::copy(text); };
    return context;
}

HubUsersSectionView::HubUsersSectionView(HubBrowserStore &store, UserDefaults &defaults, Stores stores, Hooks hooks,
                                         bool showsScope, QWidget *parent)
    : QWidget(parent), m_store(store), m_defaults(defaults), m_stores(std::move(stores)), m_hooks(filled(std::move(hooks))),
      m_showsScope(showsScope), m_table(new HubUserTable(&defaults, {}, this)), m_tabs(new QTabBar(this)),
      m_pages(new QStackedWidget(this)), m_toolbar(new QWidget(this))
{
    setObjectName(QStringLiteral("users.section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 4, 8, 4);
    m_tabs->setObjectName(QStringLiteral("users.scope"));
    m_tabs->addTab(L10n::tr(ru("На хабе")));
    m_tabs->addTab(L10n::tr(ru("Друзья")));
    m_tabs->setDrawBase(false);
    // Connected after the tabs are added, since adding the first one already emits currentChanged.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { setScope(index == 1 ? UsersScope::favorites : UsersScope::hub); });
    top->addWidget(m_tabs);
    top->addStretch(1);
    auto *tools = new QHBoxLayout(m_toolbar);
    tools->setContentsMargins(0, 0, 0, 0);
    const auto browse = [this](const HubUser &user) { return canBrowse(user); };
    const auto message = [this](const HubUser &user) { return canMessage(user); };
    m_buttons.append(new HubUserToolbarButton(*m_table, L10n::tr(ru("Список файлов")), QStringLiteral("folder-remote"),
                                              L10n::tr(ru("Открыть список файлов выбранного пользователя")), browse,
                                              [this](const HubUser &user) { m_hooks.openFileList(&m_store, user.nick); }, m_toolbar));
    m_buttons.append(new HubUserToolbarButton(*m_table, L10n::tr(ru("Написать сообщение")), QStringLiteral("mail-message-new"),
                                              L10n::tr(ru("Открыть личную переписку с выбранным пользователем")), message,
                                              [this](const HubUser &user) { m_hooks.writeMessage(&m_store, user.nick); }, m_toolbar));
    for (HubUserToolbarButton *button : m_buttons)
        tools->addWidget(button);
    top->addWidget(m_toolbar);
    column->addLayout(top);

    auto *hubPage = new QWidget(m_pages);
    auto *hubColumn = new QVBoxLayout(hubPage);
    hubColumn->setContentsMargins(0, 0, 0, 0);
    hubColumn->setSpacing(0);
    auto *over = new QGridLayout;
    m_tableView = new HubUserTableView(*m_table, defaults, hubPage);
    PlaceholderView::Look look;
    look.titleScale = 1.3;
    look.titleWeight = QFont::DemiBold;
    look.titleDimmed = true;
    look.margin = 0;
    look.passesClicks = true;
    m_placeholder = new PlaceholderView(QStringLiteral("users.placeholder"), QString(), look, hubPage);
    // The placeholder is the context object, so these connections end with it; the queued one
    // reads the store after the emitting code has returned.
    connect(&store, &HubBrowserStore::aboutToChange, m_placeholder, [this] { refreshPlaceholder(); }, Qt::QueuedConnection);
    connect(m_table, &HubUserTable::refreshed, m_placeholder, [this] { refreshPlaceholder(); });
    connect(m_table, &HubUserTable::rowsVersionChanged, m_placeholder, [this] { refreshPlaceholder(); });
    refreshPlaceholder();
    over->addWidget(m_tableView, 0, 0);
    over->addWidget(m_placeholder, 0, 0, Qt::AlignCenter);
    hubColumn->addLayout(over, 1);
    auto *line = new QFrame(hubPage);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    hubColumn->addWidget(line);
    // The bar names the hub exactly when the scope tabs are not asked for.
    m_status = new HubUsersStatusBar(store, *m_table, !showsScope, hubPage);
    hubColumn->addWidget(m_status);
    // Must be the first page added: layoutScope() goes back to the hub by index 0.
    m_pages->addWidget(hubPage);
    // Without a favourites store m_friends stays null, and the other methods test it before use.
    if (m_stores.favorites) {
        m_friends = new FavoriteUsersView(*m_stores.favorites, m_stores.favoriteHubs, defaults, menuContext(m_stores, m_hooks),
                                          m_hooks.fetchFileList, m_pages);
        // Notices from the friends page go straight to the field and the bar, with no need to tell
        // the page what it just said.
        m_friends->noticeChanged = [this](const std::optional<QString> &notice) {
            m_notice = notice;
            m_status->setNotice(notice);
        };
        m_pages->addWidget(m_friends);
    }
    column->addWidget(m_pages, 1);
    m_tableView->setActions(actions());
    // The actions read the store's address when they are built: rebuild them as it changes.
    m_connection = m_store.connectionID();
    // The queued call runs after the emitting code has returned, so address and connection are
    // read as they then stand.
    connect(&m_store, &HubBrowserStore::aboutToChange, this, [this] {
        m_tableView->setActions(actions());
        // A new connection brings a new user list: the last action's outcome is about the old one.
        if (m_store.connectionID() != m_connection) {
            m_connection = m_store.connectionID();
            setNotice(std::nullopt);
        }
    }, Qt::QueuedConnection);
    layoutScope();
}

// A section destroyed while still watching gives its viewer back here; after a real hide nothing
// is watched and the call returns at once.
HubUsersSectionView::~HubUsersSectionView() { watch(nullptr); }

void HubUsersSectionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watch(&m_store.users());
    if (m_table->filter() != m_filter)
        m_table->setFilter(m_filter);
}

void HubUsersSectionView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only a real hide: a minimized window keeps the list at the viewer's pace.
    if (!event->spontaneous())
        watch(nullptr);
}

void HubUsersSectionView::watch(HubUserList *list)
{
    // A window restored from minimizing gets another show event for the same list; the early
    // return keeps it from being counted twice.
    if (list == m_watched.data())
        return;
    // The QPointer is null once the list is gone, so a dead list is not touched; the count is kept
    // from falling below zero.
    if (m_watched)
        m_watched->viewers = std::max(0, m_watched->viewers - 1);
    if (list)
        ++list->viewers;
    m_watched = list;
    m_table->show(list);
}

void HubUsersSectionView::setFilter(const QString &filter)
{
    m_filter = filter;
    refreshPlaceholder();
    if (m_friends)
        m_friends->setFilter(filter);
    // A hidden section only remembers the text for the table: showEvent() passes it on.
    if (isVisible() && m_table->filter() != filter)
        m_table->setFilter(filter);
}

void HubUsersSectionView::setScope(UsersScope scope)
{
    // Repeating the current scope emits nothing, so a host may set it from its own scopeChanged
    // handler without a loop.
    if (scope == m_scope)
        return;
    m_scope = scope;
    layoutScope();
    emit scopeChanged(scope);
}

void HubUsersSectionView::layoutScope()
{
    const bool friends = m_scope == UsersScope::favorites;
    m_tabs->setVisible(m_stores.favorites && m_showsScope);
    // The index follows m_scope here, so currentChanged is held back and does not come round to
    // setScope() again.
    m_tabs->blockSignals(true);
    m_tabs->setCurrentIndex(friends ? 1 : 0);
    m_tabs->blockSignals(false);
    m_toolbar->setVisible(!friends);
    if (friends && m_friends)
        m_pages->setCurrentWidget(m_friends);
    else if (!friends)
        m_pages->setCurrentIndex(0);
    // With the friends scope and no friends page, the whole stack is hidden rather than leaving
    // the hub's table under the wrong scope.
    m_pages->setVisible(!friends || m_friends);
}

void HubUsersSectionView::setNotice(std::optional<QString> notice)
{
    m_notice = std::move(notice);
    m_status->setNotice(m_notice);
    if (m_friends && m_friends->notice() != m_notice) {
        // The page's callback is taken off while it gets the text, so it cannot call back into
        // this section, and is then put back.
        auto hook = std::exchange(m_friends->noticeChanged, nullptr);
        m_friends->setNotice(m_notice);
        m_friends->noticeChanged = std::move(hook);
    }
}

QString HubUsersSectionView::hubKey() const
{
    return m_store.activeAddress() ? m_store.activeAddress()->canonicalURL() : QString();
}

bool HubUsersSectionView::canMessage(const HubUser &user) const
{
    // The own nick is compared exactly, and is refused like every other nick while the hub is
    // disconnected.
    return m_store.isConnected() && user.nick != m_store.activeNickname();
}

bool HubUsersSectionView::canBrowse(const HubUser &user) const { return canMessage(user) && !user.isBot; }

HubUserActions HubUsersSectionView::actions()
{
    HubUserActions record;
    // isFavorite and grantedUntil keep this key by value, so a record built under another address
    // would look up the wrong hub until it is replaced.
    const QString key = hubKey();
    record.canBrowse = [this](const HubUser &user) { return canBrowse(user); };
    record.canMessage = [this](const HubUser &user) { return canMessage(user); };
    record.openFileList = [this](const HubUser &user) { m_hooks.openFileList(&m_store, user.nick); };
    if (m_hooks.fetchFileList)
        record.fetchFileList = [this](const HubUser &user) { m_hooks.fetchFileList(&m_store, user.nick); };
    record.writeMessage = [this](const HubUser &user) { m_hooks.writeMessage(&m_store, user.nick); };
    // Holds a QPointer and the key, not the section: once the store is destroyed the answer is
    // false.
    record.isFavorite = [favorites = QPointer(m_stores.favorites), key](const HubUser &user) {
        return favorites && favorites->user({user.nick, key}).has_value();
    };
    record.setFavorite = [this](const QList<HubUser> &users, bool on) { setFavorite(users, on); };
    if (m_stores.sharing) {
        record.grantedUntil = [grantExpiry = m_stores.sharing->grantExpiry, key](const HubUser &user) {
            return grantExpiry({user.nick, key}, QDateTime::currentDateTimeUtc());
        };
    }
    record.grantSlot = [this](const QList<HubUser> &users, SlotGrant period) { grant(users, period); };
    record.revokeSlot = [this](const QList<HubUser> &users) { revoke(users); };
    if (m_stores.queue) {
        const UserMenuContext::Queue queue = *m_stores.queue;
        record.matchQueue = [this, queue](const QList<HubUser> &users) {
            // The task is not awaited; progress and result arrive through setNotice(). The default
            // stop_token never asks for a stop.
            matchTask(this, nicknames(users), queue.matchOn(&m_store, std::stop_token()));
        };
        record.removeFromQueue = [this, queue](const QList<HubUser> &users) {
            setNotice(UserQueueCommands::remove(nicknames(users), queue.removeOne));
        };
    }
    record.isIgnored = [this](const HubUser &user) {
        // The nick is folded before the lookup because the set is one of folded nicks; a raw nick
        // could miss its own entry.
        return m_store.chatFilter && m_store.chatFilter->foldedIgnored().contains(TextFolding::foldTrimmed(user.nick));
    };
    record.setIgnored = [this](const QList<HubUser> &users, bool on) { setIgnored(users, on); };
    record.hubCommands = [this] { return HubUserCommand::menu(m_store.userCommands(), HubUserCommandContext::user); };
    record.runHubCommand = [this](const HubUserCommand &command, const HubUser &user) { run(command, user.nick); };
    return record;
}

void HubUsersSectionView::setFavorite(const QList<HubUser> &users, bool on)
{
    const QString key = hubKey();
    if (!m_stores.favorites || key.isEmpty())
        return;
    if (on) {
        for (const HubUser &user : users) {
            const auto address = HubAddress::validating(m_store.activeAddress() ? m_store.activeAddress()->canonicalURL() : QString());
            if (!address.ok()) {
                setNotice(L10n::tr(address.error().message()));
                return;
            }
            const QString hubName = FavoriteUserStore::prefix(m_store.snapshot() ? m_store.snapshot()->hubName : QString(), 512);
            const bool online = m_store.users().directory().users.contains(user.nick);
            const auto added = m_stores.favorites->add(user.nick, address.value().canonicalURL(), hubName, online,
                                                       QDateTime::currentDateTimeUtc());
            // A failure ends the loop but undoes nothing: if the second of three users fails, the
            // first stays a friend, the third is not tried and the error becomes the notice.
            if (!added.ok()) {
                setNotice(added.error());
                return;
            }
        }
        setNotice(users.size() == 1 ? L10n::tr(ru("{0} теперь в друзьях.", users.front().nick))
                                    : L10n::tr(ru("Пользователи добавлены в друзья.")));
        return;
    }
    QSet<FavoriteUserKey> keys;
    for (const HubUser &user : users)
        keys.insert({user.nick, key});
    if (!keys.isEmpty())
        m_stores.favorites->remove(keys);
    setNotice(users.size() == 1 ? L10n::tr(ru("{0} больше не в друзьях.", users.front().nick))
                                : L10n::tr(ru("Пользователи убраны из друзей.")));
}

void HubUsersSectionView::setIgnored(const QList<HubUser> &users, bool on)
{
    ChatFilterStore *filter = m_store.chatFilter;
    if (!filter)
        return;
    if (on)
        filter->ignore(nicknames(users));
    else
        filter->unignore(nicknames(users));
    const QString label = users.size() == 1 ? users.front().nick
                                            : L10n::tr(ru("{0} пользователей", QString::number(users.size())));
    // The store reports trouble through error(), read after the change; an error replaces the
    // success text.
    if (filter->error()) {
        setNotice(*filter->error());
        return;
    }
    setNotice(on ? L10n::tr(ru("{0} в игноре: их строки не показываются.", label))
                 : L10n::tr(ru("{0} больше не игнорируются.", label)));
}

void HubUsersSectionView::grant(const QList<HubUser> &users, SlotGrant period)
{
    if (!m_stores.sharing)
        return;
    // Own nick, bots and everyone on a disconnected hub are dropped first; if nobody is left, no
    // notice is set. From five chosen users with one bot among them, the label counts four.
    QList<HubUser> eligible;
    for (const HubUser &user : users) {
        if (canBrowse(user))
            eligible.append(user);
    }
    if (eligible.isEmpty())
        return;
    int invited = 0;
    for (const HubUser &user : eligible) {
        if (!m_store.activeAddress())
            continue;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The slot is granted before the invitation goes out, so it is already there if the user
        // connects at once.
        m_stores.sharing->grant({user.nick, m_store.activeAddress()->canonicalURL()}, now,
                                now.addSecs(qint64(SlotGrants::duration(period))));
        if (m_stores.sharing->invite && m_stores.sharing->invite(user.nick, &m_store))
            ++invited;
    }
    const QString label = eligible.size() == 1 ? eligible.front().nick
                                               : L10n::tr(ru("{0} пользователям", QString::number(eligible.size())));
    const QString period_ = SlotGrants::title(period).toLower();
    // One invitation is enough for the first wording: with four slots and one invitation sent it
    // is still used.
    QString text = invited > 0 ? L10n::tr(ru("Слот дан: {0}, {1}. Отправлено приглашение подключиться.", label, period_))
                               : L10n::tr(ru("Слот дан: {0}, {1}. Он будет занят, когда пользователь сам попросит файл.", label, period_));
    // Checked last, because an empty share overrides both texts; a missing hook leaves them as
    // they are.
    if (m_stores.sharing->hasAdvert && !m_stores.sharing->hasAdvert())
        text = L10n::tr(ru("Слот дан, но раздача сейчас пуста: отдавать нечего."));
    setNotice(text);
}

void HubUsersSectionView::revoke(const QList<HubUser> &users)
{
    const QString key = hubKey();
    if (m_stores.sharing) {
        // The key is built from the canonical address, as in grant(); any other spelling would
        // name a different entry.
        for (const HubUser &user : users)
            m_stores.sharing->revoke({user.nick, key});
    }
    setNotice(users.size() == 1 ? L10n::tr(ru("Слот у {0} забран.", users.front().nick)) : L10n::tr(ru("Слоты забраны.")));
}

void HubUsersSectionView::run(const HubUserCommand &command, const QString &nickname)
{
    HubUserCommandSubject subject;
    subject.nickname = nickname;
    std::optional<HubUserCommandRequest> request = m_store.runOrAsk(command, subject);
    // No request back means there is nothing to ask; otherwise the sheet collects the answers.
    if (!request)
        return;
    auto *sheet = HubUserCommandSheet::forStore(std::move(*request), m_store, this);
    // A host can take over the showing; otherwise open() shows the sheet and returns without
    // waiting for the answers.
    if (presentSheet)
        presentSheet(sheet);
    else
        sheet->open();
}

std::optional<QString> HubUsersSectionView::placeholderTitle(const HubBrowserStore &store, const HubUserTable &table,
                                                            const QString &filter)
{
    if (!store.isConnected())
        return L10n::tr(ru("Хаб не подключён"));
    auto &users = const_cast<HubBrowserStore &>(store).users();
    // All four conditions are needed: rows may be empty just because a refresh is running, and a
    // hub with no users or a table with no filter has not failed a search. With 300 users and a
    // filter matching none, the title quotes the filter.
    if (table.rows().isEmpty() && !table.isRefreshing() && !users.directory().users.isEmpty() && !filter.isEmpty())
        return L10n::tr(ru("Нет результатов для «{0}»", filter));
    return std::nullopt;
}

void HubUsersSectionView::refreshPlaceholder()
{
    m_placeholder->show(placeholderTitle(m_store, *m_table, m_filter).value_or(QString()), QString());
}

// Static with a QPointer, because the section may be destroyed while the coroutine is suspended;
// parameters taken by value live in its frame, where references could dangle.
QCoro::Task<> HubUsersSectionView::matchTask(QPointer<HubUsersSectionView> self, QStringList nicks, UserQueueCommands::MatchOne one)
{
    auto progress = [self](const QString &text) {
        if (self)
            self->setNotice(text);
    };
    const QString report = co_await UserQueueCommands::match(std::move(nicks), std::move(one), progress);
    if (self)
        self->setNotice(report);
}
