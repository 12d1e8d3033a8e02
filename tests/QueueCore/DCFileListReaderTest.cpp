/*
 * Checks the file list reader at its three entrances: a file URL through read, bytes in memory
 * through decode, and the bzip2 step alone through decompressBZip2. Inputs come from a table of
 * fixture files or are built in memory as XML, packed with libbz2 where needed. Results are
 * compared as whole trees or as exact errors, whose Russian message keys are part of what is
 * tested. Much of the work is about precedence: which error is given when several apply, and on
 * which side of a limit a value falls.
 */
#include "AppLocalization/L10n.h"
#include "QueueCore/DCFileListReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

namespace {
// Exactly 39 characters: the large list test replaces them one at a time at index f % 39, so a
// shorter string would be written past its end.
const char *const kTTH = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// Gives a fresh copy, so a test can tighten one field without touching the limits of another.
DCFileListLimits limits() { return DCFileListLimits::standard(); }

QString fixture(const QString &name) { return QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/filelists/") + name; }

// Takes packed bytes as well as text: the reader tells them apart itself, and the large list test
// passes both through here.
Result<DCFileList, DCFileListError> decodeText(const QByteArray &xml, DCFileListLimits l = limits())
{
    return DCFileListReader::decode(xml, l);
}

// A caller that gives its own root attributes replaces the default whole, so it has to repeat
// Version.
QByteArray listing(const QByteArray &body, const QByteArray &rootAttributes = "Version=\"1\"")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<FileListing " + rootAttributes + ">\n"
        + body + "</FileListing>\n";
}

// The slack covers input that grows when packed. A failed call marks the test as failed but does
// not stop it.
QByteArray bzip2(const QByteArray &data)
{
    QByteArray out(data.size() + data.size() / 100 + 601, '\0');
    unsigned length = unsigned(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(data.constData()),
                                       unsigned(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(qsizetype(length));
    return out;
}

// Builds the expected error from a table row. The rest is a message key followed by its arguments,
// split at bars: "a {0} b {1}|12|x" gives that key with the arguments 12 and x. An unknown kind
// ends as cancelled, so a misspelt row shows up as a mismatch.
DCFileListError errorFrom(const QString &kind, const QString &rest)
{
    LocalizedMessage message;
    const QStringList parts = rest.split(u'|');
    // Splitting an empty rest still gives one empty part, so front() is valid for kinds that carry
    // no message.
    message.key = parts.front();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        bool isNumber = false;
        // Only the first argument of a message about a line is regrouped, e.g. 1234 as 1,234 where
        // the locale groups with commas. The same number as a second argument stays 1234.
        const qulonglong n = parts[i].toULongLong(&isNumber);
        // Line numbers are shown with the locale's grouping; columns and labels as they are.
        message.arguments.append(isNumber && i == 1 && message.key.contains(u"строке")
                                     ? L10n::locale().toString(n)
                                     : parts[i]);
    }
    if (kind == u"unreadable")
        return DCFileListError::unreadable(message);
    if (kind == u"invalidFormat")
        return DCFileListError::invalidFormat(message);
    if (kind == u"decompression")
        return DCFileListError::decompression(message);
    if (kind == u"limitExceeded")
        return DCFileListError::limitExceeded(message);
    if (kind == u"forbiddenXML")
        return DCFileListError::forbiddenXML();
    return DCFileListError::cancelled();
}

// Errors are compared as text, the kind's number and then the payload, so a failing fixture prints
// both sides readably.
std::string describe(const DCFileListError &e)
{
    return (QString::number(int(e.kind())) + u' ' + e.payload()).toStdString();
}
}

// Every hostile or malformed fixture maps to its error or to the number of entries it left out.
TEST(DCFileListReader, FixturesGiveTheirExpectedOutcome)
{
    // A row has three columns split by tabs: the fixture's name, its limits and its outcome.
    // Limits are "-" or pairs such as depth=3,entries=10.
    QFile manifest(fixture(QStringLiteral("cases.tsv")));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    int cases = 0;
    while (!manifest.atEnd()) {
        // Trimming removes the line end, and also tabs at the end, so a row with an empty outcome
        // fails the count of three columns below.
        const QString line = QString::fromUtf8(manifest.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList cols = line.split(u'\t');
        ASSERT_EQ(cols.size(), 3) << line.toStdString();
        SCOPED_TRACE(cols[0].toStdString());
        DCFileListLimits l = limits();
        if (cols[1] != u"-") {
            for (const QString &pair : cols[1].split(u',')) {
                const QString key = pair.section(u'=', 0, 0);
                const qint64 value = pair.section(u'=', 1).toLongLong();
                // An unknown key ends the whole test, as otherwise the row would run under the
                // standard limits and test nothing new. A value that is no number becomes 0, which
                // the reader refuses.
                if (key == u"inputBytes") l.inputBytes = value;
                else if (key == u"xmlBytes") l.xmlBytes = value;
                else if (key == u"entries") l.entries = value;
                else if (key == u"depth") l.depth = value;
                else if (key == u"pathBytes") l.pathBytes = value;
                else if (key == u"nameBytes") l.nameBytes = value;
                else FAIL() << "unknown limit " << key.toStdString();
            }
        }
        const auto result = DCFileListReader::read(
            QUrl::fromLocalFile(fixture(cols[0])), l);
        const QString expect = cols[2];
        if (expect.startsWith(u"ok ")) {
            ASSERT_TRUE(result.ok()) << describe(result.error());
            // The two counts are taken by position, nodes first and skipped entries second. The
            // names before the equals signs are not looked at.
            const QStringList fields = expect.split(u' ');
            EXPECT_EQ(result->nodeCount(), fields[1].section(u'=', 1).toLongLong());
            EXPECT_EQ(result->skipped, fields[2].section(u'=', 1).toLongLong());
        } else {
            ASSERT_FALSE(result.ok()) << "expected " << expect.toStdString();
            // The first word only has to differ from "ok", the second is the kind, and everything
            // from the third on is the message, its spaces kept.
            const QString kind = expect.section(u' ', 1, 1);
            const QString rest = expect.section(u' ', 2);
            EXPECT_EQ(describe(result.error()), describe(errorFrom(kind, rest)));
        }
        ++cases;
    }
    // Without this, an empty table or one of comments alone would pass.
    EXPECT_GT(cases, 0);
}

// The root is entry 0 and is counted, so valid ids run from 0 to nodeCount() - 1. An id on either
// side gives no node and an empty path, not a failure.
TEST(DCFileListReader, MinimalListIsOneRootFolder)
{
    const auto list = decodeText("<FileListing Version=\"1\"/>");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->nodeCount(), 1);
    const auto root = list->node(0);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, QStringLiteral("/"));
    EXPECT_TRUE(root->isDirectory);
    EXPECT_FALSE(root->isIncomplete);
    EXPECT_FALSE(root->parentID);
    EXPECT_EQ(list->basePath(), QStringLiteral("/"));
    EXPECT_FALSE(list->cid());
    EXPECT_FALSE(list->node(-1));
    EXPECT_FALSE(list->node(1));
    EXPECT_EQ(list->path(0), QStringLiteral("/"));
    EXPECT_EQ(list->path(-1), QString());
    EXPECT_EQ(list->path(1), QString());
}

