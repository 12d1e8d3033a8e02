/*
 * Checks the list writer by its exact text, by the errors it returns and by reading its output
 * back. The text tests call xml() and pick single lines out of it with lines(), while
 * writeToFile() runs the form that writes to a descriptor and hands back whatever reached the
 * file. The compressed forms must agree byte for byte and unpack to the same XML. DCFileListReader
 * serves as the counterpart: a generated share goes through the writer and the reader and must
 * come back unchanged. The last test leaves lists aside and feeds raw bytes to the bzip2 step.
 */
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/DCFileListWriter.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {
using W = DCFileListWriter;
using E = W::WriterError;
// All 32 base32 digits followed by the first seven again: 39 characters, the only length the
// writer takes.
const QString kCID = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG");
const QString kR1 = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
const QString kR2 = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

// Index 0 is the declaration, 1 the root start tag, 2 the first folder and 3 its first child; the
// tests below rely on these positions.
QStringList lines(const QByteArray &xml)
{
    // Splitting text that ends in a line feed leaves an empty last piece. It is dropped, so the
    // size is the number of real lines.
    QStringList out = QString::fromUtf8(xml).split(u'\n');
    EXPECT_EQ(out.back(), QString()); // every line ends with a line feed, the last one too
    out.removeLast();
    return out;
}

// The outcome goes out through a pointer because the bytes are wanted even after a failure:
// callers check that nothing, or only a part, was written.
QByteArray writeToFile(const std::vector<W::Directory> &dirs, qint64 limit, Result<qint64, E> *result)
{
    QTemporaryFile file;
    EXPECT_TRUE(file.open());
    *result = W::writeCompressed(dirs, kCID, QStringLiteral("G"), file.handle(), limit);
    // The writer used the raw descriptor and left its offset behind the data, so the file is wound
    // back before it is read.
    file.seek(0);
    return file.readAll();
}
}

TEST(DCFileListWriter, WritesTheDocumentedLayout)
{
    // The file notes.txt is given first but must be written last, because folders come before
    // files. No entry stands for the folder Rock: it follows from the first component of the
    // song's path.
    const std::vector<W::Directory> dirs{W::Directory(
        QStringLiteral("Music"),
        {W::Entry({QStringLiteral("notes.txt")}, 12, kR2),
         W::Entry({QStringLiteral("Rock"), QStringLiteral("song.mp3")}, 5'000'000, kR1,
                  DCFileListMedia({}, QStringLiteral("MP3"), {}, 320, 215))})};
    const auto xml = W::xml(dirs, kCID, QStringLiteral("KestrixDC++ <1.0>"));
    ASSERT_TRUE(xml.ok());
    // Of the two numbers in the media facts, 320 becomes BR and 215 becomes TS. The empty texts
    // give no MV or WH attribute, and notes.txt, which has no media, ends right after its TTH.
    EXPECT_EQ(lines(xml.value()),
              (QStringList{
                  QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>"),
                  QStringLiteral("<FileListing Version=\"1\" CID=\"") + kCID
                      + QStringLiteral("\" Base=\"/\" Generator=\"KestrixDC++ &lt;1.0&gt;\">"),
                  QStringLiteral("<Directory Name=\"Music\">"),
                  QStringLiteral("<Directory Name=\"Rock\">"),
                  QStringLiteral("<File Name=\"song.mp3\" Size=\"5000000\" TTH=\"") + kR1
                      + QStringLiteral("\" TS=\"215\" HIT=\"0\" MA=\"MP3\" BR=\"320\"/>"),
                  QStringLiteral("</Directory>"),
                  QStringLiteral("<File Name=\"notes.txt\" Size=\"12\" TTH=\"") + kR2 + QStringLiteral("\"/>"),
                  QStringLiteral("</Directory>"),
                  QStringLiteral("</FileListing>"),
              }));
    // The form for a single root takes the name and entries directly and must give the same bytes.
    EXPECT_EQ(W::xml(QStringLiteral("Music"), dirs[0].entries, kCID, QStringLiteral("KestrixDC++ <1.0>")).value(),
              xml.value());
}

