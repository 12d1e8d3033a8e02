// Received lists on disk: file names, origin records, the damaged folder and the folder choice.
#include "BrindleApp/filelists/ReceivedFileLists.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QByteArray goodList =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/\" Generator=\"test\">"
    "<Directory Name=\"Music\"><File Name=\"a.mp3\" Size=\"10\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/></Directory>"
    "</FileListing>";

// Base is a subfolder, so this well-formed list does not describe the peer's whole share.
const QByteArray partialList =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/Music/\" Generator=\"test\">"
    "<File Name=\"a.mp3\" Size=\"10\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/>"
    "</FileListing>";

// Base is the root here, but one folder's contents are marked as left out; that alone must make
// the list fail as a complete one.
const QByteArray incompleteList =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
    "<FileListing Version=\"1\" Base=\"/\" Generator=\"test\">"
    "<Directory Name=\"Music\" Incomplete=\"1\"/></FileListing>";

RemoteFileListSource hubSource(const QString &nickname)
{
    return RemoteFileListSource{QUuid::createUuid(), QStringLiteral("dchub://127.0.0.1:4111"), nickname};
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty data also
// proves that the file exists.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper, not the test that called it. The
// data reaches the disk when `f` is destroyed on return, so callers may read the file straight
// afterwards.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Separators and control characters each become one underscore, as does a leading dot; for ".."
// only the first dot changes, giving "_." plus the suffix. An empty nickname still yields a usable
// name.
TEST(ReceivedFileLists, FileNamesAreSafeAndBounded)
{
    // This letter takes two bytes in UTF-8, which shows that the limit counts bytes: 100 letters
    // make 200 bytes. With "x" in front, 99 letters make 199 bytes, and a hundredth would reach
    // 201, so the cut falls between letters and never inside one.
    const QString two = QStringLiteral("ж");
    struct Case {
        QString nickname;
        QString expected;
    } cases[] = {
        {QStringLiteral("///"), QStringLiteral("___.xml.bz2")},
        {QStringLiteral(".hidden"), QStringLiteral("_hidden.xml.bz2")},
        {QString(), QStringLiteral("_.xml.bz2")},
        {QStringLiteral("a:b\\c\td\u2028e\u0085f"), QStringLiteral("a_b_c_d_e_f.xml.bz2")},
        {QStringLiteral(".."), QStringLiteral("_..xml.bz2")},
        {two.repeated(150), two.repeated(100) + QStringLiteral(".xml.bz2")},
        {QStringLiteral("x") + two.repeated(150), QStringLiteral("x") + two.repeated(99) + QStringLiteral(".xml.bz2")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReceivedFileLists::fileName(c.nickname), c.expected) << c.nickname.toStdString();
}

TEST(ReceivedFileLists, KeptListHasItsOriginUntilReplaced)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("File Lists"));
    const auto source = hubSource(QStringLiteral("alice"));
    // The file name and the source's nickname differ on purpose: "alice" can only come from the
    // record and "ignored" only from the file name, so the checks below tell which one was used.
    const auto list = ReceivedFileLists::keep(goodList, QStringLiteral("ignored"), folder, &source);
    ASSERT_TRUE(list);
    EXPECT_EQ(QFileInfo(*list).fileName(), QStringLiteral("ignored.xml.bz2"));
    EXPECT_EQ(readAll(*list), goodList);

    // The record is compact JSON with the four keys; its date counts seconds since 2001.
    const QByteArray json = readAll(*list + QStringLiteral(".source.json"));
    const auto record = ReceivedFileLists::Origin::fromJson(json);
    ASSERT_TRUE(record);
    EXPECT_FALSE(json.contains('\n'));
    EXPECT_EQ(record->nickname, QStringLiteral("alice"));
    EXPECT_EQ(record->bytes, goodList.size());
    // 978'307'200 is the number of seconds from 1970 to the start of 2001 in UTC. The tolerance of
    // one second allows for the fraction that toSecsSinceEpoch() drops.
    const double expectedDate = double(QFileInfo(*list).lastModified().toSecsSinceEpoch() - 978'307'200);
    EXPECT_NEAR(record->modified, expectedDate, 1.0);

    const auto o = ReceivedFileLists::origin(*list, folder);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->nickname, QStringLiteral("alice"));
    EXPECT_EQ(o->address, source.address);

    // The same file in a folder that is not the received-lists folder has no origin.
    EXPECT_FALSE(ReceivedFileLists::origin(*list, dir.path()));

    // Another program replaced the list: the stale record is not believed, and nothing stands in.
    writeFile(*list, goodList + " ");
    EXPECT_FALSE(ReceivedFileLists::origin(*list, folder));
    // Without the record the canonical name of a valid nickname still says whose list it is.
    ASSERT_TRUE(QFile::remove(*list + QStringLiteral(".source.json")));
    const auto byName = ReceivedFileLists::origin(*list, folder);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->nickname, QStringLiteral("ignored"));
    EXPECT_TRUE(byName->address.isEmpty());
    EXPECT_EQ(byName->bytes, goodList.size() + 1);
}

