// Favourite hubs: the repository's strictness over stored documents and the store's edits.
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/hubs/HubRecentAddressesRepository.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QTemporaryDir>

namespace {
using Repo = HubFavoritesRepository;

// These four keys are enough for a hub to load; the description, group, flags and search interval
// may be absent. The name is empty but present, because a hub without that key is refused.
QJsonObject hubObject(const QString &address, const QString &nick = QStringLiteral("me"))
{
    return {{QStringLiteral("address"), address},
            {QStringLiteral("nickname"), nick},
            {QStringLiteral("encoding"), QStringLiteral("utf8")},
            {QStringLiteral("name"), QString()}};
}

// The index keeps the addresses distinct, so 1001 hubs are refused for their number and not for
// their content.
QJsonArray hubs(int count)
{
    QJsonArray out;
    for (int i = 0; i < count; ++i)
        out.append(hubObject(QStringLiteral("dchub://h%1.example:411/").arg(i)));
    return out;
}

// Without groups the key is left out altogether, which is a different document from one with an
// empty list.
QByteArray doc(int version, const QJsonArray &list, std::optional<QJsonArray> groups = std::nullopt)
{
    QJsonObject o{{QStringLiteral("version"), version}, {QStringLiteral("hubs"), list}};
    if (groups)
        o.insert(QStringLiteral("groups"), *groups);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Gives a list of one valid hub that differs in a single key, so a refusal points at that key. An
// undefined value removes the key, while a null value is stored as JSON null.
QJsonArray with(const QString &key, const QJsonValue &value)
{
    QJsonObject h = hubObject(QStringLiteral("dchub://a.example:411/"));
    if (value.isUndefined())
        h.remove(key);
    else
        h.insert(key, value);
    return QJsonArray{h};
}

// Members are built in this order and destroyed in reverse, so the folder exists before the
// settings use it and outlives them. GoogleTest makes a new fixture for each test, so nothing
// stored carries over.
struct Favourites : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.path());
    Repo repo{*defaults};

    HubFavorite favourite(const QString &address, const QString &group = {})
    {
        return HubFavorite{address, QStringLiteral("me"), QStringLiteral("utf8"), {}, {}, group, false, false, std::nullopt};
    }
    // Each call builds a new store over the same settings, so a later store starts from what an
    // earlier one saved.
    std::unique_ptr<FavoriteHubStore> store() { return std::make_unique<FavoriteHubStore>(*defaults); }
    // Version 3 is one the repository cannot read, and a store over an unreadable document refuses
    // to write. The document has to be in place before the store is built.
    void makeReadOnly() { defaults->set(Repo::key(), doc(3, {})); }
};
}

