// The quick road through file lists against the expat road: for every text the scanner
// accepts, the list must be the one expat makes of it, whatever slices the bytes arrive in;
// everything else must be left to expat. Expat's answer for a text is had by appending a
// comment after the root element: it changes nothing for expat, and the scanner never accepts
// a comment.
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/DCFileListScanner.h"
#include "support/HostileXml.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {
const QByteArray kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
// Thirty-nine base32 digits, the full length of a hash; the cases use it both as a TTH and as a
// CID.
const QByteArray kTTH = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";

// The declaration takes 56 bytes and the root start tag with its line feed 26, so the body begins
// at byte 82. The case that keeps only the first 90 bytes therefore ends eight bytes into the
// body, after "<File Na".
QByteArray listing(const QByteArray &body) { return kDecl + "<FileListing Version=\"1\">\n" + body + "</FileListing>\n"; }

// One bzip2 stream of 100 kB blocks: many blocks, so the parallel decoder has work.
QByteArray bzip2(const QByteArray &data) { return kxtest::repeatedXmlBzip2(data, {}, 0); }

// The scanner alone, the text handed over in slices of `slice` bytes (0: all at once).
std::optional<Result<DCFileList, DCFileListError>> scanned(const QByteArray &xml, std::size_t slice,
                                                           const DCFileListLimits &limits)
{
    // A scanner serves one text: it is fed in order and then finished. An empty optional from
    // finish() means the text is left to expat, which is not the same as a Result holding an
    // error.
    DCFileListScanner scanner(limits);
    const std::size_t size = std::size_t(xml.size());
    // Slice 0 turns into one step over the whole text. An empty text never enters the loop, so
    // finish() is then asked about a scanner that was fed nothing.
    const std::size_t step = slice == 0 ? std::max<std::size_t>(size, 1) : slice;
    // The last slice is cut to what remains: 10 bytes in slices of 7 are fed as 7 and 3.
    for (std::size_t at = 0; at < size; at += step)
        scanner.feed(xml.constData() + at, std::min(step, size - at));
    return scanner.finish();
}

// The same list, node by node.
::testing::AssertionResult sameList(const Result<DCFileList, DCFileListError> &a,
                                    const Result<DCFileList, DCFileListError> &b)
{
    // This has to come first, because the comparisons further down read through both results as
    // lists. Two failed reads count as equal only when their errors are equal.
    if (a.ok() != b.ok())
        return ::testing::AssertionFailure() << "one read failed and the other did not";
    if (!a.ok())
        return a.error() == b.error() ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure() << "different refusals";
    // Equal node counts are also what makes the ids in the loop below valid for both lists.
    if (a->nodeCount() != b->nodeCount() || a->skipped != b->skipped || a->cid() != b->cid()
        || a->generator() != b->generator() || a->basePath() != b->basePath())
        return ::testing::AssertionFailure() << "different lists: " << a->nodeCount() << " and " << b->nodeCount()
                                             << " entries, " << a->skipped << " and " << b->skipped << " left out";
    // Nodes are compared id by id, starting with the root at 0, so the same entries in another
    // order count as a difference.
    for (qint64 id = 0; id < a->nodeCount(); ++id)
        if (a->node(id) != b->node(id))
            return ::testing::AssertionFailure() << "entry " << id << " differs";
    return ::testing::AssertionSuccess();
}