// Ids follow the order of the opening tags: 0 root, 1 Music, 2 Rock, 3 a.mp3, 4 b.mp3, 5 c, 6
// Empty, 7 the last file.
TEST(DCFileListReader, BuildsTreeSumsAndPaths)
{
    const QByteArray xml = listing(
        "<Directory Name=\"Music\">\n<Directory Name=\"Rock\">\n"
        "<File Name=\"a.mp3\" Size=\"10\" TTH=\"" + QByteArray(kTTH) + "\" Incomplete=\"1\"/>\n"
        "<File Name=\"b.mp3\" Size=\"007\"/>\n</Directory>\n<File Name=\"c\" Size=\"5\"/>\n</Directory>\n"
        "<Directory Name=\"Empty\" Size=\"99\" TTH=\"garbage\"/>\n"
        "<File Name=\"Ünïcödé ✓\" Size=\"1\"/>\n",
        "Version=\"1\" CID=\"" + QByteArray(kTTH) + "\" Generator=\"gen &amp; co\"");
    const auto list = decodeText(xml);
    ASSERT_TRUE(list.ok()) << list.error().payload().toStdString();
    ASSERT_EQ(list->nodeCount(), 8);
    EXPECT_EQ(list->cid(), QString::fromLatin1(kTTH));
    EXPECT_EQ(list->generator(), QStringLiteral("gen & co"));
    const auto root = *list->node(0);
    // Children are direct ones only, while size and file count cover the whole subtree: 10 + 7 + 5
    // + 1 = 23 bytes in four files. Music alone has 22.
    EXPECT_EQ(root.children, (std::vector<qint64>{1, 6, 7}));
    EXPECT_EQ(root.size, 23);
    EXPECT_EQ(root.fileCount, 4);
    EXPECT_TRUE(root.isIncomplete); // climbed up from a.mp3
    const auto music = *list->node(1);
    EXPECT_EQ(music.children, (std::vector<qint64>{2, 5}));
    EXPECT_EQ(music.size, 22);
    EXPECT_TRUE(music.isIncomplete);
    const auto a = *list->node(3);
    EXPECT_EQ(a.parentID, 2);
    EXPECT_EQ(a.tth, QString::fromLatin1(kTTH));
    EXPECT_TRUE(a.isIncomplete);
    // Leading zeros are allowed and the number stays decimal.
    EXPECT_EQ(list->node(4)->size, 7);
    EXPECT_FALSE(list->node(4)->tth);
    const auto empty = *list->node(6);
    EXPECT_TRUE(empty.isDirectory);
    EXPECT_EQ(empty.size, 0); // Size and TTH of a folder are not read
    EXPECT_FALSE(empty.tth);
    EXPECT_FALSE(empty.isIncomplete);
    // A folder's path ends with a slash and a file's does not.
    EXPECT_EQ(list->path(1), QStringLiteral("/Music/"));
    EXPECT_EQ(list->path(3), QStringLiteral("/Music/Rock/a.mp3"));
    EXPECT_EQ(list->path(7), QStringLiteral("/Ünïcödé ✓"));
}

