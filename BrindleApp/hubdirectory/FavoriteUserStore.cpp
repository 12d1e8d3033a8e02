/*
 * Holds the favourite users in memory and keeps them in step with the repository. Edits go through
 * change(), which saves an altered copy first and adopts it only on success; presence comes in
 * through observe(), which alters the list at once and leaves the writing to a timer. m_index maps
 * a key to its position in m_users, so it must be rebuilt when entries are added, removed or
 * moved. Who is online is kept in m_online and is not stored.
 */
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"

#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubdirectory/Utf8Prefix.h"

#include <QPointer>
#include <QTextBoundaryFinder>

namespace {
// Every live store, so the quit path can reach them without keeping any alive.
QList<QPointer<FavoriteUserStore>> &instances()
{
    static QList<QPointer<FavoriteUserStore>> list;
    return list;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
}

FavoriteUserStore::FavoriteUserStore(UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_repository(defaults)
{
    m_writeTimer.setSingleShot(true);
    m_writeTimer.setInterval(saveDelay);
    connect(&m_writeTimer, &QTimer::timeout, this, &FavoriteUserStore::save);
    auto loaded = m_repository.load();
    if (loaded) {
        m_users = std::move(*loaded);
    } else {
        // Damaged or newer data stays as it is: this store never writes.
        m_error = FavoriteUsersRepository::message(loaded.error());
        m_writable = false;
    }
    reindex();
    instances().removeAll(nullptr);
    instances().append(this);
}

// Still finds the entry, because a QPointer is cleared later, in QObject's own destructor.
FavoriteUserStore::~FavoriteUserStore() { instances().removeAll(this); }

void FavoriteUserStore::reindex()
{
    m_index.clear();
    for (qsizetype i = 0; i < qsizetype(m_users.size()); ++i) {
        if (!m_index.contains(m_users[std::size_t(i)].key()))
            m_index.insert(m_users[std::size_t(i)].key(), i);
    }
}

void FavoriteUserStore::setError(std::optional<QString> error)
{
    // The same error again stays silent, so repeated failing saves emit errorChanged once.
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

std::optional<FavoriteUser> FavoriteUserStore::user(const FavoriteUserKey &key) const
{
    const auto at = m_index.constFind(key);
    if (at == m_index.constEnd())
        return std::nullopt;
    return m_users[std::size_t(*at)];
}

Result<Unit, QString> FavoriteUserStore::change(const std::function<void(std::vector<FavoriteUser> &)> &edit)
{
    using R = Result<Unit, QString>;
    if (!m_writable)
        return R::failure(FavoriteUsersRepository::message(FavoriteUsersRepository::Failure::invalidData));
    // The edit works on a copy: a refused save, say of user 2001 when the limit is 2000, leaves
    // m_users, m_index and the pending timer as they were.
    std::vector<FavoriteUser> next = m_users;
    edit(next);
    const auto saved = m_repository.save(next);
    if (!saved) {
        setError(FavoriteUsersRepository::message(saved.error()));
        return R::failure(*m_error);
    }
    m_users = std::move(next);
    // Comes before usersChanged, whose listeners may call user() and need positions that match the
    // new list.
    reindex();
    // What was just written holds every pending presence change.
    m_writeTimer.stop();
    emit usersChanged();
    setError(std::nullopt);
    return Unit{};
}

Result<Unit, QString> FavoriteUserStore::add(const QString &nick, const QString &hub, const QString &hubName,
                                             bool online, const QDateTime &now)
{
    const auto address = HubAddress::validating(hub);
    if (!address)
        return Result<Unit, QString>::failure(address.error().errorDescription());
    // The canonical address is stored because keys compare the hub exactly. A long hub name is cut
    // to its byte limit here, since validated() would refuse the whole list over it.
    FavoriteUser record{nick, address->canonicalURL(), prefix(hubName, FavoriteUsersRepository::maximumHubNameBytes),
                        QString(), false, online ? std::optional<QDateTime>(now) : std::nullopt, now};
    // Adding someone again succeeds and changes nothing: the old hub name, description and dates
    // stay.
    if (m_index.contains(record.key()))
        return Unit{};
    const FavoriteUserKey key = record.key();
    if (auto changed = change([&record](std::vector<FavoriteUser> &users) { users.push_back(record); }); !changed)
        return changed;
    // Reached only once the list is saved, so a refused add marks nobody online.
    if (online) {
        m_online.insert(key);
        emit onlineChanged();
    }
    return Unit{};
}

void FavoriteUserStore::remove(const QSet<FavoriteUserKey> &keys)
{
    if (keys.isEmpty())
        return;
    (void)change([&keys](std::vector<FavoriteUser> &users) {
        std::erase_if(users, [&keys](const FavoriteUser &u) { return keys.contains(u.key()); });
    });
    const qsizetype before = m_online.size();
    for (const FavoriteUserKey &k : keys)
        m_online.remove(k);
    if (m_online.size() != before)
        emit onlineChanged();
}

void FavoriteUserStore::setGrantsSlot(bool grants, const FavoriteUserKey &key)
{
    const auto at = m_index.constFind(key);
    if (at == m_index.constEnd() || m_users[std::size_t(*at)].grantsSlot == grants)
        return;
    // The position is copied out because change() rebuilds m_index; it also fits the copy being
    // edited, which keeps the order of m_users.
    const auto i = std::size_t(*at);
    (void)change([i, grants](std::vector<FavoriteUser> &users) { users[i].grantsSlot = grants; });
}

void FavoriteUserStore::setDescription(const QString &text, const FavoriteUserKey &key)
{
    // Drop line breaks (a CR LF pair is one character and goes whole); nothing else changes.
    QString clean;
    // Walks whole graphemes and tests the first code point of each: "a", CR LF, "b" is three
    // steps, the middle one is dropped, and "ab" is left.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    while (finder.toNextBoundary() != -1) {
        const QStringView character = QStringView(text).mid(from, finder.position() - from);
        if (!isLineBreak(character.toUcs4().value(0)))
            clean += character;
        from = finder.position();
    }
    clean = prefix(clean, FavoriteUsersRepository::maximumDescriptionBytes);
    const auto at = m_index.constFind(key);
    // Compared after cleaning and cutting, so text that differs only in what was dropped causes no
    // write.
    if (at == m_index.constEnd() || m_users[std::size_t(*at)].description == clean)
        return;
    const auto i = std::size_t(*at);
    (void)change([i, &clean](std::vector<FavoriteUser> &users) { users[i].description = clean; });
}

void FavoriteUserStore::observe(const QString &hub, const QStringList &arrived, const QStringList &departed,
                                const QDateTime &now)
{
    if (m_users.empty())
        return;
    QSet<FavoriteUserKey> came;
    for (const QString &nick : arrived) {
        if (m_index.contains({nick, hub}))
            came.insert({nick, hub});
    }
    QSet<FavoriteUserKey> left;
    for (const QString &nick : departed) {
        const FavoriteUserKey k{nick, hub};
        // A nick in both lists counts as arrived: it stays online and gets no new lastSeen.
        if (m_index.contains(k) && !came.contains(k))
            left.insert(k);
    }
    bool stamped = false;
    for (const FavoriteUserKey &k : left) {
        // Only someone held as online is stamped; a departure of anyone else keeps the older date.
        // lastSeen is not part of the key, so m_index stays valid.
        if (m_online.contains(k)) {
            m_users[std::size_t(m_index.value(k))].lastSeen = now;
            stamped = true;
        }
    }
    QSet<FavoriteUserKey> next = m_online;
    next.subtract(left);
    next.unite(came);
    if (next != m_online) {
        m_online = std::move(next);
        emit onlineChanged();
    }
    if (stamped) {
        emit usersChanged();
        saveSoon();
    }
}

void FavoriteUserStore::saveSoon()
{
    // A running timer is not restarted, or steady traffic could put the write off again and again:
    // departures at 0, 0.5 and 1.9 s are all written at 2 s.
    if (!m_writable || m_writeTimer.isActive())
        return;
    m_writeTimer.start();
}

void FavoriteUserStore::save()
{
    m_writeTimer.stop();
    if (!m_writable)
        return;
    const auto saved = m_repository.save(m_users);
    setError(saved ? std::nullopt : std::optional<QString>(FavoriteUsersRepository::message(saved.error())));
}

void FavoriteUserStore::flush(const QDateTime &now)
{
    bool stamped = false;
    for (const FavoriteUserKey &k : std::as_const(m_online)) {
        const auto at = m_index.constFind(k);
        if (at != m_index.constEnd()) {
            m_users[std::size_t(*at)].lastSeen = now;
            stamped = true;
        }
    }
    if (stamped)
        emit usersChanged();
    // Written at once, as the event loop may end before the timer fires. An active timer means an
    // earlier departure is still unsaved, even with nobody online now.
    if (stamped || m_writeTimer.isActive())
        save();
}

void FavoriteUserStore::flushAll(const QDateTime &now)
{
    // Loops over a copy, because flush() emits signals whose listeners may create or destroy
    // stores; one destroyed meanwhile reads as null and is skipped.
    const auto live = instances();
    for (const QPointer<FavoriteUserStore> &store : live) {
        if (store)
            store->flush(now);
    }
}

QString FavoriteUserStore::prefix(const QString &text, qsizetype bytes) { return utf8Prefix(text, bytes); }
