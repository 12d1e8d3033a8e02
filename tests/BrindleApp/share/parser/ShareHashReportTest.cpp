// How the answer lines of a folder-indexing run are read: order, identities, progress bounds,
// leaves and the lines that are ignored.
#include "BrindleApp/share/ShareHashReport.h"

#include <gtest/gtest.h>

namespace {
const QByteArray kTth = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ";
// The values are size, seconds, nanoseconds, device and inode. The sizes, 100 and 50, are what the
// progress and finish numbers below are measured against.
const ShareIndex::Identity kA{100, 1700000000, 5, 2049, 11};
const ShareIndex::Identity kB{50, 1700000001, 0, 2049, 12};

QByteArray hex(const char *path) { return QByteArray(path).toHex(); }

// Builds a complete answer of eight fields parted by single spaces: the word, the path in hex,
// five identity numbers and the TTH. Tests vary the identity or the TTH to get a line that is well
// formed but does not match.
QByteArray hashed(const char *path, const ShareIndex::Identity &i, const QByteArray &tth = kTth)
{
    return "hashed " + hex(path) + ' ' + QByteArray::number(i.size) + ' ' + QByteArray::number(i.modifiedSeconds) + ' ' +
           QByteArray::number(i.modifiedNanoseconds) + ' ' + QByteArray::number(i.device) + ' ' +
           QByteArray::number(i.inode) + ' ' + tth;
}

struct Reading {
    // Both vectors come before the report, whose callbacks write into them through the captured
    // this. For the same reason a Reading must stay where it was built: a copy's callbacks would
    // still fill the first object.
    std::vector<ShareHashEvent> events;
    std::vector<std::tuple<QString, qint64, QString>> kept;
    ShareHashReport report;

    explicit Reading(std::vector<ShareHashCandidate> candidates = {{QStringLiteral("a/b"), kA}, {QStringLiteral("c"), kB}})
        : report(std::move(candidates), [this](const ShareHashEvent &e) { events.push_back(e); },
                 [this](const QString &l, qint64 s, const QString &t) { kept.emplace_back(l, s, t); })
    {
    }
    Reading &feed(std::initializer_list<QByteArray> lines)
    {
        for (const QByteArray &l : lines)
            report.take(l);
        return *this;
    }
};

using E = ShareHashEvent;
}

TEST(ShareHashReport, ProgressThenHashed)
{
    Reading run;
    run.feed({"ready", "progress 10", hashed("a/b", kA)});
    // 10 bytes were already counted, so the final line first adds the other 90; the advances then
    // sum to the file's 100 bytes before it is reported finished.
    EXPECT_EQ(run.events, (std::vector<E>{E::advanced(10), E::advanced(90), E::finished(100, true)}));
    ASSERT_EQ(run.report.entries().size(), 1u);
    EXPECT_EQ(run.report.entries()[0], (ShareIndex::Entry{QStringLiteral("a/b"), kA, QString::fromLatin1(kTth), {}}));
}

TEST(ShareHashReport, ProgressOutsideTheFileIsIgnored)
{
    Reading run;
    // a/b has 100 bytes, so 150 lies beyond its end; x and +20 are not plain digits. None of these
    // three yields an event.
    run.feed({"ready", "progress 150", "progress 10", "progress 5", "progress 10", "progress x", "progress +20"});
    EXPECT_EQ(run.events, (std::vector<E>{E::advanced(10), E::advanced(10)}));
}

TEST(ShareHashReport, LinesBeforeReadyAreIgnoredButResultsCount)
{
    Reading run;
    // The hashed line is dropped, not kept for later, while a result is taken at any time and a
    // later one replaces it.
    run.feed({hashed("a/b", kA), "result early", "progress 10"});
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(run.report.result(), QByteArray("early"));
    run.feed({"ready", "result done"});
    EXPECT_EQ(run.report.result(), QByteArray("done"));
}