// Checks one text both ways; true when the scanner accepted it.
bool checkBothRoads(const QByteArray &xml, const DCFileListLimits &limits)
{
    // An empty optional means the scanner declined. In that case no list is compared here, and
    // callers that care about the refusal ask the reader for its error themselves.
    const auto whole = scanned(xml, 0, limits);
    // The reader is given the unchanged text, so it chooses the road itself; its answer is held
    // against expat's below.
    const auto reader = DCFileListReader::decode(xml, limits);
    if (whole) {
        // The comment goes after the root element, where XML still allows one, so the text stays
        // well formed and the scanner is certain to decline it.
        const auto expat = DCFileListReader::decode(xml + "<!---->", limits);
        EXPECT_TRUE(expat.ok()) << "the scanner accepted what expat refuses";
        // As expat's read must have succeeded, this also fails if the scanner answers with an
        // error of its own instead of declining.
        EXPECT_TRUE(sameList(*whole, expat));
        EXPECT_TRUE(sameList(reader, expat));
    }
    // The outcome may not depend on where the slices end: slices of one byte end at every
    // position; a few cuts into two hand over a long rest at once (each read costs a page).
    for (const std::size_t slice : {1, 2, 7, 4096}) {
        const auto sliced = scanned(xml, slice, limits);
        // Whether the scanner accepts at all must not depend on the slicing either, so this is
        // checked for declined texts too.
        EXPECT_EQ(bool(sliced), bool(whole)) << "slices of " << slice;
        // EXPECT does not stop the function, so both optionals are tested before they are
        // dereferenced.
        if (sliced && whole) {
            EXPECT_TRUE(sameList(*sliced, *whole)) << "slices of " << slice;
        }
    }
    // The last cut leaves a single byte for the second call. Texts of fewer than four bytes give
    // cuts of 0, and the empty text also gives -1; those are skipped, as they would not split
    // anything.
    for (const qsizetype cut : {xml.size() / 4, xml.size() / 2, xml.size() - 1}) {
        if (cut <= 0)
            continue;
        DCFileListScanner scanner(limits);
        scanner.feed(xml.constData(), std::size_t(cut));
        scanner.feed(xml.constData() + cut, std::size_t(xml.size() - cut));
        const auto split = scanner.finish();
        EXPECT_EQ(bool(split), bool(whole)) << "cut at " << cut;
        if (split && whole) {
            EXPECT_TRUE(sameList(*split, *whole)) << "cut at " << cut;
        }
    }
    return bool(whole);
}
}