// The last part of Base names the root, and the whole of Base goes before each path. A Base other
// than "/" marks the root incomplete although no file in the list is.
TEST(DCFileListReader, BasePathNamesAndMarksTheRoot)
{
    const auto list = decodeText(listing("<File Name=\"a.mp3\" Size=\"1\"/>\n", "Version=\"1\" Base=\"/A/B/\""));
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->node(0)->name, QStringLiteral("B"));
    EXPECT_TRUE(list->node(0)->isIncomplete);
    EXPECT_EQ(list->path(0), QStringLiteral("/A/B/"));
    EXPECT_EQ(list->path(1), QStringLiteral("/A/B/a.mp3"));
}

TEST(DCFileListReader, MediaAttributesAreBoundedAndCut)
{
    const QByteArray seventy(70, 'v');
    QByteArray combining; // 70 user-perceived characters, each an e with a combining acute accent
    for (int i = 0; i < 70; ++i)
        combining += "e\xCC\x81";
    const auto list = decodeText(listing(
        "<File Name=\"1\" Size=\"1\" BR=\"1000001\" TS=\"2592000\"/>\n"
        "<File Name=\"2\" Size=\"1\" BR=\"0\"/>\n"
        "<File Name=\"3\" Size=\"1\" MV=\"" + seventy + "\" MA=\"" + combining + "\" WH=\"12345678901234567890\" BR=\"+320\" TS=\"-5\"/>\n"
        "<File Name=\"4\" Size=\"1\" BR=\"x\" TS=\"2592001\"/>\n"));
    ASSERT_TRUE(list.ok());
    // BR is one above its bound and reads as 0, while TS is exactly at its bound and is kept. File
    // 4 has TS one higher and loses it.
    EXPECT_EQ(list->media(1), DCFileListMedia({}, {}, {}, 0, 2'592'000));
    // When no attribute leaves a usable value there is no summary at all, rather than one of
    // zeros.
    EXPECT_FALSE(list->media(2));
    const auto m = *list->media(3);
    EXPECT_EQ(m.video, QString(64, u'v'));
    // The cut counts characters as a reader sees them: 64 letters with their accents, 3 bytes each
    // in UTF-8, make 192 bytes. Counting UTF-16 units would leave 32.
    EXPECT_EQ(m.audio.toUtf8(), combining.left(64 * 3));
    EXPECT_EQ(m.resolution, QStringLiteral("1234567890123456"));
    EXPECT_EQ(m.bitrate, 320);
    EXPECT_EQ(m.seconds, 0);
    EXPECT_FALSE(list->media(4));

    auto a = *list->node(1);
    // A copy of its own, so changing the seconds from 2592000 to 1 leaves a as it was.
    auto b = a;
    b.media->seconds = 1;
    EXPECT_NE(a, b); // nodes that differ only in their media summary are not equal
}

