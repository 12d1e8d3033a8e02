// Favourite users: the repository's rules over stored documents and the store's presence.
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "PublicHubTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {
using Repo = FavoriteUsersRepository;
// The canonical spelling of the address, with a lower-case host and a trailing slash. Keys are
// compared with this form, so tests that pass another spelling still look the user up here.
const QString hub = QStringLiteral("adc://hub.example:5000/");
// The odd 123 milliseconds matter: a document that kept whole seconds only would fail the
// comparisons with times read back.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

// A record that is valid as it stands, so a case that spoils one field is refused for that field
// alone.
FavoriteUser user(const QString &nick, const QString &on = hub)
{
    return FavoriteUser{nick, on, QStringLiteral("Hub"), QString(), false, std::nullopt, t0};
}

// An undefined version leaves the key out altogether, which is a different case from a version of
// 0.
QByteArray doc(const QJsonValue &version, const QJsonArray &users)
{
    QJsonObject o{{QStringLiteral("users"), users}};
    if (!version.isUndefined())
        o.insert(QStringLiteral("version"), version);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// One valid user with a single key replaced, or removed when the value is undefined. Adding two
// such arrays gives the document with a repeated user.
QJsonArray usersWith(const QString &key, const QJsonValue &value)
{
    QJsonObject o = user(QStringLiteral("nick")).toJson();
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return {o};
}

// The order of the members matters: the defaults need the folder's path and the repository refers
// to the defaults. Each test gets a fresh fixture, so no document carries over.
struct Users : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.path());
    Repo repo{*defaults};
    // Shares the defaults with repo, so a test can compare what the store holds in memory with
    // what it has written. Any document the store should find must be set before this call.
    std::unique_ptr<FavoriteUserStore> make() { return std::make_unique<FavoriteUserStore>(*defaults); }
};
}

TEST_F(Users, StoredDocuments)
{
    QJsonArray many;
    // The nicks n0 to n2000 all differ, so it is the count that fails here and not a repeated key.
    for (int i = 0; i < 2001; ++i)
        many.append(user(QStringLiteral("n%1").arg(i)).toJson());
    const struct {
        const char *what;
        QByteArray stored;
        std::optional<Repo::Failure> failure;
    } cases[] = {
        {"valid", doc(1, usersWith(QStringLiteral("lastSeen"), 5.5)), std::nullopt},
        {"no lastSeen", doc(1, usersWith(QStringLiteral("lastSeen"), QJsonValue::Undefined)), std::nullopt},
        {"version 2", doc(2, {}), Repo::Failure::newerVersion},
        {"version 0", doc(0, {}), Repo::Failure::invalidData},
        {"no version", doc(QJsonValue::Undefined, {}), Repo::Failure::invalidData},
        {"no added", doc(1, usersWith(QStringLiteral("added"), QJsonValue::Undefined)), Repo::Failure::invalidData},
        {"grantsSlot as text", doc(1, usersWith(QStringLiteral("grantsSlot"), QStringLiteral("1"))), Repo::Failure::invalidData},
        {"hub not canonical", doc(1, usersWith(QStringLiteral("hub"), QStringLiteral("hub.example:411"))), Repo::Failure::invalidData},
        {"empty nick", doc(1, usersWith(QStringLiteral("nick"), QString())), Repo::Failure::invalidData},
        {"nick 129 bytes", doc(1, usersWith(QStringLiteral("nick"), QString(129, u'n'))), Repo::Failure::invalidData},
        {"tab in description", doc(1, usersWith(QStringLiteral("description"), QStringLiteral("a\tb"))), Repo::Failure::invalidData},
        {"same key twice", doc(1, usersWith(QStringLiteral("nick"), QStringLiteral("x")) + usersWith(QStringLiteral("nick"), QStringLiteral("x"))),
         Repo::Failure::invalidData},
        {"2001 users", doc(1, many), Repo::Failure::tooMany},
        {"not JSON", "nope", Repo::Failure::invalidData},
    };
    for (const auto &c : cases) {
        defaults->set(Repo::key(), c.stored);
        const auto loaded = repo.load();
        EXPECT_EQ(loaded.ok(), !c.failure) << c.what;
        // The error is read only from a load that failed; a wrong outcome has already been
        // reported by the check above.
        if (c.failure && !loaded.ok()) {
            EXPECT_EQ(loaded.error(), *c.failure) << c.what;
        }
        // Loading never rewrites the document, not even one it refuses.
        EXPECT_EQ(defaults->data(Repo::key()), c.stored) << c.what;
    }
    // A value of another type under the key is an error, not an empty list.
    defaults->set(Repo::key(), QStringLiteral("text"));
    EXPECT_EQ(repo.load().error(), Repo::Failure::invalidData);

    // JSON allows trailing spaces, so padding changes the size and nothing else. The body is 24
    // bytes: with maximumBytes - 24 spaces it loads, with one more it is refused.
    const QByteArray body = doc(1, {});
    defaults->set(Repo::key(), body + QByteArray(Repo::maximumBytes - body.size(), ' '));
    EXPECT_TRUE(repo.load().ok());
    defaults->set(Repo::key(), body + QByteArray(Repo::maximumBytes - body.size() + 1, ' '));
    EXPECT_EQ(repo.load().error(), Repo::Failure::invalidData);
}