TEST(DCFileListScanner, GivesExpatsListOrLeavesTheTextToExpat)
{
    // Ends with a line feed, so the cases built from it also put white space between elements.
    const QByteArray file = "<File Name=\"a.bin\" Size=\"1\" TTH=\"" + kTTH + "\"/>\n";
    // Name and Size plus A0 to A30 make 33 attributes, one more than the accepted case in the
    // table, which has Name, Size and A0 to A29.
    const QByteArray tag33 = [] {
        QByteArray t = "<File Name=\"n\" Size=\"1\"";
        for (int i = 0; i < 31; ++i)
            t += " A" + QByteArray::number(i) + "=\"v\"";
        return t + "/>";
    }();
    // Each row says whether the scanner must take the text or must decline it. A declined row
    // claims nothing about expat, which may read the text or refuse it. For the tag bound, kTagMax
    // spaces are put inside the tag, so the tag is too long whatever that constant is. The wrong
    // root is renamed in both its tags, so the text stays well formed and only the name is at
    // fault.
    const struct {
        const char *name;
        QByteArray xml;
        bool quick; // whether the scanner may read it itself
    } cases[] = {
        {"minimal, no declaration", "<FileListing Version=\"1\"/>", true},
        {"plain list", listing("<Directory Name=\"Music\">\n" + file + "</Directory>\n"), true},
        {"byte order mark", "\xEF\xBB\xBF" + listing(file), true},
        {"single quotes everywhere",
         "<?xml version='1.0' encoding='UTF8' standalone='no' ?><FileListing Version='1' Base='/a/b/' "
         "CID='" + kTTH + "' Generator='g &amp; \"h\"'><File Name='x' Size='2'/></FileListing>",
         true},
        {"declaration without encoding", "<?xml version=\"1.0\"?>\n<FileListing Version=\"1\"></FileListing>", true},
        {"references", listing("<File Name=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x1f600;&#233;&#xFFFD;\" Size=\"3\"/>"),
         true},
        {"raw UTF-8", listing("<File Name=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" Size=\"3\"/>"), true},
        {"white space in values", listing("<File Name=\"a\tb\nc\r\nd\re\" Size=\"3\"/>"), true},
        {"references to white space and controls",
         listing("<File Name=\"a&#9;b\" Size=\"1\"/><File Name=\"c&#10;\" Size=\"1\"/><File Name=\"&#133;\" "
                 "Size=\"1\"/><File Name=\"&#x7F;\" Size=\"1\"/>"),
         true},
        {"white space inside tags",
         listing("<Directory\n Name = \"d\"\t>\r\n<File Name=\"f\"  Size='1'  />\r\n</Directory  >"), true},
        {"markup characters in values", listing("<File Name=\"a>b/c]]>\" Size=\"1\"/><File Name=\"x'y\" Size='1'/>"),
         true},
        {"unknown elements and their subtrees", listing("<Other x:y=\"1\" _z.-=\"2\"><File Name=\"in\" Size=\"1\"/>"
                                                        "</Other><File Name=\"out\" Size=\"1\"/>"),
         true},
        {"duplicates, unsafe names, files in files",
         listing("<File Name=\"a\" Size=\"1\"/><File Name=\"a\" Size=\"2\"/><File Name=\"..\" Size=\"1\"/>"
                 "<File Name=\"b/c\" Size=\"1\"/><File Name=\"f\" Size=\"1\"><File Name=\"g\" Size=\"1\"/></File>"),
         true},
        {"media and flags",
         listing("<Directory Name=\"d\" Incomplete=\"1\"><File Name=\"m.mp3\" Size=\"5\" MA=\"MPEG\" BR=\"320\" "
                 "TS=\"61\" MV=\"v\" WH=\"1x1\" Incomplete=\"0\"/></Directory>"),
         true},
        {"32 attributes", listing("<File Name=\"n\" Size=\"1\" " + [] {
                                      // Thirty generated names join Name and Size. They must all
                                      // differ, since an attribute given twice is declined for
                                      // that reason alone.
                                      QByteArray t;
                                      for (int i = 0; i < 30; ++i)
                                          t += " A" + QByteArray::number(i) + "=\"v\"";
                                      return t;
                                  }() + "/>"),
         true},

        // Left to expat: refused there, or read there because the scanner does not know them.
        {"empty", "", false},
        {"white space only", " \n", false},
        {"comment", listing("<!-- c -->" + file), false},
        {"processing instruction", listing("<?pi x?>" + file), false},
        {"document type", "<!DOCTYPE FileListing>" + listing(file), false},
        {"CDATA", listing("<Directory Name=\"d\"><![CDATA[x]]></Directory>"), false},
        {"text", listing("text" + file), false},
        {"reference in text", listing("&amp;" + file), false},
        {"control character in a value", listing("<File Name=\"a\x01\" Size=\"1\"/>"), false},
        {"NUL in a value", listing(QByteArray("<File Name=\"a\0\" Size=\"1\"/>", 25)), false},
        {"U+FFFE in a value", listing("<File Name=\"a\xEF\xBF\xBE\" Size=\"1\"/>"), false},
        {"U+FFFF in a value", listing("<File Name=\"a\xEF\xBF\xBF\" Size=\"1\"/>"), false},
        {"overlong UTF-8", listing("<File Name=\"\xC0\xAF\" Size=\"1\"/>"), false},
        {"surrogate", listing("<File Name=\"\xED\xA0\x80\" Size=\"1\"/>"), false},
        {"sequence cut by the quote", listing("<File Name=\"\xE2\x82\" Size=\"1\"/>"), false},
        {"lone continuation byte", listing("<File Name=\"\x80\" Size=\"1\"/>"), false},
        {"past U+10FFFF", listing("<File Name=\"\xF4\x90\x80\x80\" Size=\"1\"/>"), false},
        {"undefined entity", listing("<File Name=\"&nbsp;\" Size=\"1\"/>"), false},
        {"reference to NUL", listing("<File Name=\"&#0;\" Size=\"1\"/>"), false},
        {"reference to a control", listing("<File Name=\"&#1;\" Size=\"1\"/>"), false},
        {"reference to a surrogate", listing("<File Name=\"&#xD800;\" Size=\"1\"/>"), false},
        {"reference past Unicode", listing("<File Name=\"&#x110000;\" Size=\"1\"/>"), false},
        {"upper-case X reference", listing("<File Name=\"&#X41;\" Size=\"1\"/>"), false},
        {"unterminated reference", listing("<File Name=\"&amp\" Size=\"1\"/>"), false},
        {"less-than in a value", listing("<File Name=\"a<b\" Size=\"1\"/>"), false},
        {"unquoted value", listing("<File Name=a Size=\"1\"/>"), false},
        {"no space between attributes", listing("<File Name=\"a\"Size=\"1\"/>"), false},
        {"attribute twice", listing("<File Name=\"a\" Size=\"1\" Name=\"b\"/>"), false},
        {"attribute without value", listing("<File Name Size=\"1\"/>"), false},
        {"33 attributes", listing(tag33), false},
        {"mismatched end tag", listing("<Directory Name=\"d\"></Directry>"), false},
        {"end tag with nothing open", "</FileListing>", false},
        {"second root", "<FileListing Version=\"1\"/><FileListing Version=\"1\"/>", false},
        {"junk after the root", "<FileListing Version=\"1\"/>x", false},
        {"unclosed root", "<FileListing Version=\"1\">" + file, false},
        {"cut inside a tag", listing(file).left(90), false},
        {"non-ASCII element name", listing("<F\xC3\xA9 Name=\"a\"/>"), false},
        {"name starting with a digit", listing("<1File Name=\"a\"/>"), false},
        {"space before the declaration", " " + listing(file), false},
        {"declaration of another version", "<?xml version=\"1.1\"?><FileListing Version=\"1\"/>", false},
        {"declaration of another encoding", "<?xml version=\"1.0\" encoding=\"latin1\"?><FileListing Version=\"1\"/>",
         false},
        {"declaration with a wrong standalone", "<?xml version=\"1.0\" standalone=\"maybe\"?><FileListing Version=\"1\"/>",
         false},
        {"declaration out of order",
         "<?xml version=\"1.0\" standalone=\"yes\" encoding=\"utf-8\"?><FileListing Version=\"1\"/>", false},
        {"declaration unclosed", "<?xml version=\"1.0\" <FileListing Version=\"1\"/>", false},
        {"declaration of 300 bytes",
         "<?xml version=\"1.0\"" + QByteArray(270, ' ') + "?><FileListing Version=\"1\"/>", false},
        {"xml-stylesheet", "<?xml-stylesheet href=\"a\"?><FileListing Version=\"1\"/>", false},
        {"wrong root", listing("").replace("FileListing", "Listing"), false},
        {"missing name", listing("<File Size=\"1\"/>"), false},
        {"bad hash", listing("<File Name=\"a\" Size=\"1\" TTH=\"abc\"/>"), false},
        {"bad size", listing("<File Name=\"a\" Size=\"-1\"/>"), false},
        {"tag past the scanner's bound",
         listing("<File Name=\"a\"" + QByteArray(qsizetype(DCFileListScanner::kTagMax), ' ') + "Size=\"1\"/>"), false},
    };
    for (const auto &c : cases) {
        // Names the row in each failure reported from inside checkBothRoads, whose own messages
        // speak only of slices and cuts.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkBothRoads(c.xml, DCFileListLimits::standard()), c.quick);
    }
}

