// The share's value types and pure rules: client ids, catalog sums, file-list entries, JSON
// forms, media summary texts and cleaning, the skip list, and the store's catalog lookups.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareCatalog.h"
#include "BrindleApp/share/ShareIndexError.h"
#include "BrindleApp/share/ShareSkipList.h"
#include "BrindleApp/share/ShareStore.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const QString kTth = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

ShareIndex::Entry entry(const QString &path, const QString &tth = kTth, qint64 size = 10)
{
    return ShareIndex::Entry{path, {size, 1, 2, 3, 4}, tth, std::nullopt};
}

ShareIndex folder(const QString &root, std::initializer_list<ShareIndex::Entry> entries)
{
    ShareIndex f;
    f.name = root.mid(root.lastIndexOf(QLatin1Char('/')) + 1);
    f.rootPath = root;
    for (const auto &e : entries)
        f.entries.insert(e.path, e);
    return f;
}
}

TEST(ShareCatalog, RandomClientIds)
{
    for (int i = 0; i < 50; ++i) {
        const auto cid = ShareCatalog::randomCID();
        ASSERT_TRUE(cid.has_value());
        ASSERT_EQ(cid->size(), 39);
        EXPECT_TRUE(QStringLiteral("AIQY").contains(cid->back())) << cid->toStdString();
        const auto bytes = TigerBase32::decode(*cid);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_NE(*bytes, QByteArray(24, '\0'));
    }
    EXPECT_NE(ShareCatalog::randomCID(), ShareCatalog::randomCID());
}

TEST(ShareCatalog, SumsAndFolderLookup)
{
    ShareCatalog c;
    EXPECT_EQ(c.fileCount(), 0);
    EXPECT_EQ(c.totalBytes(), 0);
    ShareIndex first = folder(QStringLiteral("/a"), {entry(QStringLiteral("x"), kTth, 5), entry(QStringLiteral("y"), kTth, 6)});
    ShareIndex second = folder(QStringLiteral("/a"), {entry(QStringLiteral("z"), kTth, qint64(1) << 40)});
    second.name = QStringLiteral("second");
    c.folders = {first, second};
    EXPECT_EQ(c.fileCount(), 3);
    EXPECT_EQ(c.totalBytes(), 11 + (qint64(1) << 40));
    ASSERT_NE(c.folder(QStringLiteral("/a")), nullptr);
    EXPECT_EQ(c.folder(QStringLiteral("/a"))->name, QStringLiteral("a"));
    EXPECT_EQ(c.folder(QStringLiteral("/b")), nullptr);
}

TEST(ShareIndex, ListEntriesAndJson)
{
    ShareIndex f = folder(QStringLiteral("/m"), {entry(QStringLiteral("a//b/c.txt"))});
    ShareIndex::Entry withMedia = entry(QStringLiteral("v.mkv"));
    withMedia.media = MediaSummary::raw(5000000, QStringLiteral("640x480"), 1, QStringLiteral("avc1"), {});
    f.entries.insert(withMedia.path, withMedia);
    const auto list = f.listEntries();
    ASSERT_EQ(list.size(), 2u);
    for (const auto &e : list) {
        if (e.components.size() == 3)
            EXPECT_EQ(e.components, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c.txt")}));
        else
            EXPECT_EQ(e.media->resolution, QStringLiteral("640x480"));
    }
    const QJsonObject plain = ShareIndex::toJson(entry(QStringLiteral("p")));
    EXPECT_FALSE(plain.contains(QStringLiteral("media")));
    EXPECT_EQ(ShareIndex::entryFromJson(plain), entry(QStringLiteral("p")));
    EXPECT_EQ(ShareIndex::fromJson(f.toJson()), f);
    QJsonObject lacking = ShareIndex::toJson(withMedia);
    QJsonObject media = lacking.value(QStringLiteral("media")).toObject();
    media.remove(QStringLiteral("audio"));
    lacking.insert(QStringLiteral("media"), media);
    EXPECT_FALSE(ShareIndex::entryFromJson(lacking).has_value());
}

TEST(ShareIndexError, Texts)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    EXPECT_EQ(ShareIndexError::incompatible(7).errorDescription(),
              QStringLiteral("Индекс раздачи версии 7 не поддерживается; папки будут проиндексированы заново."));
    EXPECT_EQ(ShareIndexError::incompatible(7), ShareIndexError::incompatible(7));
    EXPECT_FALSE(ShareIndexError::incompatible(7) == ShareIndexError::incompatible(8));
}

