// The readers of another client's files, on small inputs made here: attribute and entity
// decoding, settings found as text, favourites through expat, the queue scanner and the
// line reader of begun downloads.
#include "BrindleApp/import/LegacyProfile.h"

#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using LP = LegacyProfile;

// Gives small byte strings and temporary files to the LegacyProfile readers and checks the values,
// counters and Trouble kinds that come back. The tests go from the text helpers through settings,
// favourites, path and host rules and the queue to the merging of plans. Readers that need a file
// get its path from write(), which creates the folder first and reports a failed open as a test
// failure. The folder belongs to a QTemporaryDir in the calling test, so the path is good only
// while that object lives.
QString write(const QString &folder, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// Collects what the callback receives, in order and with repeated names kept. The start offset is
// where reading begins; the callers pass 1, just behind the one-letter tag name.
std::vector<std::pair<QString, QString>> attributesOf(const QByteArray &tag, qsizetype start)
{
    std::vector<std::pair<QString, QString>> out;
    LP::attributes(std::span<const char>(tag.constData(), std::size_t(tag.size())), start,
                   [&](const QString &n, const QString &v) { out.emplace_back(n, v); });
    return out;
}

// A bad attribute ends the reading without an error: pairs already reported stay, and everything
// after it is lost, even if well formed.
TEST(LegacyProfileText, AttributeReaderStopsQuietlyAtTheFirstBadAttribute)
{
    using Pairs = std::vector<std::pair<QString, QString>>;
    // No blank is needed between attributes, but one before the equals sign becomes part of the
    // name. A blank after it, or a single quote, ends the reading, so b is missing as well. Values
    // are decoded once only: the ampersand is restored and the rest of the reference stays as
    // text.
    const struct {
        QByteArray tag;
        Pairs expected;
    } cases[] = {
        {"X a=\"1\"b=\"2\"", {{"a", "1"}, {"b", "2"}}},
        {"X a =\"1\"", {{"a ", "1"}}},
        {"X a= \"1\" b=\"2\"", {}},
        {"X a='1' b=\"2\"", {}},
        {"X a=\"1\" b=\"2", {{"a", "1"}}},
        {"X a=\"1\" /", {{"a", "1"}}},
        {"X a=\"x&amp;lt;y\"", {{"a", "x&lt;y"}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attributesOf(c.tag, 1), c.expected) << c.tag.toStdString();
}

// A reference that cannot be decoded stays in the text as written, so no input is dropped and
// nothing fails.
TEST(LegacyProfileText, ByteDecoderTakesOnlyWellFormedReferences)
{
    // Surrogates such as D800, values above 10FFFF and unknown names are left alone. A sign before
    // the digits is accepted as long as the number is not negative: +65 gives A and -0 gives a
    // zero character, but -1 stays as text.
    const struct {
        QByteArray in;
        QString out;
    } cases[] = {
        {"&#65;&#x41;&#X41;", "AAA"},
        {"&#x1F600;", QString::fromUcs4(U"\U0001F600")},
        {"&#xD800;&#x110000;&#;&nbsp;", "&#xD800;&#x110000;&#;&nbsp;"},
        {"a & b", "a & b"},
        {"&#x0000000041;", "&#x0000000041;"}, // semicolon 11 bytes on
        {"&amp;lt;", "&lt;"},
        {"&#+65;&#-0;", QStringLiteral("A") + QChar(u'\0')},
        {"&#-1;", "&#-1;"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LP::unescaped(std::span<const char>(c.in.constData(), std::size_t(c.in.size()))), c.out)
            << c.in.toStdString();
    // The overload for QString behaves differently: it decodes the named quotes but leaves the
    // numeric reference as it is.
    EXPECT_EQ(LP::unescaped(QStringLiteral("&quot;a&quot; &#65;")), QStringLiteral("\"a\" &#65;"));
}

// The whole text has to be one number. A value one past either end of the range gives no result
// instead of being clamped, and a blank, a second sign or a digit outside ASCII is refused too.
TEST(LegacyProfileText, IntegersAreSignedDecimalsWithinSixtyFourBits)
{
    const struct {
        QString text;
        std::optional<qint64> value;
    } cases[] = {
        {"+4", 4}, {"-0", 0}, {"9223372036854775807", 9223372036854775807LL}, {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()}, {"-9223372036854775809", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"1 ", std::nullopt}, {"+-1", std::nullopt},
        {QStringLiteral("\u0663"), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LP::integer(c.text), c.value) << c.text.toStdString();
}

TEST(LegacyProfileText, SingleLineDropsControlsTrimsAndCutsAtCharacters)
{
    // The tab is removed, not turned into a blank, so the letters around it join.
    EXPECT_EQ(LP::singleLine(QStringLiteral("  Ab\tc  "), 64), QStringLiteral("Abc"));
    // The limit counts UTF-8 bytes. Each of these letters takes two, so two letters use 4 of the 5
    // bytes and a third would need 6.
    EXPECT_EQ(LP::singleLine(QStringLiteral("жжж"), 5), QStringLiteral("жж"));
    EXPECT_EQ(LP::singleLine(QStringLiteral("a\u200Bb"), 64), QStringLiteral("ab"));
    // A letter with its combining mark goes whole.
    EXPECT_EQ(LP::singleLine(QStringLiteral("ae\u0301"), 3), QStringLiteral("a"));
}

TEST(LegacyProfileSettings, ConnectionValuesKeepToTheirRanges)
{
    auto settings = [](const QString &body) {
        return LP::connectionFrom(QStringLiteral("<DCPlusPlus><Settings>") + body + QStringLiteral("</Settings></DCPlusPlus>"));
    };
    // Builds an element with a type attribute, which the port lookup needs: the last check in this
    // test uses bare elements and gets no port.
    const auto tag = [](const char *name, const QString &value) {
        return QStringLiteral("<%1 type=\"int\">%2</%1>").arg(QLatin1String(name), value);
    };
    // A port is taken only if the connection mode is present and 0 and the number is in range.
    // Mode 3, a missing mode, 80 and 65536 each leave it empty.
    EXPECT_EQ(settings(tag("IncomingConnections", "0") + tag("InPort", "4000")).port, 4000);
    EXPECT_FALSE(settings(tag("IncomingConnections", "3") + tag("InPort", "4000")).port);
    EXPECT_FALSE(settings(tag("IncomingConnections", "0") + tag("InPort", "80")).port);
    EXPECT_FALSE(settings(tag("IncomingConnections", "0") + tag("InPort", "65536")).port);
    EXPECT_FALSE(settings(tag("InPort", "4000")).port);
    // Slot counts outside the range are ignored, not moved to the nearest limit.
    EXPECT_FALSE(settings(tag("Slots", "0")).uploadSlots);
    EXPECT_FALSE(settings(tag("Slots", "21")).uploadSlots);
    // Here the number is adjusted instead: 0 and 150 both become 100. A trailing blank is
    // accepted, unlike in LP::integer, while a negative or fractional number gives nothing.
    const struct {
        const char *text;
        std::optional<qint64> files;
    } counts[] = {{"0", 100}, {"150", 100}, {"-1", std::nullopt}, {"5 ", 5}, {"2.5", std::nullopt}};
    for (const auto &s : counts)
        EXPECT_EQ(settings(tag("DownloadSlots", QLatin1String(s.text))).filesAtOnce, s.files) << s.text;
    // Trailing slashes are removed, except that the root folder keeps its only one. A path
    // starting with a tilde is not absolute and is dropped.
    EXPECT_EQ(settings(tag("DownloadDirectory", "/d///")).downloadDirectory, QStringLiteral("/d"));
    EXPECT_EQ(settings(tag("DownloadDirectory", "/")).downloadDirectory, QStringLiteral("/"));
    EXPECT_FALSE(settings(tag("DownloadDirectory", "~/d")).downloadDirectory);
    EXPECT_FALSE(settings(QStringLiteral("<InPort>4000</InPort><IncomingConnections>0</IncomingConnections>")).port);
}

TEST(LegacyProfileSettings, SharesAndNickname)
{
    // Covers three folders: one with a name of its own, one named after its last path component,
    // music, and a relative one that is skipped. The trailing slash of the first path is removed.
    const QString text = QStringLiteral(
        "<Nick type=\"string\">a&amp;b</Nick><Share>"
        "<Directory Virtual=\"Films &amp; more\">/srv/films/</Directory>"
        "<Directory>/srv/music</Directory><Directory Virtual=\"x\">relative/path</Directory></Share>");
    const std::vector<LP::SharedFolder> expected{{QStringLiteral("Films & more"), QStringLiteral("/srv/films")},
                                                 {QStringLiteral("music"), QStringLiteral("/srv/music")}};
    EXPECT_EQ(LP::sharesFrom(text), expected);
    // The nickname comes back as it stands in the file, reference included, while the Virtual name
    // above is decoded.
    EXPECT_EQ(LP::nicknameFrom(text), QStringLiteral("a&amp;b"));
    // Without the closing Share tag no folder is taken, not even the complete one before the
    // break.
    EXPECT_TRUE(LP::sharesFrom(QStringLiteral("<Share><Directory>/a</Directory>")).empty());

    QTemporaryDir dir;
    // A single byte that is not UTF-8 makes both readers return empty results for the file. They
    // do not throw, unlike the favourites and queue readers.
    write(dir.path(), QStringLiteral("DCPlusPlus.xml"), QByteArray("<Share><Directory>/a\xff</Directory></Share>"));
    EXPECT_TRUE(LP::readShares(dir.path()).empty()); // not UTF-8
    EXPECT_EQ(LP::readConnection(dir.path()), LP::Connection{});
}

TEST(LegacyProfileFavourites, HubsUsersPasswordsAndReasons)
{
    QTemporaryDir dir;
    // Each entry aims at one rule: the second repeats an address, the third has none that parses,
    // the fourth has a nickname its encoding cannot hold, and the last is already present. That
    // leaves the first, second and fifth as hubs. Of the three users, the one without a CID is
    // left out.
    const QString path = write(dir.path(), QStringLiteral("Favorites.xml"), R"(<?xml version="1.0" encoding="utf-8"?>
<Favorites><Hubs><Group Name="g"/>
<Hub Name="One" Server="adc://127.0.0.1:4111" Nick="bob_work" Password="p1" Connect="1" SearchInterval="1000" Group="g"/>
<Hub Server="adc://127.0.0.1:4111" Password="p2" SearchInterval="+30"/>
<Hub Server="not an address" Password="x"/>
<Hub Server="dchub://127.0.0.1:4112" Nick="Жора" Encoding="CP-1252"/>
<Hub Server="adcs://127.0.0.1:4113" Nick="Жора" Encoding="windows-1251" Connect="yes"/>
<Hub Server="dchub://127.0.0.1:4114" Nick="Bob"/>
</Hubs><Users>
<User Nick="peer one" CID="ABC" URL="adc://127.0.0.1:4111" GrantSlot="1"/>
<User Nick="nocid"/>
<User Nick="x" CID="C" URL="adc://"/>
</Users></Favorites>)");
    // The slash at the end matters: the callback gets the address in its normalised form, although
    // the file writes it without one.
    const QString present = QStringLiteral("dchub://127.0.0.1:4114/");
    // The first name is the new nickname and the second the old one. Replacing bob inside bob_work
    // gives alice_work, and a hub without a nickname simply gets alice.
    const auto plan = LP::readFavourites(path, QStringLiteral("alice"), QStringLiteral("bob"),
                                         [&](const QString &a) { return a == present; });
    ASSERT_EQ(plan.hubs.size(), 3u);
    EXPECT_EQ(plan.hubs[0].nickname, QStringLiteral("alice_work"));
    // Marked to connect at launch, but on this computer: that is not taken over.
    EXPECT_FALSE(plan.hubs[0].autoConnect);
    // Only the first hub is counted. The fifth is on this computer too, but its value yes is not
    // read as a mark to connect.
    EXPECT_EQ(plan.localNotAutomatic, 1);
    // The interval of 1000 is cut to the upper limit of 600, while +30 on the next hub is within
    // range and kept.
    EXPECT_EQ(plan.hubs[0].searchInterval, 600);
    EXPECT_EQ(plan.hubs[0].group, QStringLiteral("g"));
    EXPECT_EQ(plan.hubs[1].nickname, QStringLiteral("alice"));
    EXPECT_EQ(plan.hubs[1].searchInterval, 30);
    EXPECT_EQ(plan.hubs[2].encoding, QStringLiteral("windows1251")); // ADC checks in UTF-8
    EXPECT_FALSE(plan.hubs[2].autoConnect);
    ASSERT_EQ(plan.present.size(), 1u);
    EXPECT_EQ(plan.hubsAlreadyHere, 1);
    EXPECT_EQ(plan.renamed, 1);
    EXPECT_EQ(plan.passwords, 2); // the unparsed hub's password is not counted
    // Both entries for this address have a password and both are counted, but the map holds one
    // per address and the first stays.
    EXPECT_EQ(plan.hubPasswords.at(plan.hubs[0].address), QStringLiteral("p1"));
    EXPECT_EQ(plan.left.at(LP::Left::address), 1);
    EXPECT_EQ(plan.left.at(LP::Left::nickname), 2); // Cyrillic in CP-1252, user without CID
    ASSERT_EQ(plan.people.size(), 2u);
    EXPECT_EQ(plan.people[0], (LP::Person{"peer one", "ABC", "adc://127.0.0.1:4111/", true}));
    // An address that does not parse costs this person only the hub: the entry itself is kept with
    // an empty address.
    EXPECT_TRUE(plan.people[1].hubAddress.isEmpty());
}

// Refusal is an exception here, and its kind separates a file that cannot be read from a sound one
// that holds something else.
TEST(LegacyProfileFavourites, DocumentTypesBrokenFilesAndForeignFilesAreRefused)
{
    // The first body has a document type, which is refused as a whole. The second breaks off after
    // a complete hub, and that hub does not save it. The third is well formed but has no element
    // the reader knows.
    QTemporaryDir dir;
    const struct {
        QByteArray body;
        LP::Trouble::Kind kind;
    } cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE f [<!ENTITY e \"x\">]><Favorites><Hub Server=\"&e;\"/></Favorites>",
         LP::Trouble::Kind::unreadable},
        {"<Favorites><Hub Server=\"adc://127.0.0.1:1\"/><Hub", LP::Trouble::Kind::unreadable},
        {"<Other><Thing/></Other>", LP::Trouble::Kind::notThisKind},
    };
    for (const auto &c : cases) {
        const QString path = write(dir.path(), QStringLiteral("Favorites.xml"), c.body);
        try {
            LP::readFavourites(path, QStringLiteral("me"), QString(), [](const QString &) { return false; });
            // Reached only if nothing was thrown. Without it, a body that was accepted would pass
            // unnoticed.
            ADD_FAILURE() << c.body.toStdString();
        } catch (const LP::Trouble &t) {
            EXPECT_EQ(t.kind(), c.kind) << c.body.toStdString();
        }
    }
    // The root element may have another name: a group alone is enough to recognise the file, even
    // with no hub in it.
    EXPECT_NO_THROW(LP::readFavourites(write(dir.path(), QStringLiteral("G.xml"), "<F><Group Name=\"a\"/></F>"),
                                       QString(), QString(), [](const QString &) { return false; }));
}

// An empty result means the target is refused. Other faults are repaired component by component,
// so the cleaned path may differ from the written one.
TEST(LegacyProfileQueue, TargetsAreCleanedAndUnsafeOnesRefused)
{
    // Produces a name whose UTF-8 bytes were taken for Latin-1 characters, to check that the
    // reader turns it back.
    const QString mangled = QString::fromLatin1(QStringLiteral("Фильм").toUtf8()); // UTF-8 read as Latin-1
    // A control character becomes an underscore in an absolute path but spoils a relative one. In
    // the hidden example the folder keeps its dot, while the file name loses both of its leading
    // dots; a name of dots alone becomes an underscore. Components of one or two dots refuse the
    // whole target, even with blanks around them, since resolving them could lead to another
    // folder.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {"/home/u/a.txt", "/home/u/a.txt"},
        {"relative/dir/a.txt", ""},
        {"a\x01.txt", ""},
        {QStringLiteral("dir/a") + QChar(u'\0') + QStringLiteral("b"), ""},
        {QStringLiteral("/home/u/a") + QChar(u'\0') + QStringLiteral("b"), "/home/u/a_b"},
        {"/home/u/ .hidden/ ..name ", "/home/u/.hidden/name"},
        {"/home/u/" + mangled + "/x", "/home/u/Фильм/x"},
        {"/home/u/" + QString(300, QLatin1Char('a')) + " /b", "/home/u/" + QString(255, QLatin1Char('a')) + "/b"},
        {"/home/u/a/...", "/home/u/a/_"},
        {"/home/u/Downloads/../.config/autostart/x.desktop", ""},
        {"/home/u/./x", ""},
        {"/home/u/ .. /x", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LP::localTarget(c.in), c.out) << c.in.toStdString();
}

// The check compares whole path components and expects a target that is already clean. It does not
// resolve dots or double slashes but answers false.
TEST(LegacyProfilePlaces, TargetsMustLieBelowADownloadFolder)
{
    // One root ends in a slash and the other does not, to show that both forms work alike.
    const QStringList roots{QStringLiteral("/home/u/Downloads/DC++"), QStringLiteral("/srv/dl/")};
    const struct {
        const char *target;
        bool below;
    } cases[] = {
        {"/home/u/Downloads/DC++/a.mkv", true},
        {"/home/u/Downloads/DC++/sub/a.mkv", true},
        {"/srv/dl/a", true},
        {"/home/u/Downloads/DC++", false},          // the folder itself is no file in it
        {"/home/u/Downloads/DC++x/a.mkv", false},   // a neighbour sharing the prefix
        {"/home/u/.config/autostart/evil.desktop", false},
        {"/home/u/.local/bin/ls", false},
        {"/home/u/Downloads/DC++/../../.bashrc", false},
        {"/home/u/Downloads/DC++//a", false},       // needs cleaning: not as the client wrote it
        {"relative/a", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LP::isBelow(QString::fromUtf8(c.target), roots), c.below) << c.target;
    // With no download folders nothing lies below one, so every target counts as outside. The root
    // folder as an entry has the opposite effect.
    EXPECT_FALSE(LP::isBelow(QStringLiteral("/a/b"), {}));
    EXPECT_TRUE(LP::isBelow(QStringLiteral("/a/b"), {QStringLiteral("/")}));
}

// The home folder and its parents expose it, folders inside it do not. The row for /home/user
// guards against a bare prefix comparison, since it begins with the same letters as /home/u.
TEST(LegacyProfilePlaces, SharingTheHomeFolderOrAboveIsNoticed)
{
    const QString home = QStringLiteral("/home/u");
    const struct {
        const char *folder;
        bool exposes;
    } cases[] = {
        {"/home/u", true}, {"/home/u/", true}, {"/home", true},  {"/", true},
        {"/home/u/Music", false}, {"/home/user", false}, {"/srv", false}, {"relative", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LP::exposesHome(QString::fromUtf8(c.folder), home), c.exposes) << c.folder;
}

// The same address can be written in many ways, and all have to give one answer. The spellings
// with 0x7f000001, 2130706433, 0177 and 127.1 all mean 127.0.0.1.
TEST(LegacyProfilePlaces, LocalAndPrivateHostsInEverySpelling)
{
    const struct {
        const char *host;
        bool local;
    } cases[] = {
        {"127.0.0.1", true},       {"127.1", true},          {"0x7f000001", true},    {"2130706433", true},
        {"0177.0.0.1", true},      {"10.1.2.3", true},       {"172.20.0.1", true},    {"192.168.1.1", true},
        {"169.254.1.1", true},     {"100.64.0.1", true},     {"0.0.0.0", true},       {"224.0.0.1", true},
        {"255.255.255.255", true}, {"localhost", true},      {"LOCALHOST.", true},    {"nas", true},
        {"printer.local", true},   {"box.lan", true},        {"x.home.arpa", true},   {"[::1]", true},
        {"fe80::1", true},         {"fd00::1", true},        {"::ffff:10.0.0.1", true}, {"", true},
        {"hub.example.org", false}, {"8.8.8.8", false},      {"172.32.0.1", false},   {"2001:db8::1", false},
        {"::ffff:8.8.4.4", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LP::isPrivateHost(QString::fromUtf8(c.host)), c.local) << c.host;
}

// Makes one queue entry with valid details. The target is inserted without escaping, so a test can
// pass a raw reference, and extra attributes come after the standard ones, which lets f.bin add a
// second Size of 0 and be left out.
QByteArray download(const QString &target, const QString &extra = {}, const QString &sources = {})
{
    return QStringLiteral("<Download Target=\"%1\" Size=\"100\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\" %2>%3</Download>\n")
        .arg(target, extra, sources)
        .toUtf8();
}

TEST(LegacyProfileQueue, FilesReasonsAndSources)
{
    const QString cid = QStringLiteral("WUJGV7MFH3WDNWC5HW4PMMZK5FWNPOXQHVDQE5Y");
    // Eight entries, of which a, b, c and the one with a zero byte are taken. The other four each
    // end under a different reason, so a wrong rule shows up in its own counter.
    const QByteArray body =
        "<?xml version=\"1.0\"?>\n<Downloads Version=\"2.4.2\">\n" + download("/d/a.bin", "Priority=\"0\"") +
        download("/d/b.bin", {}, "<Source CID=\"" + cid + "\" Hub=\"adc://127.0.0.1:4111\"/><Source CID=\"bad\"/>") +
        download("/d/c.bin", {}, "<Source CID=\"" + cid + "\"/>") + download("/d/d.bin", {}, "<Source CID=\"bad\"/>") +
        download("rel/e.bin") + download("/d/f.bin", "Size=\"0\"") + download("/d/taken.bin") +
        download("/d/&#0;x.bin") + "</Downloads>\n";
    std::vector<LP::QueuedFile> files;
    const QHash<QString, QString> names{{cid, QStringLiteral("ncpeer")}};
    // The chunk size is far larger than the body, so this run reads it in one piece. Accepted
    // files go to the last callback one by one, while the returned plan holds only the totals.
    const auto plan = LP::queueFrom(
        body, names, {}, [](const QString &p) { return p == QLatin1String("/d/taken.bin"); }, 4'194'304,
        [&](const LP::QueuedFile &f) { files.push_back(f); });
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].priority, QueuePriority::paused);
    EXPECT_TRUE(files[0].sources.empty());
    // The source with the malformed CID is dropped, but the file stays because it still has a good
    // one.
    ASSERT_EQ(files[1].sources.size(), 1u);
    EXPECT_EQ(files[1].sources[0].hubAddress, QStringLiteral("adc://127.0.0.1:4111/"));
    EXPECT_EQ(files[1].sources[0].nickname, QStringLiteral("ncpeer"));
    EXPECT_EQ(files[3].fileName, QStringLiteral("_x.bin")); // a zero byte in an absolute name
    EXPECT_EQ(plan.files, 4);
    // These are a.bin and the renamed file, which list no source at all. Entry d.bin had one that
    // was unusable and is counted as left out instead.
    EXPECT_EQ(plan.withoutSources, 2);
    EXPECT_EQ(plan.awaited, 1); // c.bin: a known name without any hub
    EXPECT_EQ(plan.left.at(LP::Left::unnamedPerson), 1);
    EXPECT_EQ(plan.left.at(LP::Left::place), 1);
    EXPECT_EQ(plan.left.at(LP::Left::fileDetails), 1);
    EXPECT_EQ(plan.left.at(LP::Left::alreadyHere), 1);

    // A CID nobody named stays as its key, waiting for its person.
    std::vector<LP::QueuedFile> unnamed;
    const auto awaited = LP::queueFrom(
        "<Downloads>" + download("/d/x.bin", {}, "<Source CID=\"" + cid + "\" Hub=\"[dchub://h:411,other]\"/>") +
            "</Downloads>",
        {}, {}, [](const QString &) { return false; }, 64, [&](const LP::QueuedFile &f) { unnamed.push_back(f); });
    ASSERT_EQ(unnamed.size(), 1u);
    // The key joins the CID with the first hub of the bracketed list, so the person can be matched
    // later by both.
    EXPECT_EQ(unnamed[0].sources[0].nickname, QStringLiteral("CID:") + cid + QStringLiteral("@dchub://h:411"));
    EXPECT_EQ(awaited.awaitedByCID, 1);
}

// Splitting the work must not be visible outside: neither the set of files nor their order may
// depend on the chunk size.
TEST(LegacyProfileQueue, ChunksGiveTheSameFilesInOrderAndBrokenFilesFail)
{
    QByteArray body = "<Downloads>\n";
    for (int i = 0; i < 300; ++i)
        body += download(QStringLiteral("/d/f%1.bin").arg(i));
    body += "</Downloads>\n";
    const auto collect = [&](qsizetype chunk) {
        std::vector<QString> names;
        LP::queueFrom(body, {}, {}, [](const QString &) { return false; }, chunk,
                      [&](const LP::QueuedFile &f) { names.push_back(f.fileName); });
        return names;
    };
    // The undivided result is the reference, and its size is checked first. Two equally empty
    // lists would otherwise count as equal.
    const auto whole = collect(4'194'304);
    ASSERT_EQ(whole.size(), 300u);
    EXPECT_EQ(collect(1000), whole);
    for (const qsizetype bound : LP::ranges(body, 1000)) {
        // The first and last bounds are the ends of the body. Each one between must fall on the
        // start of an entry, or an entry would be cut in two. The blank after the tag name keeps
        // the enclosing Downloads tag from matching.
        if (bound != 0 && bound != body.size()) {
            EXPECT_TRUE(body.mid(bound).startsWith("<Download ")) << bound;
        }
    }

    // A missing end tag or an empty body is unreadable. A complete list without entries is
    // readable but does not count as a queue, so it gets the other kind.
    const struct {
        QByteArray body;
        LP::Trouble::Kind kind;
    } broken[] = {
        {"<Downloads>" + download("/d/a"), LP::Trouble::Kind::unreadable},
        {"<Downloads><Download Target=\"/d/a\" Size=\"1\">", LP::Trouble::Kind::unreadable},
        {"", LP::Trouble::Kind::unreadable},
        {"<Downloads/>", LP::Trouble::Kind::notThisKind},
        {"<Downloads></Downloads>", LP::Trouble::Kind::notThisKind},
    };
    for (const auto &b : broken) {
        try {
            LP::queueFrom(b.body, {}, {}, [](const QString &) { return false; }, 64, [](const LP::QueuedFile &) {});
            ADD_FAILURE() << b.body.toStdString();
        } catch (const LP::Trouble &t) {
            EXPECT_EQ(t.kind(), b.kind) << b.body.toStdString();
        }
    }
}

TEST(LegacyProfileBegun, SegmentsAreClippedAndKeyedByTheCleanedTarget)
{
    QTemporaryDir dir;
    // The input mixes line endings and has a segment before any entry, which belongs to nothing
    // and is skipped. Entry b has no temporary file and c a relative target, so neither is
    // returned. Entry c is also never closed, yet e after it must be read on its own.
    const QString path = write(dir.path(), QStringLiteral("Queue.xml"),
                               "<Downloads>\r\n"
                               "<Segment Start=\"0\" Size=\"5\"/>\r\n"
                               "<Download Target=\"/d/a.bin\" Size=\"100\" TTH=\"T\" TempTarget=\"/t/a&amp;.dctmp\">\r\n"
                               "<Segment Start=\"0\" Size=\"10\"/>\r\n<Segment Start=\"90\" Size=\"50\"/>\r\n"
                               "<Segment Start=\"100\" Size=\"5\"/>\r\n<Segment Start=\"9223372036854775800\" Size=\"100\"/>\r\n"
                               "</Download>\n"
                               "<Download Target=\"/d/b.bin\" Size=\"100\" TTH=\"T\">\n<Segment Start=\"0\" Size=\"10\"/>\n</Download>\n"
                               "<Download Target=\"rel/c.bin\" Size=\"100\" TTH=\"T\" TempTarget=\"/t/c\">\n<Segment Start=\"0\" Size=\"10\"/>\n"
                               "<Download Target=\"/d/e.bin\" Size=\"100\" TTH=\"T\" TempTarget=\"/t/e\">\n<Segment Start=\"0\" Size=\"7\"/>");
    const auto begun = LP::readBegun(path, 16);
    ASSERT_EQ(begun.size(), 2u);
    const auto &a = begun.at(QStringLiteral("/d/a.bin"));
    EXPECT_EQ(a.temporary, QStringLiteral("/t/a&.dctmp"));
    // Ranges run from the start up to, but not including, the end. The segment at 90 with 50 bytes
    // would reach 140 and is clipped to the file size of 100. The one at 100 is empty after
    // clipping, and the last start plus its size would pass the 64-bit limit; both are dropped.
    EXPECT_EQ(a.ranges, (std::vector<LP::ByteRange>{{0, 10}, {90, 100}}));
    EXPECT_EQ(begun.at(QStringLiteral("/d/e.bin")).bytes(), 7); // last line without a line feed
    // A missing file is an error for the caller to handle, not an empty result that would look
    // like no begun downloads.
    EXPECT_THROW(LP::readBegun(dir.path() + QStringLiteral("/missing.xml"), 16), std::exception);
}

TEST(LegacyProfilePlan, LeaveAndTake)
{
    LP::Plan a;
    a.leave(LP::Left::place, 1);
    a.leave(LP::Left::place, 1);
    EXPECT_EQ(a.left.at(LP::Left::place), 2);
    // A reason gets an entry only once something is left for it, so reading an unused one with
    // at() would throw.
    EXPECT_FALSE(a.left.contains(LP::Left::address));
    LP::Plan b;
    b.files = 2;
    b.passwords = 5;
    b.resumed = 1;
    b.leave(LP::Left::place, 3);
    // Merging adds the file count and the reasons, here 2 and 3 for the place. Passwords and
    // resumed files are not carried over, so a caller that needs those totals must keep them
    // itself.
    a.take(b);
    EXPECT_EQ(a.files, 2);
    EXPECT_EQ(a.passwords, 0);
    EXPECT_EQ(a.resumed, 0);
    EXPECT_EQ(a.left.at(LP::Left::place), 5);
}

}