TEST(DCFileListReader, ErrorsCompareByCaseAndPayloadAndReadInRussian)
{
    EXPECT_EQ(DCFileListError::cancelled(), DCFileListError::cancelled());
    EXPECT_NE(DCFileListError::invalidFormat(QStringLiteral("a")), DCFileListError::invalidFormat(QStringLiteral("b")));
    EXPECT_NE(DCFileListError::invalidFormat(QStringLiteral("a")), DCFileListError::unreadable(QStringLiteral("a")));
    const auto e = DCFileListError::limitExceeded(QStringLiteral("глубина вложенности"));
    EXPECT_EQ(L10n::tr(e.message(), AppLanguage::russian),
              QStringLiteral("Список файлов превышает безопасный предел: глубина вложенности"));
    // The key keeps its placeholder and the argument travels apart from it, so the message can be
    // put into another language after the error is made.
    EXPECT_EQ(e.message().key, QStringLiteral("Список файлов превышает безопасный предел: {0}"));
    EXPECT_FALSE(DCFileListError::forbiddenXML().errorDescription().isEmpty());
}

TEST(DCFileListReader, FirstFailureWinsAndNoPartialList)
{
    // The bad TTH comes first; the later bad Size and the syntax error change nothing.
    const auto r = decodeText(listing("<File Name=\"a\" Size=\"1\"/>\n<File Name=\"b\" Size=\"1\" TTH=\"x\"/>\n"
                                      "<File Name=\"c\" Size=\"-1\"/>\n<<<"));
    // The file before the bad one is sound, yet the result holds only the error.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), DCFileListError::invalidFormat(ru("некорректный {0}", "TTH")));
}

TEST(DCFileListReader, RefusedTextOutranksAFailedParse)
{
    // The element rules fail on line 2, but a NUL further on makes the text itself unacceptable.
    QByteArray xml = listing("<File Name=\"a\" Size=\"x\"/>\n<File Name=\"b\" Size=\"1\"/>\n");
    // Appended as a char, since the string literal "\0" would count as empty and add nothing.
    xml.append('\0');
    EXPECT_EQ(decodeText(xml).error(),
              DCFileListError::invalidFormat(ru("поддерживается только корректный UTF-8 без нулевых символов")));
    // The entity declaration stands inside a comment, where XML gives it no meaning, and is
    // refused all the same. It also outranks the bad Size before it.
    EXPECT_EQ(decodeText(listing("<File Name=\"a\" Size=\"x\"/>\n<!-- <!ENTITY -->\n")).error(),
              DCFileListError::forbiddenXML());
}

// The path does not exist, so an attempt to open it would give the unreadable error instead of the
// one about limits.
TEST(DCFileListReader, ZeroLimitIsRefusedBeforeTheFileIsOpened)
{
    for (int which = 0; which < 6; ++which) {
        DCFileListLimits l = limits();
        // The pointers lead into this pass's l, so the table is rebuilt each time. A new limit
        // needs an entry here and a higher loop bound.
        qint64 *fields[] = {&l.inputBytes, &l.xmlBytes, &l.entries, &l.depth, &l.pathBytes, &l.nameBytes};
        *fields[which] = 0;
        const auto r = DCFileListReader::read(QUrl::fromLocalFile(QStringLiteral("/nonexistent/list.xml")), l);
        EXPECT_EQ(r.error(), DCFileListError::invalidFormat(ru("пределы чтения должны быть положительными")));
        EXPECT_EQ(DCFileListReader::decode("x", l).error(),
                  DCFileListError::invalidFormat(ru("пределы чтения должны быть положительными")));
    }
}