// The cases stand in pairs on both sides of a limit: 1000 and 1001 hubs, search intervals of 0 and
// 1 or 600 and 601, names of 512 and 513 bytes. One bad field makes the whole document unreadable
// instead of dropping that hub.
TEST_F(Favourites, StoredDocumentsAreTakenWholeOrNotAtAll)
{
    // U+0416 takes two bytes in UTF-8, so 256 characters make exactly 512 bytes. A limit counted
    // in characters would let the 513-byte name through.
    const QString cyrillic512 = QString(256, QChar(0x0416));
    const struct {
        const char *what;
        QByteArray stored;
        bool readable;
    } cases[] = {
        {"empty list", doc(2, {}), true},
        {"no groups key", doc(2, hubs(1)), true},
        {"1000 hubs", doc(2, hubs(1000)), true},
        {"1001 hubs", doc(2, hubs(1001)), false},
        {"version 3", doc(3, hubs(1)), false},
        {"version 1 under the new key", doc(1, hubs(1)), false},
        {"version as text", "{\"version\":\"2\",\"hubs\":[]}", false},
        {"not JSON", "{", false},
        {"repeated address", doc(2, hubs(1) + hubs(1)), false},
        {"non-canonical address", doc(2, {hubObject(QStringLiteral("dchub://a.example"))}), false},
        {"bad address", doc(2, {hubObject(QStringLiteral("not a hub"))}), false},
        {"missing name", doc(2, with(QStringLiteral("name"), QJsonValue::Undefined)), false},
        {"null description", doc(2, with(QStringLiteral("description"), QJsonValue::Null)), true},
        {"flag as text", doc(2, with(QStringLiteral("autoConnect"), QStringLiteral("yes"))), false},
        {"latin1 encoding", doc(2, with(QStringLiteral("encoding"), QStringLiteral("latin1"))), false},
        {"interval 0", doc(2, with(QStringLiteral("searchInterval"), 0)), false},
        {"interval 1", doc(2, with(QStringLiteral("searchInterval"), 1)), true},
        {"interval 600", doc(2, with(QStringLiteral("searchInterval"), 600)), true},
        {"interval 601", doc(2, with(QStringLiteral("searchInterval"), 601)), false},
        {"interval 1.5", doc(2, with(QStringLiteral("searchInterval"), 1.5)), false},
        {"name 512 bytes", doc(2, with(QStringLiteral("name"), cyrillic512)), true},
        {"name 513 bytes", doc(2, with(QStringLiteral("name"), cyrillic512 + u'x')), false},
        {"line break in name", doc(2, with(QStringLiteral("name"), QStringLiteral("a\nb"))), false},
        {"format character in description", doc(2, with(QStringLiteral("description"), QStringLiteral("a\u200Eb"))), false},
        {"nickname with a blank", doc(2, with(QStringLiteral("nickname"), QStringLiteral("a b"))), false},
        {"group with leading blank", doc(2, hubs(1), QJsonArray{QStringLiteral(" g")}), false},
        {"empty group entry", doc(2, hubs(1), QJsonArray{QString()}), false},
        {"group of 129 bytes", doc(2, with(QStringLiteral("group"), QString(129, u'g'))), false},
    };
    for (const auto &c : cases) {
        // One repository serves all cases, so load() must look at the settings each time and not
        // keep an earlier result.
        defaults->set(Repo::key(), c.stored);
        EXPECT_EQ(repo.load().ok(), c.readable) << c.what;
        // The list passed to save() is empty, and an empty list is valid, so the refusal has to
        // come from the document already stored.
        if (!c.readable) {
            // Nothing is ever saved over what could not be read.
            EXPECT_FALSE(repo.save({}).ok()) << c.what;
            EXPECT_EQ(defaults->data(Repo::key()), c.stored) << c.what;
        }
    }
    // A value of the wrong type is an error and not an absent document; an absent one loads as an
    // empty list.
    defaults->set(Repo::key(), QStringLiteral("a string, not bytes"));
    EXPECT_FALSE(repo.load().ok());
}

TEST_F(Favourites, SizeLimitAtTheByte)
{
    const QByteArray body = doc(2, hubs(1));
    // JSON allows blanks after the document, so the padding changes only its size. The first value
    // is exactly maximumBytes long and loads; the second is one byte longer and does not.
    defaults->set(Repo::key(), body + QByteArray(Repo::maximumBytes - body.size(), ' '));
    EXPECT_TRUE(repo.load().ok());
    defaults->set(Repo::key(), body + QByteArray(Repo::maximumBytes - body.size() + 1, ' '));
    EXPECT_FALSE(repo.load().ok());
}

TEST_F(Favourites, VersionsAndGroups)
{
    // This must come before anything is stored: with neither key present the list is empty and
    // loading succeeds.
    EXPECT_TRUE(repo.load()->hubs.empty());
    // The first version keeps only the groups its favourites name.
    QJsonArray v1 = with(QStringLiteral("group"), QStringLiteral("used"));
    // Version 1 is accepted only under the legacy key. The legacy document is read here because
    // the new key is still empty, so this check has to precede the next one.
    defaults->set(Repo::legacyKey(), doc(1, v1, QJsonArray{QStringLiteral("unused")}));
    EXPECT_EQ(repo.load()->groups, QStringList{QStringLiteral("used")});
    // An unreadable new document is not replaced by the old one.
    defaults->set(Repo::key(), doc(3, {}));
    EXPECT_FALSE(repo.load().ok());

    // Groups named by hubs are merged with the listed ones, repeats are dropped, and the result is
    // sorted without regard to case and with digits read as numbers. Five names, "x" twice among
    // them, become four, and 9 comes before 10.
    const auto checked = Repo::validated(
        {{favourite(QStringLiteral("adc://a.example:5000/"), QStringLiteral("Group 10")),
          favourite(QStringLiteral("adc://b.example:5000/"), QStringLiteral("group 9"))},
         {QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("Group 2")}});
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->groups,
              (QStringList{QStringLiteral("Group 2"), QStringLiteral("group 9"), QStringLiteral("Group 10"), QStringLiteral("x")}));

    // An ADC hub may name a code page: the nickname is still checked as UTF-8.
    HubFavorite adc = favourite(QStringLiteral("adc://a.example:5000/"));
    adc.encoding = QStringLiteral("windows1251");
    adc.nickname = QStringLiteral("名前");
    EXPECT_TRUE(Repo::validated({{adc}, {}}).ok());
    // Only the scheme changes. On a dchub address the nickname has to fit the hub's code page, and
    // windows-1251 has no such characters.
    adc.address = QStringLiteral("dchub://a.example:411/");
    EXPECT_FALSE(Repo::validated({{adc}, {}}).ok());
    HubFavorite unnamed = favourite(QStringLiteral("dchub://a.example:411/"));
    EXPECT_EQ(unnamed.displayName(), unnamed.address);
    HubFavorite other = unnamed;
    // Equality takes this flag into account. The read-back test below relies on the same
    // comparison to notice a field lost on the way.
    other.hidesShare = true;
    EXPECT_FALSE(other == unnamed);
}