// The delegate's limits stop the quick road too, and expat then gives the refusal.
TEST(DCFileListScanner, LimitsLeaveTheListToExpat)
{
    // Only the two limits under test are lowered, so no other limit can be the cause of a refusal.
    DCFileListLimits tight = DCFileListLimits::standard();
    tight.entries = 2;
    tight.depth = 2;
    // This holds two entries, as many as the second text below is refused for, yet the depth is
    // the limit that must be reported.
    const QByteArray deep = listing("<Directory Name=\"a\"><Directory Name=\"b\"/></Directory>");
    // The scanner has to decline here and not return a refusal of its own: an error inside the
    // optional would count as accepted.
    EXPECT_FALSE(checkBothRoads(deep, tight));
    EXPECT_EQ(DCFileListReader::decode(deep, tight).error(), DCFileListError::limitExceeded(ru("глубина вложенности")));
    // Two files side by side stay within the depth limit, so only the number of entries can stop
    // this list.
    const QByteArray many = listing("<File Name=\"a\" Size=\"1\"/><File Name=\"b\" Size=\"1\"/>");
    EXPECT_FALSE(checkBothRoads(many, tight));
    EXPECT_EQ(DCFileListReader::decode(many, tight).error(), DCFileListError::limitExceeded(ru("число файлов и папок")));
}