// The list itself stays intact and is named after a valid nickname, which would give an origin if
// there were no record. A refusal here therefore shows that a bad record also blocks the fallback
// to the name.
TEST(ReceivedFileLists, UntrustworthyRecordsGiveNoOrigin)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto source = hubSource(QStringLiteral("bob"));
    const auto list = ReceivedFileLists::keep(goodList, source.nickname, folder, &source);
    ASSERT_TRUE(list);
    const QString sidecar = *list + QStringLiteral(".source.json");

    // A link to the list, with a copy of a matching record, is not believed.
    const QString link = QDir(folder).filePath(QStringLiteral("carol.xml.bz2"));
    ASSERT_TRUE(QFile::link(*list, link));
    // The copied record agrees with the size and date of the link's target, so a mismatch cannot
    // be the reason for the refusal.
    ASSERT_TRUE(QFile::copy(sidecar, link + QStringLiteral(".source.json")));
    EXPECT_FALSE(ReceivedFileLists::origin(link, folder));

    const QByteArray good = readAll(sidecar);
    // The first case pads a valid record to 4097 bytes: a record of 150 bytes gets 3947 spaces.
    // Only its length is wrong, so it tests the bound and not the parser.
    const QByteArray cases[] = {
        good + QByteArray(4097 - good.size(), ' '), // too large to be read at all
        "{\"nickname\":\"bob\"}",                  // keys missing
        "{\"nickname\":1,\"address\":\"\",\"bytes\":1,\"modified\":1}",
        "not json",
    };
    for (const QByteArray &c : cases) {
        writeFile(sidecar, c);
        EXPECT_FALSE(ReceivedFileLists::origin(*list, folder)) << c.left(40).toStdString();
    }
    // Exactly at the bound it is still read (trailing spaces are valid JSON whitespace).
    writeFile(sidecar, good + QByteArray(4096 - good.size(), ' '));
    // Success here also shows that the list still matches its record after the refusals above.
    EXPECT_TRUE(ReceivedFileLists::origin(*list, folder));
}