TEST_F(Favourites, SavedListReadsBack)
{
    HubFavorite full = favourite(QStringLiteral("nmdcs://a.example:411/"), QStringLiteral("g"));
    full.name = QStringLiteral("Name");
    full.description = QStringLiteral("About");
    full.autoConnect = true;
    full.searchInterval = 30;
    // Only "h" is passed as a group; "g" joins the saved list because the first hub names it.
    ASSERT_TRUE(repo.save({{full, favourite(QStringLiteral("adcs://b.example:5000/"))}, {QStringLiteral("h")}}).ok());
    const auto loaded = repo.load();
    ASSERT_TRUE(loaded.ok());
    // The order of hubs is kept as saved: by address, adcs would have come before nmdcs.
    EXPECT_EQ(loaded->hubs[0], full);
    EXPECT_EQ(loaded->groups, (QStringList{QStringLiteral("g"), QStringLiteral("h")}));
}

TEST_F(Favourites, DefaultNickname)
{
    const struct {
        QString stored;
        bool kept;
    } cases[] = {
        {QStringLiteral("has space"), false},
        {QString(64, u'n'), true},
        {QString(65, u'n'), false},
    };
    for (const auto &c : cases) {
        defaults->set(FavoriteHubStore::defaultNicknameKey(), c.stored);
        // A new store for each case, because the stored nickname is judged when a store takes it
        // up.
        const auto s = store();
        if (c.kept) {
            EXPECT_EQ(s->defaultNickname(), c.stored);
        } else {
            EXPECT_TRUE(s->defaultNickname().startsWith(QStringLiteral("BR_")));
            // The prefix of three characters is followed by ten more. The replacement is written
            // back at once, so the next store finds the same nickname instead of making another.
            EXPECT_EQ(s->defaultNickname().size(), 13);
            EXPECT_EQ(defaults->string(FavoriteHubStore::defaultNicknameKey()), s->defaultNickname());
        }
    }
    // The last case stored a nickname that was too long, so this store starts with the generated
    // one that replaced it.
    const auto s = store();
    const QString before = s->defaultNickname();
    // The bar is refused because it ends a command in the NMDC protocol. A refused value leaves
    // the stored nickname as it was.
    for (const QString &bad : {QString(), QStringLiteral("a|b"), QString(65, u'n')})
        EXPECT_FALSE(s->setDefaultNickname(bad));
    EXPECT_EQ(defaults->string(FavoriteHubStore::defaultNicknameKey()), before);
    EXPECT_TRUE(s->setDefaultNickname(QStringLiteral("Ника")));
    EXPECT_EQ(defaults->string(FavoriteHubStore::defaultNicknameKey()), QStringLiteral("Ника"));
}