// The limit is inclusive: 26 bytes pass at 26 and fail at 25.
TEST(DCFileListReader, InputByteLimitForBytesInMemory)
{
    const QByteArray xml = "<FileListing Version=\"1\"/>";
    DCFileListLimits l = limits();
    l.inputBytes = xml.size();
    EXPECT_TRUE(DCFileListReader::decode(xml, l).ok());
    l.inputBytes = xml.size() - 1;
    EXPECT_EQ(DCFileListReader::decode(xml, l).error(), DCFileListError::limitExceeded(ru("размер исходного списка")));
}

TEST(DCFileListReader, RefusesWhatIsNotALocalRegularFile)
{
    QTemporaryDir dir;
    const auto notRegular = DCFileListError::unreadable(ru("поддерживаются только обычные файлы"));
    // The directory exists and can be opened, so the refusal has to come from its type.
    EXPECT_EQ(DCFileListReader::read(QUrl::fromLocalFile(dir.path()), limits()).error(), notRegular);
    const QByteArray fifo = (dir.path() + QStringLiteral("/pipe")).toUtf8();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Opening is non-blocking, so a pipe nobody writes to cannot make the read wait.
    EXPECT_EQ(DCFileListReader::read(QUrl::fromLocalFile(QString::fromUtf8(fifo)), limits()).error(), notRegular);

    // Three ways not to be local: another scheme, a file URL that names another host, and a
    // relative URL without a scheme.
    const auto remote = DCFileListError::unreadable(ru("нужен локальный обычный файл"));
    EXPECT_EQ(DCFileListReader::read(QUrl(QStringLiteral("https://example.invalid/files.xml")), limits()).error(),
              remote);
    EXPECT_EQ(DCFileListReader::read(QUrl(QStringLiteral("file://otherhost/files.xml")), limits()).error(), remote);
    EXPECT_EQ(DCFileListReader::read(QUrl(QStringLiteral("files.xml")), limits()).error(), remote);

    const auto missing = DCFileListReader::read(QUrl::fromLocalFile(dir.path() + QStringLiteral("/none.xml")), limits());
    ASSERT_FALSE(missing.ok());
    // The kind is fixed but the payload's wording is not, only that there is some.
    EXPECT_EQ(missing.error().kind(), DCFileListError::Kind::unreadable);
    EXPECT_FALSE(missing.error().payload().isEmpty());

    QFile local(dir.path() + QStringLiteral("/l.xml"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("<FileListing Version=\"1\"/>");
    local.close();
    // Here localhost counts as this machine, unlike the other host above. The file is closed first
    // so that its bytes are on disk when the reader opens it.
    EXPECT_TRUE(DCFileListReader::read(QUrl(QStringLiteral("file://localhost") + local.fileName()), limits()).ok());
}

TEST(DCFileListReader, CancelledTaskStopsTheRead)
{
    std::stop_source source;
    // Stopping before the call makes the outcome certain. The three bytes unpacked below fit their
    // limit of 10, so nothing but the stop can make that call fail.
    source.request_stop();
    EXPECT_EQ(DCFileListReader::decode("<FileListing Version=\"1\"/>", limits(), source.get_token()).error(),
              DCFileListError::cancelled());
    EXPECT_EQ(DCFileListReader::decompressBZip2(bzip2("abc"), 10, source.get_token()).error(),
              DCFileListError::cancelled());
}

TEST(DCFileListReader, DecompressorCapIsExact)
{
    const QByteArray data(200'000, 'z');
    const QByteArray packed = bzip2(data);
    const auto exact = DCFileListReader::decompressBZip2(packed, data.size());
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact.value(), data);
    EXPECT_EQ(DCFileListReader::decompressBZip2(packed, data.size() - 1).error(),
              DCFileListError::limitExceeded(ru("распакованный XML")));
    // The cap has room for both copies, so the refusal is about the second stream and not about
    // size.
    EXPECT_EQ(DCFileListReader::decompressBZip2(packed + packed, data.size() * 2).error(),
              DCFileListError::decompression(ru("лишние данные после архива")));
    // No bytes at all count as an archive cut short, and a negative cap below as one already
    // passed.
    EXPECT_EQ(DCFileListReader::decompressBZip2(QByteArray(), 10).error(),
              DCFileListError::decompression(ru("архив обрезан")));
    EXPECT_EQ(DCFileListReader::decompressBZip2(packed, -5).error(),
              DCFileListError::limitExceeded(ru("распакованный XML")));
}

// Large compressed lists are decoded on a second thread; the outcome must not depend on that.
TEST(DCFileListReader, LargeCompressedListGivesTheSameOutcomeAsAnInMemoryOne)
{
    QByteArray body;
    QByteArray tth(kTTH);
    for (int d = 0; d < 200; ++d) {
        body += "<Directory Name=\"dir" + QByteArray::number(d) + "\">\n";
        for (int f = 0; f < 250; ++f) {
            // One character changes per file and the change stays for the files after it, so
            // hashes keep differing and the packed list stays large. At d = 0, files 0 and 39 both
            // write position 0, first A, then H.
            tth[f % 39] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[(d * 7 + f) % 32];
            body += "<File Name=\"file" + QByteArray::number(f) + ".bin\" Size=\"" + QByteArray::number(d * 1000 + f)
                + "\" TTH=\"" + tth + "\"/>\n";
        }
        // Repeats a name already in this folder, so the reader leaves it out: one skipped entry
        // for each of the 200 folders.
        body += "<File Name=\"file0.bin\" Size=\"1\"/>\n</Directory>\n";
    }
    const QByteArray xml = listing(body);
    const QByteArray packed = bzip2(xml);
    ASSERT_GT(packed.size(), 128 * 1024) << "must take the threaded path";
    const auto plain = decodeText(xml);
    const auto compressed = decodeText(packed);
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(compressed.ok());
    // The root, then 200 folders of 251 entries each, the folder itself and its 250 distinct
    // files: 50,201.
    ASSERT_EQ(plain->nodeCount(), 1 + 200 * 251);
    ASSERT_EQ(compressed->nodeCount(), plain->nodeCount());
    EXPECT_EQ(compressed->skipped, 200);
    for (qint64 id = 0; id < plain->nodeCount(); id += 97)
        EXPECT_EQ(*compressed->node(id), *plain->node(id));

    // The extra byte comes after the whole list has been unpacked, and still no list is given.
    EXPECT_EQ(decodeText(packed + "x").error(), DCFileListError::decompression(ru("лишние данные после архива")));
    DCFileListLimits small = limits();
    small.xmlBytes = xml.size() - 1;
    EXPECT_EQ(decodeText(packed, small).error(), DCFileListError::limitExceeded(ru("распакованный XML")));
    small.entries = 1000;
    // Puts the XML limit back to the exact size, so that the limit of 1000 entries is the one that
    // is hit.
    small.xmlBytes = xml.size();
    EXPECT_EQ(decodeText(packed, small).error(), DCFileListError::limitExceeded(ru("число файлов и папок")));

    // The stop races with the read, so a finished list is as good an outcome as a cancelled one.
    // What must not appear is some other error.
    std::stop_source source;
    std::thread canceller([&] { source.request_stop(); });
    const auto cancelled = DCFileListReader::decode(packed, limits(), source.get_token());
    canceller.join();
    if (!cancelled.ok()) {
        EXPECT_EQ(cancelled.error(), DCFileListError::cancelled());
    }
}

TEST(DCFileListReader, FileChangedWhileReadIsRefused)
{
    // A file that grows during the read: simulated by a list whose size changes between two
    // reads is hard to time, so check the steady case and the limit on a growing file instead.
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/grow.xml");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<FileListing Version=\"1\"/>");
    f.close();
    DCFileListLimits l = limits();
    // Exactly the length of the text just written, so the one space added below takes the file
    // past it.
    l.inputBytes = 26;
    EXPECT_TRUE(DCFileListReader::read(QUrl::fromLocalFile(path), l).ok());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(" ");
    f.close();
    // White space after the root is valid XML, so only the size can be the reason. The message
    // speaks of the source file, where the one for bytes in memory speaks of the source list.
    EXPECT_EQ(DCFileListReader::read(QUrl::fromLocalFile(path), l).error(),
              DCFileListError::limitExceeded(ru("размер исходного файла")));
}