TEST(MediaSummary, Cleaning)
{
    EXPECT_EQ(MediaSummary::resolutionText(QStringLiteral("640x480")), QStringLiteral("640x480"));
    EXPECT_EQ(MediaSummary::resolutionText(QStringLiteral("0640x0480")), QStringLiteral("640x480"));
    for (const char *bad : {"640X480", "640x", "0x480", "1234567x1", "64 0x480", "1x2x3", ""})
        EXPECT_EQ(MediaSummary::resolutionText(QString::fromLatin1(bad)), QString()) << bad;
    EXPECT_EQ(MediaSummary::text(QStringLiteral("a\tb\nc\u007Fd\u0085e\u2028f\u2029g")), QStringLiteral("abcdefg"));
    EXPECT_EQ(MediaSummary::text(QString(100, QLatin1Char('x'))), QString(64, QLatin1Char('x')));
    const struct {
        qint64 seconds, bitrate, wantSeconds, wantBitrate;
    } bounds[] = {{-1, 1000001, 0, 0}, {2592001, -1, 0, 0}, {2592000, 1000000, 2592000, 1000000}};
    for (const auto &b : bounds) {
        const MediaSummary m = MediaSummary::make(b.seconds, {}, b.bitrate, {}, {});
        EXPECT_EQ(m.seconds, b.wantSeconds);
        EXPECT_EQ(m.bitrate, b.wantBitrate);
    }
}

TEST(MediaSummary, Texts)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const struct {
        qint64 seconds;
        const char *text;
    } lengths[] = {{0, ""}, {59, "0:59"}, {754, "12:34"}, {3599, "59:59"}, {3600, "1:00:00"}, {90000, "25:00:00"}};
    for (const auto &l : lengths)
        EXPECT_EQ(MediaSummary::raw(l.seconds, {}, 0, {}, {}).length(), QString::fromLatin1(l.text));
    EXPECT_EQ(MediaSummary::raw(5025, QStringLiteral("1920x1080"), 4800, {}, {}).summary(),
              QStringLiteral("1920x1080 \u00B7 1:23:45 \u00B7 4800 кбит/с"));
    EXPECT_EQ(MediaSummary::raw(0, {}, 320, {}, {}).summary(), QStringLiteral("320 кбит/с"));
    EXPECT_EQ(MediaSummary::empty().summary(), QString());
    EXPECT_EQ(MediaSummary::raw(59, {}, 0, {}, {}).details(), QStringLiteral("Длительность: 0:59"));
    EXPECT_EQ(MediaSummary::fromJson(QJsonObject{{QStringLiteral("seconds"), 5000000}, {QStringLiteral("resolution"), QString()},
                                                 {QStringLiteral("bitrate"), 0}, {QStringLiteral("video"), QString()},
                                                 {QStringLiteral("audio"), QString()}})->seconds,
              5000000);
}

TEST(ShareSkipList, ParsingAndNormalising)
{
    EXPECT_EQ(ShareSkipList::parse(QStringLiteral("*.tmp, ~*\n*.TMP")).patterns(),
              (QStringList{QStringLiteral("*.tmp"), QStringLiteral("~*")}));
    QStringList many;
    for (int i = 0; i < 250; ++i)
        many << QStringLiteral("p%1").arg(i);
    many.prepend(QString(129, QLatin1Char('x')));
    const ShareSkipList list(many);
    EXPECT_EQ(list.patterns().size(), 200);
    EXPECT_EQ(list.patterns().first(), QStringLiteral("p0"));
    EXPECT_EQ(ShareSkipList::fromJson(list.toJson()), list);
}

TEST(ShareSkipList, Matching)
{
    const struct {
        const char *pattern;
        const char *path;
        bool skipped;
    } cases[] = {
        {"*.tmp", "docs/A.TMP", true}, {"docs/*", "docs/a/b.txt", true}, {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},   {"a*b*c", "axxbyyc", true},       {"docs", "docs/a.txt", false},
        {"*", "anything", true},      {"caf\u00E9", "cafe\u0301", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShareSkipList({QString::fromUtf8(c.pattern)}).skips(QString::fromUtf8(c.path)), c.skipped)
            << c.pattern << " " << c.path;
    EXPECT_FALSE(ShareSkipList().skips(QStringLiteral("a")));
}

TEST(ShareStoreFolders, LoadingTheStoredList)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    const QByteArray bad = R"([{"name": "A", "path": "/a"}, {"name": "B", "path": 5}])";
    defaults.set(QStringLiteral("share.folders.v2"), bad);
    EXPECT_TRUE(ShareStore::loadFolders(defaults).isEmpty());
    EXPECT_EQ(defaults.data(QStringLiteral("share.folders.v2")), bad);

    defaults.set(QStringLiteral("share.folders.v2"),
                 QByteArray(R"([{"name": "A", "path": "/a"}, {"name": "", "path": "/e"}, {"name": "R", "path": "rel"},
                               {"name": "A2", "path": "/a"}, {"name": "S", "path": "/a/", "only": ["x"]}])"));
    const auto folders = ShareStore::loadFolders(defaults);
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[0], (ShareStore::Folder{QStringLiteral("A"), QStringLiteral("/a"), std::nullopt}));
    EXPECT_EQ(folders[1].only, QStringList{QStringLiteral("x")});

    defaults.remove(QStringLiteral("share.folders.v2"));
    defaults.set(QStringLiteral("share.root.v1"), QStringLiteral("relative"));
    EXPECT_TRUE(ShareStore::loadFolders(defaults).isEmpty());
    EXPECT_TRUE(defaults.contains(QStringLiteral("share.root.v1")));
    defaults.set(QStringLiteral("share.root.v1"), QStringLiteral("/home/u/Shared"));
    const auto carried = ShareStore::loadFolders(defaults);
    ASSERT_EQ(carried.size(), 1);
    EXPECT_EQ(carried[0].name, QStringLiteral("Shared"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("share.root.v1")));
    EXPECT_EQ(ShareStore::loadFolders(defaults), carried);
}