TEST_F(Favourites, AddingAndRemembering)
{
    auto s = store();
    ASSERT_TRUE(s->add({favourite(QStringLiteral("dchub://a.example:411/"))}).ok());
    const auto added = s->add({favourite(QStringLiteral("dchub://a.example:411/")),
                               favourite(QStringLiteral("dchub://b.example:411/")),
                               favourite(QStringLiteral("dchub://b.example:411/"))});
    // Of the three entries one is already a favourite and two are the same new address, so one is
    // added. Duplicates are skipped without an error.
    EXPECT_EQ(added.value(), 1);
    // Read through the repository, so the check covers what was stored and not just what the store
    // holds in memory.
    EXPECT_EQ(repo.load()->hubs.size(), 2u);

    // Another spelling of a favourite's address updates it.
    const auto remembered =
        s->remember(QStringLiteral("dchub://A.example"), QStringLiteral("other"), QStringLiteral("windows1252"));
    ASSERT_TRUE(remembered.ok());
    EXPECT_EQ(s->hubs().size(), 2u);
    EXPECT_EQ(s->hub(QStringLiteral("dchub://a.example:411/"))->nickname, QStringLiteral("other"));
    const auto adc = s->remember(QStringLiteral("adc://c.example:5000"), QStringLiteral("名前"), QStringLiteral("windows1251"));
    ASSERT_TRUE(adc.ok());
    EXPECT_EQ(adc->encoding, QStringLiteral("windows1251"));
    // The same nickname and code page were accepted for the ADC hub just above; on an NMDC hub
    // they are refused and nothing is added.
    EXPECT_FALSE(s->remember(QStringLiteral("dchub://d.example"), QStringLiteral("名前"), QStringLiteral("windows1251")).ok());

    std::vector<HubFavorite> many;
    // Three hubs are stored by now, so i runs from 3 to 998 and adds 996, which leaves room for
    // exactly one more.
    for (int i = int(s->hubs().size()); i < 999; ++i)
        many.push_back(favourite(QStringLiteral("dchub://m%1.example:411/").arg(i)));
    ASSERT_TRUE(s->add(many).ok());
    // One of the two would still fit, but 999 + 2 goes over 1000 and the batch is refused as a
    // whole.
    const auto full = s->add({favourite(QStringLiteral("dchub://y.example:411/")), favourite(QStringLiteral("dchub://z.example:411/"))});
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), FavoriteHubStore::message(FavoriteHubStore::Failure::full));
    EXPECT_EQ(repo.load()->hubs.size(), 999u);
}

TEST_F(Favourites, ReadOnlyStoreRefusesOnlyRealChanges)
{
    makeReadOnly();
    const QByteArray stored = *defaults->data(Repo::key());
    auto s = store();
    EXPECT_FALSE(s->isWritable());
    EXPECT_TRUE(s->error());
    // Calls that would change nothing succeed even on a read-only store: an empty batch here, and
    // below it a flag set on an address that is not in the list.
    EXPECT_EQ(s->add({}).value(), 0);
    EXPECT_TRUE(s->setAutoConnect(true, {QStringLiteral("dchub://a.example:411/")}).ok());
    EXPECT_TRUE(s->addGroup(QStringLiteral("g")).ok() == false);
    // Removals are refused even though neither the hub nor the group exists. On a writable store,
    // removing an absent group succeeds.
    EXPECT_FALSE(s->remove({QStringLiteral("dchub://nothing.example:411/")}).ok());
    EXPECT_FALSE(s->removeGroup(QStringLiteral("none")).ok());
    EXPECT_FALSE(s->remember(QStringLiteral("dchub://a.example"), QStringLiteral("me"), QStringLiteral("utf8")).ok());
    // This call gives no result to check, so the byte comparison below is what shows that it wrote
    // nothing.
    s->adoptHubName(QStringLiteral("Name"), QStringLiteral("dchub://a.example:411/"));
    EXPECT_EQ(defaults->data(Repo::key()), stored);
}

TEST_F(Favourites, Groups)
{
    auto s = store();
    const QString a = QStringLiteral("dchub://a.example:411/");
    const QString b = QStringLiteral("dchub://b.example:411/");
    ASSERT_TRUE(s->add({favourite(a), favourite(b)}).ok());
    // addGroup() trims the name it is given, while setGroup() below refuses one with a leading
    // blank.
    ASSERT_TRUE(s->addGroup(QStringLiteral("  spaced  ")).ok());
    EXPECT_EQ(s->groups(), QStringList{QStringLiteral("spaced")});
    for (const QString &bad : {QString(), QString(129, u'g'), QStringLiteral("a\nb")})
        EXPECT_EQ(s->addGroup(bad).error(), FavoriteHubStore::message(FavoriteHubStore::Failure::invalidGroup));
    EXPECT_FALSE(s->setGroup(QStringLiteral(" lead"), {a}).ok());
    // Putting a hub into an unknown group creates that group, so no addGroup() is needed first.
    ASSERT_TRUE(s->setGroup(QStringLiteral("one"), {a}).ok());
    ASSERT_TRUE(s->setGroup(QStringLiteral("two"), {b}).ok());
    EXPECT_TRUE(s->groups().contains(QStringLiteral("one")));
    // Renaming to a name already in use merges the groups: both hubs end up in "two", which is
    // listed once.
    ASSERT_TRUE(s->renameGroup(QStringLiteral("one"), QStringLiteral("two")).ok());
    EXPECT_EQ(s->hub(a)->group, QStringLiteral("two"));
    EXPECT_EQ(s->groups(), (QStringList{QStringLiteral("spaced"), QStringLiteral("two")}));
    ASSERT_TRUE(s->removeGroup(QStringLiteral("two")).ok());
    // Removing a group keeps its hubs and only clears their group.
    EXPECT_TRUE(s->hub(a)->group.isEmpty() && s->hub(b)->group.isEmpty());
    ASSERT_TRUE(s->removeGroup(QStringLiteral("never there")).ok());
    for (const char *g : {"10", "2", "3"})
        ASSERT_TRUE(s->addGroup(QString::fromUtf8(g)).ok());
    // Digits sort as numbers, so 10 comes last of the three; as plain text it would come first.
    // "spaced" is still in the list, which is why only the first three are compared.
    EXPECT_EQ(s->groups().mid(0, 3), (QStringList{QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("10")}));
}