TEST(DCFileListWriter, EmptyShareIsJustTheFrame)
{
    // Three lines remain: the declaration, the root start tag and the root end tag.
    EXPECT_EQ(lines(W::xml({}, kCID, QStringLiteral("g")).value()).size(), 3);
    // A root without entries is still written, as a start and an end tag and not as one
    // self-closing tag.
    const auto withEmptyRoot = lines(W::xml({W::Directory(QStringLiteral("R"), {})}, kCID, {}).value());
    EXPECT_EQ(withEmptyRoot.mid(2, 2),
              (QStringList{QStringLiteral("<Directory Name=\"R\">"), QStringLiteral("</Directory>")}));
}

TEST(DCFileListWriter, OrdersByUtf8BytesWhateverTheInputOrder)
{
    // Both look like the same letter, but the first is the bytes C3 89 and the second 45 CC 81. By
    // bytes the second sorts before Z (5A) and the first after z (7A), so normalising names or
    // sorting by locale would change the order.
    const QString precomposed = QStringLiteral("\u00C9");
    const QString decomposed = QStringLiteral("E\u0301");
    const auto xml = W::xml({W::Directory(QStringLiteral("b"), {}), W::Directory(QStringLiteral("A"), {}),
                             W::Directory(QStringLiteral("a"),
                                          {W::Entry({precomposed}, 1, kR1), W::Entry({decomposed}, 2, kR1),
                                           W::Entry({QStringLiteral("a b")}, 3, kR1), W::Entry({QStringLiteral("Z")}, 4, kR1),
                                           W::Entry({QStringLiteral("z")}, 5, kR1),
                                           W::Entry({QStringLiteral("a")}, 6, kR1)})},
                            kCID, {});
    ASSERT_TRUE(xml.ok());
    QStringList names;
    for (const QString &l : lines(xml.value())) {
        // The name starts six characters on, after Name and its equals sign and quote, and runs to
        // the next quote. Lines without a name, such as end tags, are passed over.
        const qsizetype at = l.indexOf(QStringLiteral("Name=\""));
        if (at >= 0)
            names << l.mid(at + 6, l.indexOf(u'"', at + 6) - at - 6);
    }
    // Roots and files appear in the order they are written: root A, root a with its six files,
    // then root b. A name comes before a longer one that begins with it, so "a" precedes "a b".
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("a"), decomposed, QStringLiteral("Z"),
                                  QStringLiteral("a"), QStringLiteral("a b"), QStringLiteral("z"), precomposed,
                                  QStringLiteral("b")}));
}

TEST(DCFileListWriter, RefusesDuplicatesBeforeWritingAnything)
{
    // Every entry has the same size and hash, so only the paths can clash.
    const auto f = [](QStringList c) { return W::Entry(std::move(c), 1, kR1); };
    // The last two rows pit a file x against a folder x that exists only because of the path x/y,
    // in both input orders. The error names just the clashing component: d/x given twice reports
    // x.
    struct Case {
        std::vector<W::Directory> dirs;
        E error;
    } cases[] = {
        {{W::Directory(QStringLiteral("r"), {}), W::Directory(QStringLiteral("r"), {})}, E::duplicate(QStringLiteral("r"))},
        {{W::Directory(QStringLiteral("r"), {f({"d", "x"}), f({"d", "x"})})}, E::duplicate(QStringLiteral("x"))},
        {{W::Directory(QStringLiteral("r"), {f({"x"}), f({"x", "y"})})}, E::duplicate(QStringLiteral("x"))},
        {{W::Directory(QStringLiteral("r"), {f({"x", "y"}), f({"x"})})}, E::duplicate(QStringLiteral("x"))},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(W::xml(c.dirs, kCID, {}).error(), c.error);
        // Starts out as a success, so the error checked below can only come from the write.
        Result<qint64, E> result = qint64(0);
        EXPECT_TRUE(writeToFile(c.dirs, 1 << 20, &result).isEmpty());
        EXPECT_EQ(result.error(), c.error);
    }
    // The same name in different case or normalisation is a different name.
    EXPECT_TRUE(W::xml({W::Directory(QStringLiteral("r"), {f({"x"}), f({"X"})})}, kCID, {}).ok());
}

