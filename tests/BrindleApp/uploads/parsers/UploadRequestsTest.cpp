/*
 * Checks the strict reading of upload request payloads and the frames and log text produced in
 * answer. A payload has one accepted spelling, four pieces with single blanks between them, and
 * gives a target, a start and a length that is empty for -1. Numbers go through the same canonical
 * form, which has no signs or leading zeros.
 */
#include "BrindleApp/uploads/UploadRequests.h"

#include <gtest/gtest.h>

using namespace PeerUploadProtocol;

namespace {

const QByteArray root = QByteArray(38, 'A') + 'Q';

std::optional<Request> parsed(const QByteArray &payload) { return parse(payload); }

}

TEST(UploadRequests, ReadsTheThreeTargets)
{
    EXPECT_EQ(parsed("file files.xml.bz2 0 -1"), (Request{Target::fileList(), 0, std::nullopt}));
    EXPECT_EQ(parsed("file TTH/" + root + " 0 1000"), (Request{Target::file(QString::fromLatin1(root)), 0, 1000}));
    EXPECT_EQ(parsed("tthl TTH/" + root + " 0 -1"), (Request{Target::tree(QString::fromLatin1(root)), 0, std::nullopt}));
    EXPECT_EQ(parsed("file TTH/" + root + " 9223372036854775807 -1")->start, 9223372036854775807LL);
}

TEST(UploadRequests, RefusesEveryBrokenPayload)
{
    // Still 39 characters with a valid ending, so only the small letter can cause the refusal.
    const QByteArray lower = QByteArray(37, 'A') + "aQ";
    const QByteArray shortRoot = QByteArray(37, 'A') + 'Q';
    // A 192-bit root fills 38 base32 letters (190 bits) and two bits of the last, whose other
    // three bits must be zero. Q is 10000 and passes; B is 00001 and does not.
    const QByteArray badEnd = QByteArray(38, 'A') + 'B';
    const QList<QByteArray> cases{
        "file TTH/" + lower + " 0 1",
        "file TTH/" + shortRoot + " 0 1",
        "file TTH/" + badEnd + " 0 1",
        "file " + root + " 0 1",            // no "TTH/"
        "tthl files.xml.bz2 0 -1",          // a list has no tree
        "file /share/movie.mkv 0 -1",       // paths are not served
        "list / 0 -1",
        "file TTH/" + root + " 0 0",        // zero length
        "file TTH/" + root + " -1 10",      // signs
        "file TTH/" + root + " +1 10",
        "file TTH/" + root + " 007 10",     // leading zero
        "file TTH/" + root + " 10000000000000000000 10", // 20 digits
        "file TTH/" + root + " 9223372036854775808 10",  // 2^63
        "file TTH/" + root + " 0 -2",
        "file TTH/" + root + " 0 -1 ZL1",   // a fifth piece
        "file  TTH/" + root + " 0 -1",      // two blanks
        "file TTH/" + root + " 0 -1 ",      // trailing blank
        "file TTH/" + root + " 0",
        "",
        "file files.xml.bz2 0 -1\x80",
    };
    for (const auto &payload : cases)
        EXPECT_FALSE(parsed(payload)) << payload.constData();
}

TEST(UploadRequests, CanonicalNumbers)
{
    EXPECT_EQ(canonical("0"), 0);
    EXPECT_EQ(canonical("9223372036854775807"), 9223372036854775807LL);
    // The last text has 19 digits, as many as the largest accepted number, so counting digits
    // would not be enough to refuse it.
    for (const char *text : {"", "00", "01", " 1", "1 ", "1e3", "99999999999999999999", "9999999999999999999"})
        EXPECT_FALSE(canonical(text)) << text;
}

TEST(UploadRequests, HeaderCarriesTheLengthSent)
{
    EXPECT_EQ(header({Target::fileList(), 0, std::nullopt}, 5), QByteArray("$ADCSND file files.xml.bz2 0 5|"));
    EXPECT_EQ(header({Target::tree(QString::fromLatin1(root)), 0, std::nullopt}, 48),
              "$ADCSND tthl TTH/" + root + " 0 48|");
    // The length comes from the second argument, not from the request: 1000 bytes were asked for
    // and 900 are announced.
    EXPECT_EQ(header({Target::file(QString::fromLatin1(root)), 100, 1000}, 900), "$ADCSND file TTH/" + root + " 100 900|");
    EXPECT_EQ(notAvailable(), QByteArray("$Error File Not Available|"));
    EXPECT_EQ(maxedOut(), QByteArray("$MaxedOut|"));
}

TEST(UploadRequests, RefusedFramesAreLoggedShortAndPrintable)
{
    // These 300 bytes are cut to 120. Each unprintable byte becomes one "?", a line break too, so
    // a logged frame stays on one line.
    QByteArray frame = "$ADCGET \x01\xff" + QByteArray(290, 'x');
    const QByteArray text = refusalText(frame);
    EXPECT_EQ(text.size(), 120);
    EXPECT_TRUE(text.startsWith("$ADCGET ??xx"));
    EXPECT_EQ(refusalText("$ADCGET a\nb"), QByteArray("$ADCGET a?b"));
}