TEST(ShareHashReport, FinalLinesThatFailTheFile)
{
    // Each line ends the current file without an entry. Identity numbers must equal the requested
    // ones, so nanoseconds 6 instead of 5 is enough to fail. A final B in the TTH sets one of the
    // three bits that 39 base32 characters have beyond 192, and 1e2 is no integer even though it
    // means 100.
    const struct {
        const char *name;
        QByteArray line;
    } cases[] = {
        {"seven fields", hashed("a/b", kA).left(hashed("a/b", kA).lastIndexOf(' '))},
        {"nine fields", hashed("a/b", kA) + " extra"},
        {"lower-case TTH", hashed("a/b", kA, kTth.toLower())},
        {"TTH with spare bits", hashed("a/b", kA, kTth.left(38) + "B")},
        {"other nanoseconds", hashed("a/b", {100, 1700000000, 6, 2049, 11})},
        {"other inode", hashed("a/b", {100, 1700000000, 5, 2049, 99})},
        {"a failure word", "failed " + hex("a/b") + " read-failed"},
        {"a number that does not read", "hashed " + hex("a/b") + " 1e2 1700000000 5 2049 11 " + kTth},
    };
    for (const auto &c : cases) {
        Reading run;
        run.feed({"ready", "progress 30", c.line});
        // On failure no advance is sent for the rest; the finish event itself carries the 70 bytes
        // not yet counted.
        EXPECT_EQ(run.events, (std::vector<E>{E::advanced(30), E::finished(70, false)})) << c.name;
        EXPECT_TRUE(run.report.entries().empty()) << c.name;
        // The next file is current now.
        run.feed({hashed("c", kB)});
        EXPECT_EQ(run.report.entries().size(), 1u) << c.name;
    }
}

TEST(ShareHashReport, FilesAreReportedInRequestOrder)
{
    Reading run;
    // c is not the current file yet, so its line is lost and has to come again after a/b.
    run.feed({"ready", hashed("c", kB)});
    EXPECT_TRUE(run.events.empty());
    run.feed({hashed("a/b", kA), hashed("c", kB)});
    EXPECT_EQ(run.report.entries().size(), 2u);
    // Past the last file everything but results is ignored.
    run.feed({hashed("c", kB), "result done"});
    EXPECT_EQ(run.report.entries().size(), 2u);
    EXPECT_EQ(run.report.result(), QByteArray("done"));
}

TEST(ShareHashReport, LeavesGoWithTheirOwnFileOnly)
{
    Reading run;
    // The first leaves line names a file that is not current, and LATE arrives when a/b is already
    // finished. Extra spaces between the fields are skipped, but the two spaces inside the leaf
    // text must survive.
    run.feed({"ready", "leaves " + hex("c") + " WRONGFILE", "leaves   " + hex("a/b") + " LEAVES  TEXT", hashed("a/b", kA),
              "leaves " + hex("a/b") + " LATE", hashed("c", kB)});
    ASSERT_EQ(run.kept.size(), 1u);
    // Leaves come before the TTH is known, so they are held until the hashed line succeeds and are
    // then passed on with the size and the TTH. c finishes without leaves and adds nothing.
    EXPECT_EQ(run.kept[0], std::make_tuple(QStringLiteral("LEAVES  TEXT"), qint64(100), QString::fromLatin1(kTth)));
}

TEST(ShareHashReport, PathsCompareAsUnicodeTextAndHexInEitherCase)
{
    Reading run({{QStringLiteral("caf\u00E9"), kA}});
    // The candidate uses the single character U+00E9, the answer an e followed by U+0301.
    // toUpper() also raises the command word, which has to be put back in lower case to be
    // recognised.
    run.feed({"ready", hashed("cafe\xCC\x81", kA).toUpper().replace("HASHED", "hashed")});
    EXPECT_EQ(run.report.entries().size(), 1u);
}

TEST(ShareHashReport, DecodeHex)
{
    EXPECT_EQ(ShareHashReport::decodeHex("612f62"), QStringLiteral("a/b"));
    EXPECT_EQ(ShareHashReport::decodeHex("612F62"), QStringLiteral("a/b"));
    // Empty text, odd lengths and characters that are not hex digits are refused. c0af is proper
    // hex, but its bytes are an overlong form that UTF-8 forbids.
    for (const char *bad : {"", "6", "612", "zz", "c0af", "ed a0 80"})
        EXPECT_FALSE(ShareHashReport::decodeHex(QByteArrayView(bad)).has_value()) << bad;
    // A request holds only the paths, one hex line each in the order given; the identities stay on
    // this side for the comparison.
    EXPECT_EQ(ShareHashReport::requestLines({{QStringLiteral("a/b"), kA}, {QStringLiteral("é"), kB}}),
              QByteArray("612f62\nc3a9\n"));
}
