// Small hostile files against the file-list and queue snapshot readers: deep nesting of
// elements the reader does not know, single markup tokens of many megabytes, and running out
// of memory. Each must be refused with the readers' normal errors, in bounded memory. The
// inputs are generated here; their sizes are those that used to cost hundreds of megabytes
// or were accepted, kept small enough for a quick test (bench_hostile_markup runs the full
// sizes and reports CPU time).
#include "QueueCore/AddressSanitizer.h"
#include "AppLocalization/L10n.h"
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/MarkupTokenGauge.h"
#include "QueueCore/QueueSnapshotXML.h"
#include "support/HostileXml.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/resource.h>


namespace {
constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kBound = qint64(MarkupTokenGauge::maximumBytes);
const QByteArray kRoot = "<FileListing Version=\"1\">";

std::string describe(const DCFileListError &e) { return (QString::number(int(e.kind())) + u' ' + e.payload()).toStdString(); }
std::string describe(const QueueSnapshotError &e) { return (QString::number(int(e.kind())) + u' ' + e.payload()).toStdString(); }

DCFileListError depthError() { return DCFileListError::limitExceeded(ru("глубина вложенности")); }
DCFileListError tagError() { return DCFileListError::limitExceeded(ru("размер или число атрибутов")); }
DCFileListError markupError()
{
    return DCFileListError::limitExceeded(ru("размер комментария, инструкции обработки или другой разметки XML"));
}

// Accepted when nothing is expected, otherwise refused with exactly the expected error.
template <typename Value, typename Error>
void expectOutcome(const Result<Value, Error> &result, const std::optional<Error> &expected)
{
    if (!expected)
        EXPECT_TRUE(result.ok()) << describe(result.error());
    else if (result.ok())
        ADD_FAILURE() << "accepted";
    else
        EXPECT_EQ(describe(result.error()), describe(*expected));
}

QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    QFile f(dir.path() + QStringLiteral("/input.xml"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_EQ(f.write(bytes), bytes.size());
    return f.fileName();
}

// Printable bytes that bzip2 cannot shrink, so a list holding them takes the threaded decoder.
QByteArray noise(qsizetype size)
{
    std::mt19937 rng(11);
    QByteArray out(size, 'x');
    for (char &c : out)
        c = char('a' + rng() % 26);
    return out;
}

// Not checked under sanitizers, whose own bookkeeping holds freed memory back.
void expectWithinExtraMemory(const std::optional<qint64> &growth)
{
#ifndef KX_ADDRESS_SANITIZER
    constexpr qint64 kExtraMemory = 64 * kMiB; // what a hostile input may add to its own bytes
    if (growth) {
        EXPECT_LT(*growth, kExtraMemory);
    }
#else
    (void)growth;
#endif
}

// Decodes under the memory bound: the list must be refused with `expected`, and the peak
// resident size may grow by at most 64 MiB.
void expectRefusedInBoundedMemory(const QByteArray &input, const DCFileListError &expected)
{
    std::optional<Result<DCFileList, DCFileListError>> result;
    const auto growth = kxtest::peakMemoryGrowth(
        [&] { result.emplace(DCFileListReader::decode(input, DCFileListLimits::standard())); });
    ASSERT_FALSE(result->ok()) << "accepted";
    EXPECT_EQ(describe(result->error()), describe(expected));
    expectWithinExtraMemory(growth);
}
}

// Unknown elements are skipped, yet the parser keeps state for each open one: millions of
// nested <a> used to take hundreds of megabytes (and a small bzip2 list, all memory) before
// anything was refused. They now count towards the depth limit like any other element.
TEST(HostileFileList, DeepUnknownElementsStopAtTheDepthLimit)
{
    const struct {
        const char *name;
        QByteArray input;
    } cases[] = {
        {"4 million levels, plain", kxtest::repeatedXml(kRoot, "<a>", 4'000'000)},
        {"1 million levels, bzip2", kxtest::repeatedXmlBzip2(kRoot, "<a>", 1'000'000)},
        {"1 million levels, bzip2 on the decoding thread",
         kxtest::repeatedXmlBzip2(kRoot + "<!--" + noise(300'000) + "-->", "<a>", 1'000'000)},
        {"inside a File", kxtest::repeatedXml(kRoot + "<File Name=\"f\" Size=\"1\">", "<a>", 1'000'000)},
        {"inside a skipped Directory", kxtest::repeatedXml(kRoot + "<File Name=\"f\" Size=\"1\"><Directory Name=\"d\">",
                                                           "<Directory Name=\"d\">", 1'000'000)},
    };
    ASSERT_GE(cases[2].input.size(), 128 * 1024) << "must take the threaded decoder";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectRefusedInBoundedMemory(c.input, depthError());
    }
}

TEST(HostileFileList, DepthCountsKnownAndUnknownElementsAlike)
{
    DCFileListLimits limits = DCFileListLimits::standard();
    limits.depth = 4;
    const struct {
        QByteArray body;
        bool accepted;
    } cases[] = {
        {"<Directory Name=\"d\"><x><y/></x></Directory>", true},                    // four open at most
        {"<Directory Name=\"d\"><x><y><z/></y></x></Directory>", false},            // a fifth
        {"<x><y><z/></y></x>", true},                                               // unknown from the root on
        {"<x><y><z><w/></z></y></x>", false},
        {"<File Name=\"f\" Size=\"1\"><Directory Name=\"d\"><x/></Directory></File>", true}, // left out, still counted
        {"<File Name=\"f\" Size=\"1\"><Directory Name=\"d\"><x><y/></x></Directory></File>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const auto result = DCFileListReader::decode(kRoot + c.body + "</FileListing>", limits);
        if (c.accepted)
            EXPECT_TRUE(result.ok()) << describe(result.error());
        else
            EXPECT_EQ(describe(result.error()), describe(depthError()));
    }
}

// Expat scans an unfinished token again from its start on every buffer, so one huge tag or
// comment cost time in the square of its size; a comment was even accepted. Any token longer
// than the bound is now refused before the parser sees it, whether or not its decoded
// attributes would be within their limits (white space pads a tag without adding to them).
TEST(HostileFileList, OverlongMarkupIsRefusedBeforeTheParser)
{
    const QByteArray close = "</FileListing>";
    const qint64 big = 2 * kBound;
    const struct {
        const char *name;
        QByteArray xml;
        std::optional<DCFileListError> expected; // nothing: accepted
    } cases[] = {
        {"attribute value", kxtest::repeatedXml("<FileListing Version=\"1\" Generator=\"", "a", big, "\"/>"), tagError()},
        {"white space in a start tag", kxtest::repeatedXml("<FileListing Version=\"1\"", " ", big, "/>"), tagError()},
        {"white space in an end tag", kxtest::repeatedXml(kRoot + "</FileListing", " ", big, ">"), markupError()},
        {"comment", kxtest::repeatedXml(kRoot + "<!--", "a", big, "-->" + close), markupError()},
        {"comment after the root", kxtest::repeatedXml(kRoot + close + "<!--", "a", big, "-->"), markupError()},
        {"processing instruction", kxtest::repeatedXml(kRoot + "<?pi ", "a", big, "?>" + close), markupError()},
        {"character reference", kxtest::repeatedXml(kRoot + "&#", "0", big, "65;" + close), markupError()},
        {"unclosed comment", kxtest::repeatedXml(kRoot + "<!--", "a", big), markupError()},
        {"comment of exactly the bound", kxtest::repeatedXml(kRoot + "<!--", "a", kBound - 7, "-->" + close),
         std::nullopt},
        {"comment one byte over", kxtest::repeatedXml(kRoot + "<!--", "a", kBound - 6, "-->" + close), markupError()},
        {"start tag of exactly the bound", kxtest::repeatedXml("<FileListing Version=\"1\"", " ", kBound - 26, "/>"),
         std::nullopt},
        {"start tag one byte over", kxtest::repeatedXml("<FileListing Version=\"1\"", " ", kBound - 25, "/>"), tagError()},
        // The gate judges the whole text: a token far beyond an element-rule failure still wins.
        {"after a failed element", kxtest::repeatedXml(kRoot + "<File Name=\"a\" Size=\"x\"/><!--", "a", big, "-->" + close),
         markupError()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(compressed ? "bzip2" : "plain");
            QByteArray input = c.xml;
            if (compressed)
                input = kxtest::repeatedXmlBzip2({}, c.xml, 1);
            expectOutcome(DCFileListReader::decode(input, DCFileListLimits::standard()), c.expected);
        }
    }
}

TEST(HostileFileList, HugeTokensAreRefusedInBoundedMemory)
{
    expectRefusedInBoundedMemory(
        kxtest::repeatedXmlBzip2("<FileListing Version=\"1\" Generator=\"", "a", 128 * kMiB, "\"/>"), tagError());
    expectRefusedInBoundedMemory(kxtest::repeatedXml(kRoot + "<!--", "a", 32 * kMiB, "--></FileListing>"),
                                 markupError());
}

// Markup characters where a valid list may hold them must not be mistaken for token ends.
TEST(HostileFileList, MarkupCharactersInsideValuesCommentsAndTextAreNoTokenEnds)
{
    const QByteArray padding(kBound / 2, ' ');
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- a > b <File> & -->\n" + kRoot
        + "<File Name=\"a>b'c\" Size=\"1\"" + padding + "/><File Name='d\"e>' Size=\"2\"" + padding
        + "/>&lt;&#x41;&amp;<!-- -> < --><!---->" + "<Directory Name=\"x\"" + padding + ">" + padding
        + "</Directory" + padding + "></FileListing>";
    const auto result = DCFileListReader::decode(xml, DCFileListLimits::standard());
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result->nodeCount(), 4);
    EXPECT_EQ(result->path(1), QStringLiteral("/a>b'c"));
    EXPECT_EQ(result->path(2), QStringLiteral("/d\"e>"));
}

namespace {
// In a child process: 0 when the list is refused for want of memory with only `room` bytes of
// address space left.
[[maybe_unused]] int decodeWithRoom(const QByteArray &packed, qint64 room)
{
    // The refusal's text is made before the read starts; in a fresh process that first loads
    // the string tables, which the application has long done by the time it reads a list.
    const auto refused = DCFileListError::unreadable(ru("недостаточно памяти"));
    const qint64 size = kxtest::statusKiB("VmSize:") * 1024;
    const rlimit limit{rlim_t(size + room), rlim_t(size + room)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    const auto result = DCFileListReader::decode(packed, DCFileListLimits::standard());
    return !result.ok() && result.error() == refused ? 0 : 1;
}
}

// An address space too small for the list: the reader refuses it instead of letting an
// allocation failure end the process, on the decoding thread as well as in the parser.
// The child is a fresh run of this test alone, not a copy of this process: memory that earlier
// tests (or a read here) left mapped and free would let the list fit in a copy after all.
TEST(HostileFileList, RunningOutOfMemoryRefusesTheList)
{
#ifdef KX_ADDRESS_SANITIZER
    GTEST_SKIP() << "an address space limit cannot work with the sanitizer's shadow memory";
#else
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QByteArray xml = kRoot + "<!--" + noise(300'000) + "-->\n";
    for (int i = 0; i < 500'000; ++i)
        xml += "<File Name=\"f" + QByteArray::number(i) + "\" Size=\"1\"/>\n";
    xml += "</FileListing>";
    const QByteArray packed = kxtest::repeatedXmlBzip2({}, xml, 1);
    xml.clear();
    ASSERT_GE(packed.size(), 128 * 1024) << "must take the threaded decoder";
    for (const qint64 room : {4 * kMiB, 24 * kMiB}) {
        SCOPED_TRACE(room);
        EXPECT_EXIT(std::_Exit(decodeWithRoom(packed, room)), ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
    // With room enough the same list is read.
    EXPECT_TRUE(DCFileListReader::decode(packed, DCFileListLimits::standard()).ok());
#endif
}

// Queue snapshots skip comments and processing instructions, so a huge one used to be read
// through, in time growing with the square of its size. The first overlong token in byte
// order is now refused as the stream hands the file to the parser.
TEST(HostileQueueSnapshot, OverlongMarkupIsRefused)
{
    const auto tag = QueueSnapshotError::limitExceeded(ru("размер или число атрибутов"));
    const auto markup =
        QueueSnapshotError::limitExceeded(ru("размер комментария, инструкции обработки или другой разметки XML"));
    const QByteArray root = "<Downloads>";
    const QByteArray end = "</Downloads>";
    const qint64 big = 2 * kBound;
    const struct {
        const char *name;
        QByteArray xml;
        std::optional<QueueSnapshotError> expected;
    } cases[] = {
        {"comment", kxtest::repeatedXml(root + "<!--", "a", big, "-->" + end), markup},
        {"processing instruction", kxtest::repeatedXml(root + "<?pi ", "a", big, "?>" + end), markup},
        {"attribute value", kxtest::repeatedXml(root + "<Download Target=\"/", "a", big, "\" Size=\"1\" Priority=\"3\"/>" + end),
         tag},
        {"white space in a start tag", kxtest::repeatedXml("<Downloads", " ", big, ">" + end), tag},
        {"comment of exactly the bound", kxtest::repeatedXml(root + "<!--", "a", kBound - 7, "-->" + end), std::nullopt},
        {"comment one byte over", kxtest::repeatedXml(root + "<!--", "a", kBound - 6, "-->" + end), markup},
        // First failure in byte order: invalid UTF-8 before the token, then after it.
        {"bad byte first", kxtest::repeatedXml(root + "\xFF<!--", "a", big, "-->" + end),
         QueueSnapshotError::invalidFormat(ru("поддерживается только корректный UTF-8"))},
        {"bad byte later", kxtest::repeatedXml(root + "<!--", "a", big, "-->\xFF" + end), markup},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        expectOutcome(QueueSnapshotXML::read(QUrl::fromLocalFile(writeFile(dir, c.xml)), false), c.expected);
    }
}

TEST(HostileQueueSnapshot, HugeCommentIsRefusedInBoundedMemory)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, kxtest::repeatedXml("<Downloads><!--", "a", 32 * kMiB, "--></Downloads>"));
    std::optional<Result<QList<QueueSnapshotRecord>, QueueSnapshotError>> result;
    const auto growth =
        kxtest::peakMemoryGrowth([&] { result.emplace(QueueSnapshotXML::read(QUrl::fromLocalFile(path), false)); });
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(),
              QueueSnapshotError::limitExceeded(ru("размер комментария, инструкции обработки или другой разметки XML")));
    expectWithinExtraMemory(growth);
}