TEST_F(Users, SavingRulesAndRoundTrip)
{
    // Three different keys: nicks differ by case, and the same nick on another hub is another
    // user.
    std::vector<FavoriteUser> list{user(QStringLiteral("Nick")), user(QStringLiteral("nick")),
                                   user(QStringLiteral("Nick"), QStringLiteral("dchub://other.example:411/"))};
    // Only the first user has a last-seen time, so the round trip covers both a set and an absent
    // one.
    list[0].lastSeen = QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC);
    ASSERT_TRUE(repo.save(list).ok());
    EXPECT_EQ(repo.load().value(), list);
    EXPECT_EQ(repo.save({user(QStringLiteral("x")), user(QStringLiteral("x"))}).error(), Repo::Failure::invalidData);
    std::vector<FavoriteUser> big;
    // The descriptions alone come to 2,000,000 bytes. Saving reports this as tooMany, whereas an
    // oversized document already stored loads as invalidData.
    for (int i = 0; i < 2000; ++i) {
        big.push_back(user(QStringLiteral("n%1").arg(i)));
        big.back().description = QString(1000, u'd');
    }
    EXPECT_EQ(repo.save(big).error(), Repo::Failure::tooMany);
    // A refused save leaves the earlier document in place.
    EXPECT_EQ(repo.load().value(), list);
}