TEST_F(Favourites, ConformAndAdoptName)
{
    auto s = store();
    const QString a = QStringLiteral("dchub://a.example:411/");
    HubFavorite stored = favourite(a, QStringLiteral("old"));
    stored.name = QStringLiteral("Kept");
    stored.hidesShare = true;
    ASSERT_TRUE(s->add({stored}).ok());
    HubFavorite incoming = favourite(a);
    incoming.nickname = QStringLiteral("new");
    incoming.hidesShare = false;
    HubFavorite second = incoming;
    second.nickname = QStringLiteral("ignored");
    // Of the two entries for one address the first wins, and an address not in the store is not
    // added, so one hub changes. The nickname and the empty group are taken over; the stored name
    // survives the empty incoming one, and hidesShare keeps its stored value.
    const auto changed = s->conform({incoming, second, favourite(QStringLiteral("dchub://x.example:411/"))});
    EXPECT_EQ(changed.value(), 1);
    EXPECT_EQ(s->hub(a)->nickname, QStringLiteral("new"));
    EXPECT_EQ(s->hub(a)->name, QStringLiteral("Kept"));
    EXPECT_TRUE(s->hub(a)->group.isEmpty());
    EXPECT_TRUE(s->hub(a)->hidesShare);
    EXPECT_EQ(s->hubs().size(), 1u);

    // The name has to be emptied first, because adoptHubName() fills in only a missing name.
    ASSERT_TRUE(s->update([&] {
                     HubFavorite f = *s->hub(a);
                     f.name.clear();
                     return f;
                 }())
                    .ok());
    // A name taken from the hub is cut to 128 characters, not refused.
    s->adoptHubName(QString(200, u'n'), a);
    EXPECT_EQ(s->hub(a)->name, QString(128, u'n'));
    // A favourite that already has a name keeps it, so the second adoption changes nothing.
    s->adoptHubName(QStringLiteral("Other"), a);
    EXPECT_EQ(s->hub(a)->name, QString(128, u'n'));
    // update() reports an unknown address as missing, whereas remember() would add it.
    EXPECT_EQ(s->update(favourite(QStringLiteral("dchub://none.example:411/"))).error(),
              FavoriteHubStore::message(FavoriteHubStore::Failure::missing));
}

TEST_F(Favourites, ASaveThatDoesNotReachTheDiskFails)
{
    // A folder where the settings file should be: nothing can be written there.
    QTemporaryDir blocked;
    // The probe serves only to learn the path of the settings file, so that a folder can be put
    // there before the instance under test is made.
    UserDefaults probe(blocked.path());
    ASSERT_TRUE(QDir().mkpath(probe.filePath()));
    UserDefaults broken(blocked.path());
    FavoriteHubStore s(broken);
    const auto added = s.add({favourite(QStringLiteral("dchub://a.example:411/"))});
    EXPECT_FALSE(added.ok());
    // The failed save is not kept in memory either, so the list never shows a hub that would be
    // gone after a restart.
    EXPECT_TRUE(s.hubs().empty());
    EXPECT_TRUE(s.error());
    // The recent addresses use the same settings and must report the failed write too.
    EXPECT_FALSE(HubRecentAddressesRepository(broken).recording(QStringLiteral("dchub://a.example"), {}).ok());
}