TEST(DCFileListWriter, NameRule)
{
    // QString() is the empty name, while QString(QChar(0)) is one character long and refused for
    // its content. The run of 1025 letters is one byte over the longest name.
    const QString refused[] = {
        QStringLiteral("."), QStringLiteral(".."), QString(), QStringLiteral("a/b"), QStringLiteral("a\\b"),
        QStringLiteral("a\tb"), QStringLiteral("a\nb"), QStringLiteral("soft\u00ADhyphen"), QString(1025, u'n'),
        QStringLiteral("line\u2028sep"), QStringLiteral("para\u2029sep"), QStringLiteral("non\uFFFEchar"),
        QStringLiteral("c1\u0085"), QString(QChar(0xD800)) + QStringLiteral("lone"), QString(QChar(0)),
    };
    for (const QString &name : refused) {
        SCOPED_TRACE(name.toStdString());
        // The same name is tried as a root, as a folder inside a path and as a file, because the
        // rule must hold in all three places. The error carries the refused name unchanged.
        EXPECT_EQ(W::xml({W::Directory(name, {})}, kCID, {}).error(), E::invalidName(name));
        EXPECT_EQ(W::xml({W::Directory(QStringLiteral("r"), {W::Entry({name, QStringLiteral("f")}, 1, kR1)})}, kCID, {})
                      .error(),
                  E::invalidName(name));
        EXPECT_EQ(W::xml({W::Directory(QStringLiteral("r"), {W::Entry({name}, 1, kR1)})}, kCID, {}).error(),
                  E::invalidName(name));
    }
    EXPECT_TRUE(W::xml({W::Directory(QString(1024, u'n'), {})}, kCID, {}).ok());
    EXPECT_TRUE(W::xml({W::Directory(QString(512, QChar(0x0436)), {})}, kCID, {}).ok()); // 1024 UTF-8 bytes
    // The limit counts UTF-8 bytes and not characters: 512 letters of two bytes and one x are only
    // 513 characters but 1025 bytes.
    EXPECT_FALSE(W::xml({W::Directory(QString(512, QChar(0x0436)) + u'x', {})}, kCID, {}).ok());
}

TEST(DCFileListWriter, RefusesMalformedIdsAndEntries)
{
    // One digit short, one too many, then a last digit in lower case and the digits 1 and 8, which
    // base32 does not have. The list is empty, so the error must come from the CID.
    for (const QString &cid : {kCID.left(38), kCID + u'A', kCID.left(38) + u'a', kCID.left(38) + u'1',
                               kCID.left(38) + u'8'})
        EXPECT_EQ(W::xml({}, cid, {}).error(), E::invalidEntry());
    // A path without components, a negative size, a hash one digit short and one in lower case.
    // Unlike a bad name, these share one error that does not say which entry it was.
    const std::vector<W::Entry> bad[] = {
        {W::Entry({}, 1, kR1)},
        {W::Entry({QStringLiteral("f")}, -1, kR1)},
        {W::Entry({QStringLiteral("f")}, 1, kR1.left(38))},
        {W::Entry({QStringLiteral("f")}, 1, kR1.toLower())},
    };
    for (const auto &entries : bad)
        EXPECT_EQ(W::xml(QStringLiteral("r"), entries, kCID, {}).error(), E::invalidEntry());
}

TEST(DCFileListWriter, EscapesAndCleansTexts)
{
    // Holds all five characters that XML escapes. A name is kept exactly or refused, whereas media
    // texts and the generator are cleaned of characters that do not belong there.
    const QString name = QStringLiteral("q\"a&p'l<g>Жё");
    // Numbers of zero are treated differently: BR is left out, while TS is written as 0 once there
    // is any media fact.
    const DCFileListMedia media(QStringLiteral("h264\x01\u2028"), QString(), QStringLiteral("1920x1080"), 0, 0);
    // The two control characters, the two noncharacters and the paragraph separator are removed
    // without a replacement, so only the ordinary space remains between "gen" and the brackets.
    const auto xml = W::xml(QStringLiteral("r"), {W::Entry({name}, 1, kR1, media)}, kCID,
                            QStringLiteral("gen\x07\x1b\uFFFF\uFFFE\u2029 <&>"));
    ASSERT_TRUE(xml.ok());
    const QStringList l = lines(xml.value());
    EXPECT_TRUE(l[1].endsWith(QStringLiteral("Generator=\"gen &lt;&amp;&gt;\">"))) << l[1].toStdString();
    EXPECT_EQ(l[3], QStringLiteral("<File Name=\"q&quot;a&amp;p&apos;l&lt;g&gt;Жё\" Size=\"1\" TTH=\"") + kR1
                        + QStringLiteral("\" TS=\"0\" HIT=\"0\" MV=\"h264\" WH=\"1920x1080\"/>"));
    // What we write, our own strict reader takes without skipping anything.
    const auto back = DCFileListReader::decode(xml.value(), DCFileListLimits::standard());
    ASSERT_TRUE(back.ok()) << back.error().payload().toStdString();
    EXPECT_EQ(back->skipped, 0);
    // Id 0 is the list's root and 1 the folder r, so the file is 2.
    EXPECT_EQ(back->name(2), name);
    EXPECT_EQ(back->generator(), QStringLiteral("gen <&>"));
}