TEST(ShareStoreFolders, PublishedNames)
{
    EXPECT_EQ(ShareStore::validated(QStringLiteral("  Music\n")).value(), QStringLiteral("Music"));
    EXPECT_EQ(ShareStore::validated(QStringLiteral("...")).value(), QStringLiteral("..."));
    EXPECT_TRUE(ShareStore::validated(QString(64, QChar(0x0416))).ok());
    for (const QString &bad : {QStringLiteral("."), QStringLiteral(".."), QStringLiteral(""), QStringLiteral("   "),
                               QString(65, QChar(0x0416)), QStringLiteral("a/b"), QStringLiteral("a\\b"),
                               QStringLiteral("a\tb"), QStringLiteral("a\u200Eb")})
        EXPECT_EQ(ShareStore::validated(bad).error(), ShareFolderError::of(ShareFolderError::Kind::invalidName));
}

TEST(ShareStoreLookups, NamedSkippedAndByTTH)
{
    const QString other = QStringLiteral("ZZZNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
    ShareCatalog c;
    c.cid = QStringLiteral("CID");
    c.folders = {folder(QStringLiteral("/one"), {entry(QStringLiteral("sub/X.TMP")), entry(QStringLiteral("b"), other)}),
                 folder(QStringLiteral("/gone"), {entry(QStringLiteral("g"))}),
                 folder(QStringLiteral("/two"), {entry(QStringLiteral("same"))})};
    const ShareCatalog published = ShareStore::named(
        c, {{QStringLiteral("Two"), QStringLiteral("/two"), std::nullopt}, {QStringLiteral("One"), QStringLiteral("/one"), std::nullopt},
            {QStringLiteral("Absent"), QStringLiteral("/absent"), std::nullopt}});
    ASSERT_EQ(published.folders.size(), 2);
    EXPECT_EQ(published.folders[0].name, QStringLiteral("One"));
    EXPECT_EQ(published.folders[1].name, QStringLiteral("Two"));

    const auto skipped = ShareStore::skippedKeys(published, ShareSkipList({QStringLiteral("*.tmp")}));
    EXPECT_EQ(skipped, QSet<QString>{ShareStore::entryKey(QStringLiteral("/one"), QStringLiteral("sub/X.TMP"))});
    EXPECT_TRUE(ShareStore::skippedKeys(published, ShareSkipList()).isEmpty());
    EXPECT_TRUE(ShareStore::skippedKeys(std::nullopt, ShareSkipList({QStringLiteral("*")})).isEmpty());
    EXPECT_TRUE(ShareStore::skippedKeys(published, ShareSkipList({QStringLiteral("sub")})).isEmpty());
    EXPECT_EQ(ShareStore::skippedKeys(published, ShareSkipList({QStringLiteral("sub/*")})).size(), 1);

    // The same TTH in two folders: the earlier folder serves it until its entry is hidden.
    auto table = ShareStore::lookup(published, {});
    EXPECT_EQ(table.value(kTth).folder, 0);
    EXPECT_EQ(table.size(), 2);
    table = ShareStore::lookup(published, skipped);
    EXPECT_EQ(table.value(kTth).folder, 1);
    EXPECT_EQ(table.value(kTth).entry.path, QStringLiteral("same"));
    EXPECT_TRUE(ShareStore::lookup(std::nullopt, {}).isEmpty());
}

TEST(ShareStoreLookups, UnreadableNotice)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QString reason = ShareIndexError::corrupt().errorDescription();
    EXPECT_EQ(ShareStore::unreadable(reason, std::nullopt),
              QStringLiteral("Индекс раздачи не прочитан: ") + reason + QStringLiteral(" Папки будут проиндексированы заново."));
    EXPECT_TRUE(ShareStore::unreadable(reason, QStringLiteral("index-unreadable-1.bin"))
                    .endsWith(QStringLiteral(" Прежний индекс сохранён рядом как «index-unreadable-1.bin».")));
}