TEST_F(Users, PresenceAndDelayedSave)
{
    auto store = make();
    // The address lacks the slash and has an upper-case host, yet the user is found under the
    // canonical key. Being added as online also sets the first last-seen time, t0.
    ASSERT_TRUE(store->add(QStringLiteral("friend"), QStringLiteral("adc://HUB.example:5000"), QStringLiteral("Hub"), true, t0).ok());
    const FavoriteUserKey key{QStringLiteral("friend"), hub};
    EXPECT_TRUE(store->online().contains(key));
    // Already a favourite: nothing changes, not even presence.
    store->observe(hub, {}, {QStringLiteral("friend")}, t0.addSecs(1));
    EXPECT_FALSE(store->online().contains(key));
    ASSERT_TRUE(store->add(QStringLiteral("friend"), hub, QStringLiteral("Hub"), true, t0).ok());
    EXPECT_FALSE(store->online().contains(key));
    EXPECT_EQ(store->user(key)->lastSeen, t0.addSecs(1));
    // Memory is now ahead of the document: the departure set t0+1, while the document keeps t0
    // from the add until the delayed save runs.
    EXPECT_TRUE(store->hasPendingSave());
    EXPECT_EQ(repo.load()->front().lastSeen, t0);

    // Came back and left in one delta: still online, no new time; other hub and case are others.
    store->observe(hub, {QStringLiteral("friend")}, {QStringLiteral("friend"), QStringLiteral("FRIEND")}, t0.addSecs(2));
    store->observe(QStringLiteral("adc://other.example:5000/"), {QStringLiteral("friend")}, {}, t0.addSecs(2));
    EXPECT_EQ(store->online(), QSet<FavoriteUserKey>{key});
    EXPECT_EQ(store->user(key)->lastSeen, t0.addSecs(1));
    ASSERT_TRUE(publichubtest::waitUntil([&] { return !store->hasPendingSave(); }, 5000));
    EXPECT_EQ(repo.load()->front().lastSeen, t0.addSecs(1));

    // An edit writes at once and makes a pending save unnecessary.
    store->observe(hub, {}, {QStringLiteral("friend")}, t0.addSecs(3));
    EXPECT_TRUE(store->hasPendingSave());
    store->setGrantsSlot(true, key);
    EXPECT_FALSE(store->hasPendingSave());
    // The edit wrote the departure's time along with the slot, so dropping the pending save lost
    // nothing.
    EXPECT_EQ(repo.load()->front().lastSeen, t0.addSecs(3));

    // At quit, who is online was seen until now.
    store->observe(hub, {QStringLiteral("friend")}, {}, t0.addSecs(4));
    // The time becomes t0+9, the quit, and not t0+4, the arrival. The document is read straight
    // afterwards, so the write must be finished when this returns.
    FavoriteUserStore::flushAll(t0.addSecs(9));
    EXPECT_EQ(repo.load()->front().lastSeen, t0.addSecs(9));
    EXPECT_FALSE(store->add(QStringLiteral("x"), QStringLiteral("not a hub"), {}, false, t0).ok());
}

TEST_F(Users, NotesAndPrefix)
{
    auto store = make();
    // A hub name that is too long is cut to 512 and the add still succeeds.
    ASSERT_TRUE(store->add(QStringLiteral("f"), hub, QString(600, u'h'), false, t0).ok());
    const FavoriteUserKey key{QStringLiteral("f"), hub};
    EXPECT_EQ(store->user(key)->hubName.size(), 512);
    EXPECT_FALSE(store->user(key)->lastSeen);
    // Line breaks, U+2028 included, are dropped with no space in their place, hence "oneline".
    store->setDescription(QStringLiteral("line one\r\nline two\u2028!"), key);
    EXPECT_EQ(store->user(key)->description, QStringLiteral("line oneline two!"));
    store->setDescription(QString(2000, u'a'), key);
    EXPECT_EQ(store->user(key)->description, QString(1024, u'a'));
    // A tab is refused, not dropped like a line break: the previous description stays and the
    // store's error is set.
    store->setDescription(QStringLiteral("a\tb"), key);
    EXPECT_EQ(store->user(key)->description, QString(1024, u'a'));
    EXPECT_EQ(store->error(), Repo::message(Repo::Failure::invalidData));
    // The limit counts UTF-8 bytes and never splits a character: each Ж takes two, so five bytes
    // hold two of them and the fifth stays unused.
    EXPECT_EQ(FavoriteUserStore::prefix(QStringLiteral("ЖЖЖЖ"), 5), QStringLiteral("ЖЖ"));
    EXPECT_EQ(FavoriteUserStore::prefix(QStringLiteral("abc"), 0), QString());
}

TEST_F(Users, NewerDocumentMakesAReadOnlyStore)
{
    const QByteArray stored = doc(2, {});
    defaults->set(Repo::key(), stored);
    auto store = make();
    EXPECT_EQ(store->error(), Repo::message(Repo::Failure::newerVersion));
    // The failed add must not leave the user online either, although it was asked with presence
    // true.
    EXPECT_EQ(store->add(QStringLiteral("f"), hub, {}, true, t0).error(), Repo::message(Repo::Failure::invalidData));
    EXPECT_TRUE(store->online().isEmpty());
    // Writing the store's own list here would replace a document that a newer version can still
    // read.
    FavoriteUserStore::flushAll(t0);
    EXPECT_EQ(defaults->data(Repo::key()), stored);
}