TEST(DCFileListWriter, MediaAttributesOnlyWhenThereAreFacts)
{
    const auto line = [](const DCFileListMedia &m) {
        return lines(W::xml(QStringLiteral("r"), {W::Entry({QStringLiteral("f")}, 1, kR1, m)}, kCID, {}).value())[3];
    };
    // Media facts that are all empty or zero are written as if there were none, so no TS or HIT
    // appears either.
    EXPECT_FALSE(line(DCFileListMedia()).contains(QStringLiteral("TS=")));
    EXPECT_TRUE(line(DCFileListMedia({}, QStringLiteral("AAC"), {}, 0, 0))
                    .endsWith(QStringLiteral("TS=\"0\" HIT=\"0\" MA=\"AAC\"/>")));
    // One number is enough to count as a fact, even when every text is empty.
    EXPECT_TRUE(line(DCFileListMedia({}, {}, {}, 1, 0)).endsWith(QStringLiteral("TS=\"0\" HIT=\"0\" BR=\"1\"/>")));
}

TEST(DCFileListWriter, StreamedAndInMemoryFormsAreTheSameBytes)
{
    std::vector<W::Entry> entries;
    // A file line with a five-digit number takes 89 bytes, so the whole text comes to about 2.6
    // million bytes. The remainder by 97 scatters neighbouring entries over 97 folders, so the
    // input is far from the order in which it is written.
    for (int i = 0; i < 30'000; ++i) // a few MiB of text: several flushes of the pending text
        entries.emplace_back(QStringList{QStringLiteral("dir%1").arg(i % 97), QStringLiteral("file %1.bin").arg(i)}, i,
                             kR1);
    const std::vector<W::Directory> dirs{W::Directory(QStringLiteral("Share"), entries)};
    const auto xml = W::xml(dirs, kCID, QStringLiteral("G"));
    ASSERT_TRUE(xml.ok());
    ASSERT_GT(xml->size(), 2 * 1024 * 1024);
    const auto memory = W::compressed(dirs, kCID, QStringLiteral("G"));
    ASSERT_TRUE(memory.ok());
    Result<qint64, E> written = qint64(0);
    const QByteArray streamed = writeToFile(dirs, 256 << 20, &written);
    ASSERT_TRUE(written.ok());
    // The value returned is the number of compressed bytes, not the size of the XML.
    EXPECT_EQ(written.value(), streamed.size());
    EXPECT_EQ(streamed, memory.value());
    EXPECT_EQ(DCFileListReader::decompressBZip2(streamed, 1 << 30).value(), xml.value());
    EXPECT_EQ(W::compressed(QStringLiteral("Share"), entries, kCID, QStringLiteral("G")).value(), memory.value());

    // A limit equal to the compressed size passes; one byte less fails after the first step past it.
    EXPECT_TRUE(writeToFile(dirs, streamed.size(), &written).size() == streamed.size() && written.ok());
    // The limit is noticed only after bytes have gone out, so a caller that gets this error is
    // left with an incomplete file.
    const QByteArray partial = writeToFile(dirs, streamed.size() - 1, &written);
    EXPECT_EQ(written.error(), E::tooLarge());
    EXPECT_FALSE(partial.isEmpty());
}

TEST(DCFileListWriter, RefusedWritesAreOutputErrors)
{
    int fds[2];
    // The pipe only supplies a descriptor number that was valid a moment ago. Once both ends are
    // closed, a write to it must fail.
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    ::close(fds[0]);
    // Even an empty share has its frame to write, so the descriptor is really used.
    EXPECT_EQ(W::writeCompressed({}, kCID, {}, fds[1], 1 << 20).error(), E::output());

    // On Linux this device opens normally but refuses every write for lack of space. Where it
    // cannot be opened, this part is skipped.
    QFile full(QStringLiteral("/dev/full"));
    if (full.open(QIODevice::WriteOnly)) {
        EXPECT_EQ(W::writeCompressed({}, kCID, {}, full.handle(), 1 << 20).error(), E::output());
        // A list long enough to be handed to the compressing thread while more text is made:
        // the failure comes from that thread, and the text after it is not waited for.
        std::vector<W::Entry> entries;
        for (int i = 0; i < 20'000; ++i)
            entries.emplace_back(QStringList{QStringLiteral("file %1.bin").arg(i)}, i, kR1);
        const std::vector<W::Directory> dirs{W::Directory(QStringLiteral("Share"), entries)};
        ASSERT_GT(W::xml(dirs, kCID, QStringLiteral("G"))->size(), 1'100'000);
        // The limit of 1 GiB is far above the text's size, so the failure cannot be taken for a
        // list that is too large.
        EXPECT_EQ(W::writeCompressed(dirs, kCID, QStringLiteral("G"), full.handle(), 1 << 30).error(), E::output());
    }
}

// A generated share written by the writer and read back gives the same folders and files.
TEST(DCFileListWriter, RoundTripThroughTheReader)
{
    // A fixed seed gives the same share on every run, so a failure can be repeated.
    QRandomGenerator rng(42);
    // Mixes characters that XML escapes with letters of two and three UTF-8 bytes and one emoji,
    // which takes two QChars.
    const QString alphabet = QStringLiteral("abcXYZ019 _-.ЖжéΩ✓😀&<>'\"");
    auto randomName = [&] {
        QString s;
        const int n = 1 + int(rng.bounded(12));
        for (int i = 0; i < n; ++i) {
            const int k = int(rng.bounded(alphabet.size()));
            s += alphabet[k];
            // Picking the first half of the emoji adds its second half too; picking the second
            // half alone takes it away again. No name thus holds a lone surrogate, which the
            // writer refuses, but a name can come out shorter than n or even empty.
            if (alphabet[k].isHighSurrogate())
                s += alphabet[k + 1];
            else if (alphabet[k].isLowSurrogate())
                s.chop(1);
        }
        // An added x rescues the results that the writer would refuse as names.
        return s == u"." || s == u".." || s.isEmpty() ? s + u'x' : s;
    };
    auto randomTTH = [&] {
        QString s;
        for (int i = 0; i < 39; ++i)
            s += QChar(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"[rng.bounded(32)]);
        return s;
    };
    std::vector<W::Directory> dirs;
    QHash<QString, const W::Entry *> expected; // full path -> entry
    QSet<QString> seenPaths;
    for (int r = 0; r < 3; ++r) {
        W::Directory d(QStringLiteral("root%1").arg(r), {});
        for (int i = 0; i < 2000; ++i) {
            QStringList c;
            // Zero to three folders above the file. Folders begin with d and files with f, so a
            // file never clashes with a folder of the same name.
            const int depth = int(rng.bounded(4));
            for (int k = 0; k < depth; ++k)
                c << QStringLiteral("d") + randomName();
            c << QStringLiteral("f") + randomName();
            // Built in the form the reader's path() returns, since it serves as the key when the
            // files are looked up.
            const QString path = u'/' + d.name + u'/' + c.join(u'/');
            // The writer refuses the whole list over one duplicate, so a repeated path is left out
            // here.
            if (seenPaths.contains(path))
                continue;
            seenPaths.insert(path);
            // About a third of the files get media. The resolution is fixed and the bit rate at
            // least 1, so there is always a fact to write; facts that are all empty would leave no
            // trace and could not be read back.
            std::optional<DCFileListMedia> media;
            if (rng.bounded(3) == 0)
                media = DCFileListMedia(randomName(), randomName(), QStringLiteral("640x480"), rng.bounded(1000) + 1,
                                        rng.bounded(10000));
            d.entries.emplace_back(c, qint64(rng.bounded(1'000'000'000)), randomTTH(), media);
        }
        dirs.push_back(std::move(d));
    }
    // The map keeps pointers into the entry vectors, so it is filled only when these no longer
    // grow. Adding an entry after this could move them and leave the pointers dangling.
    for (const auto &d : dirs)
        for (const auto &e : d.entries)
            expected.insert(u'/' + d.name + u'/' + e.components.join(u'/'), &e);

    const auto packed = W::compressed(dirs, kCID, QStringLiteral("round trip"));
    ASSERT_TRUE(packed.ok());
    const auto list = DCFileListReader::decode(packed.value(), DCFileListLimits::standard());
    ASSERT_TRUE(list.ok()) << list.error().payload().toStdString();
    EXPECT_EQ(list->skipped, 0);
    EXPECT_EQ(list->cid(), kCID);
    EXPECT_EQ(list->generator(), QStringLiteral("round trip"));
    qint64 files = 0;
    // Id 0 is the root of the list itself, which stands for no generated folder or file.
    for (qint64 id = 1; id < list->nodeCount(); ++id) {
        const auto kids = list->children(id);
        // False sorts before true, so the negated test puts folders first. The strict comparison
        // also rules out two equal names side by side.
        for (std::size_t k = 1; k < kids.size(); ++k) // folders before files, each by bytes
            EXPECT_TRUE(std::pair(!list->isDirectory(kids[k - 1]), list->nameUtf8(kids[k - 1]))
                        < std::pair(!list->isDirectory(kids[k]), list->nameUtf8(kids[k])));
        if (list->isDirectory(id))
            continue;
        ++files;
        // An unknown path gives a null pointer, and the assertion stops the test before it is
        // followed.
        const W::Entry *e = expected.value(list->path(id));
        ASSERT_NE(e, nullptr) << list->path(id).toStdString();
        EXPECT_EQ(list->size(id), e->size);
        EXPECT_EQ(list->tth(id), e->tth);
        EXPECT_EQ(list->media(id), e->media);
    }
    // Every file read was found among the expected ones; equal counts show in addition that none
    // was lost.
    EXPECT_EQ(files, expected.size());
    // The count for the root covers the whole tree, not just its direct children.
    EXPECT_EQ(list->fileCount(0), expected.size());
}

// The stream is joined from blocks compressed apart: around the piece size, with text that
// bzip2's first run-length step grows the most (runs of exactly four), and with random bytes,
// every stream must decode to its input.
TEST(DCFileListWriter, JoinedBlocksDecodeToTheInput)
{
    // Inputs are measured against this size, so it has to follow the writer's piece size for the
    // cases next to the boundary to mean anything.
    const qsizetype piece = 700'000;
    // After four equal bytes bzip2 adds a count byte, so each group of five, such as aaaa0, grows
    // to six. A piece of 700,000 bytes becomes 840,000, which still fits a block of 900,000. The
    // changing letter and the digit keep neighbouring runs from merging into longer ones.
    QByteArray runs;
    for (int i = 0; runs.size() < 3 * piece; ++i)
        runs += QByteArray(4, char('a' + i % 3)) + char('0' + i % 10);
    // Two and a half pieces, so the last one is partly filled. The bytes start out uninitialised
    // and are all set by the loop below.
    QByteArray noise(qsizetype(2.5 * piece), Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : noise)
        c = char(random.generate());
    // Covers no input at all, which must still give a stream that decodes to nothing, one byte,
    // one piece less and more a byte, exactly three pieces of runs, and the noise.
    const std::vector<QByteArray> inputs = {
        {}, QByteArray(1, 'x'), runs.left(piece - 1), runs.left(piece), runs.left(piece + 1), runs, noise,
    };
    for (const QByteArray &input : inputs) {
        const auto packed = W::bzip2(input);
        ASSERT_TRUE(packed.ok()) << input.size();
        EXPECT_EQ(DCFileListReader::decompressBZip2(packed.value(), 1 << 30).value(), input) << input.size();
    }
}