// Every plain fixture, hostile ones included: the scanner's list is expat's, or expat reads it.
TEST(DCFileListScanner, FixturesGiveTheSameOutcomeBothWays)
{
    const QDir dir(QStringLiteral(KX_SOURCE_DIR "/tests/fixtures/filelists"));
    int accepted = 0, files = 0;
    // The filter takes plain XML only; compressed fixtures would mean nothing to the scanner.
    for (const QString &name : dir.entryList({QStringLiteral("*.xml")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray xml = f.readAll();
        accepted += checkBothRoads(xml, DCFileListLimits::standard()) ? 1 : 0;
        ++files;
    }
    // A directory that is not found gives an empty list of names, and the loop would then pass
    // without checking anything.
    EXPECT_GT(files, 50);
    // Without accepted texts the two roads would never be compared, as checkBothRoads compares
    // lists only when the scanner took the text.
    EXPECT_GT(accepted, 10);
}

// A list large enough for the threaded and the parallel decoders: the same list both ways.
TEST(DCFileListScanner, LargeListsGiveTheSameListBothWays)
{
    // The fixed seed gives the same list on each run, and so the same packed sizes for the
    // thresholds checked below.
    std::mt19937 rng(11);
    // There are 32 digits, so the low five bits of a random number are always a valid index.
    const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QByteArray body;
    // 300 folders of 200 files make 60,000 random hashes. Each carries 39 times 5 bits, about 24
    // bytes that no compressor can save, so the hashes alone keep the packed list above 1.4
    // million bytes and past the 1 MiB mark. Shorter or repeated hashes would lose that.
    for (int d = 0; d < 300; ++d) {
        body += "<Directory Name=\"folder " + QByteArray::number(d) + " &amp; more\">\n";
        for (int f = 0; f < 200; ++f) {
            QByteArray tth(39, 'A');
            for (char &c : tth)
                c = digits[rng() & 31];
            body += "<File Name=\"track " + QByteArray::number(f) + " \xC3\xA9.mp3\" Size=\"" + QByteArray::number(rng())
                + "\" TTH=\"" + tth + "\"" + (f % 3 == 0 ? " MA=\"MPEG\" BR=\"320\" TS=\"200\"" : "") + "/>\n";
        }
        body += "</Directory>\n";
    }
    const QByteArray xml = listing(body);
    const QByteArray packed = bzip2(xml);
    ASSERT_GT(packed.size(), 1024 * 1024) << "must reach the parallel decoder";
    // The cut falls just before a folder's start tag, so folders 0 to 29 stay whole and the text
    // well formed. Their 6,000 hashes still need about 146,000 bytes, above the 131,072 required.
    const QByteArray smaller = bzip2(listing(body.left(body.indexOf("<Directory Name=\"folder 30 "))));
    ASSERT_GT(smaller.size(), 128 * 1024) << "must reach the threaded decoder";
    ASSERT_LT(smaller.size(), 1024 * 1024);
    const DCFileListLimits limits = DCFileListLimits::standard();
    // In the packed pairs the comment is added before compression, since it must be part of the
    // XML that expat gets and not bytes behind the archive.
    for (const auto &[quick, expat] :
         {std::pair{packed, bzip2(xml + "<!---->")},
          std::pair{smaller, bzip2(listing(body.left(body.indexOf("<Directory Name=\"folder 30 "))) + "<!---->")},
          std::pair{xml, xml + "<!---->"}}) {
        // Success is asserted first because sameList also calls two equal errors the same.
        const auto a = DCFileListReader::decode(quick, limits);
        ASSERT_TRUE(a.ok());
        EXPECT_TRUE(sameList(a, DCFileListReader::decode(expat, limits)));
    }
    // The reader's result does not show which road it took. This shows that the scanner does
    // accept the text, so the loop above was not just expat against expat.
    EXPECT_TRUE(scanned(xml, 65'536, limits));

    // A stream the parallel decoder gives up on is decoded once more, in order, for the answer.
    DCFileListLimits small = limits;
    // One byte less than the text needs, so the limit is passed only at the very end of the
    // unpacking.
    small.xmlBytes = xml.size() - 1;
    EXPECT_EQ(DCFileListReader::decode(packed, small).error(), DCFileListError::limitExceeded(ru("распакованный XML")));
    EXPECT_EQ(DCFileListReader::decode(packed + "x", limits).error(),
              DCFileListError::decompression(ru("лишние данные после архива")));
}