TEST(ReceivedFileLists, DamagedListsAreKeptAsideAndNeverWithGoodOnes)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString damaged = QDir(folder).filePath(QStringLiteral("Повреждённые списки"));
    const auto source = hubSource(QStringLiteral("dave"));

    // The first case has a bzip2 signature followed by junk, so it fails while unpacking; the
    // others are plain XML and fail later, as a format error. The last two are refused only
    // because `requireCompleteRoot` is set.
    struct Case {
        const char *name;
        QByteArray data;
        bool requireCompleteRoot;
        DCFileListError::Kind kind;
    } cases[] = {
        {"bad bzip2", QByteArray("BZh9") + QByteArray(64, 'x'), false, DCFileListError::Kind::decompression},
        {"bad xml", "<FileListing><Directory>", false, DCFileListError::Kind::invalidFormat},
        {"subfolder only", partialList, true, DCFileListError::Kind::invalidFormat},
        {"incomplete folder", incompleteList, true, DCFileListError::Kind::invalidFormat},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ReceivedFileLists::decodeAndKeep(c.data, source, folder, c.requireCompleteRoot);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind);
        // All cases use the same nickname and so the same file name. The damaged copy must be
        // replaced each time, or the next comparison would find the previous case's bytes.
        EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("dave.xml.bz2"))));
        EXPECT_EQ(readAll(QDir(damaged).filePath(QStringLiteral("dave.xml.bz2"))), c.data);
        EXPECT_TRUE(QFile::exists(QDir(damaged).filePath(QStringLiteral("dave.xml.bz2.source.json"))));
    }

    // The partial lists are fine when a part is all that was asked for.
    for (const QByteArray &data : {partialList, incompleteList, goodList}) {
        // The same two lists that were refused above pass with the flag off. Each round replaces
        // the list kept before it, byte for byte as received.
        const auto result = ReceivedFileLists::decodeAndKeep(data, source, folder, false);
        ASSERT_TRUE(result);
        EXPECT_EQ(readAll(QDir(folder).filePath(QStringLiteral("dave.xml.bz2"))), data);
    }
    EXPECT_TRUE(ReceivedFileLists::decodeAndKeep(goodList, source, folder, true));
}

// The stop is requested before the call, so the result does not depend on timing. Cancelling is
// not damage: the data is valid, and an empty folder shows that no damaged copy was set aside
// either.
TEST(ReceivedFileLists, CancelledDecodeKeepsNothing)
{
    QTemporaryDir dir;
    std::stop_source stop;
    stop.request_stop();
    const auto result =
        ReceivedFileLists::decodeAndKeep(goodList, hubSource(QStringLiteral("erin")), dir.path(), false, stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), DCFileListError::Kind::cancelled);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// The choice depends on what exists on disk at each call, so the order of steps matters. The test
// removes the whole data folder at the start and at the end, so nothing else may rely on its
// contents meanwhile.
TEST(ReceivedFileLists, OlderFolderNameWinsWhereItExists)
{
    const QString data = ApplicationIdentity::dataURL();
    QDir(data).removeRecursively();
    EXPECT_EQ(ReceivedFileLists::folder(), QDir(data).filePath(QStringLiteral("File Lists")));
    // folder() only names the place; openFolder() is what creates it.
    EXPECT_FALSE(QFileInfo::exists(ReceivedFileLists::folder()));
    EXPECT_TRUE(QFileInfo(ReceivedFileLists::openFolder()).isDir());

    // By now openFolder() has made "File Lists", so both folders exist and the older name has to
    // win over a newer one that is really there.
    ASSERT_TRUE(QDir().mkpath(QDir(data).filePath(QStringLiteral("Списки файлов"))));
    EXPECT_EQ(ReceivedFileLists::folder(), QDir(data).filePath(QStringLiteral("Списки файлов")));
    const QStringList candidates = ReceivedFileLists::cacheFolders(ReceivedFileLists::folder());
    // The folder in use comes first, then the other one.
    EXPECT_EQ(candidates, (QStringList{QDir(data).filePath(QStringLiteral("Списки файлов")),
                                       QDir(data).filePath(QStringLiteral("File Lists"))}));

    // A list in the newer folder is found while the older one is in use.
    const QString newer = QDir(data).filePath(QStringLiteral("File Lists"));
    // No source is given, so the nickname in the file name is what can identify this list.
    ASSERT_TRUE(ReceivedFileLists::keep(goodList, QStringLiteral("frank"), newer, nullptr));
    EXPECT_TRUE(ReceivedFileLists::origin(QDir(newer).filePath(QStringLiteral("frank.xml.bz2")), ReceivedFileLists::folder()));
    QDir(data).removeRecursively();
}
}
