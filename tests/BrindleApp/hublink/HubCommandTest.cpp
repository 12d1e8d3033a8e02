/*
 * Pins down the wire form of hub commands. A factory such as connect or share only builds a
 * HubCommand; its arguments are judged when encoded(id) runs, which returns either one finished
 * text line or a HubError. That is why the tables below can hold invalid commands next to valid
 * ones. The tests compare exact bytes, the error kind or the line length, and do the same for
 * HubSearchAnswer::line, whose output is carried inside the search results command. Id 7 is used
 * wherever the id itself is not under test.
 */
#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubCommand.h"
#include "BrindleApp/hublink/HubKeyprint.h"

#include <gtest/gtest.h>

namespace {

using Kind = HubError::Kind;

// A valid root has 39 Base32 characters, 195 bits for a 192-bit hash. The three spare bits at the
// end must be zero, which leaves only A, I, Q and Y as the last character.
const QString kRoot = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"); // ends in Q
// 39 characters of A are well formed too, so a test can break one rule at a time by changing the
// length or the last character.
const QString kPID = QString(39, u'A');

// A refusal becomes a marker text without a line feed. It can't equal an encoded line, so a
// comparison fails with readable output instead of reading a value that isn't there.
QByteArray line(const HubCommand &c, qint64 id = 7)
{
    const auto r = c.encoded(id);
    return r ? *r : QByteArray("<refused>");
}

// The mirror of line(): an accepted command gives nullopt, which compares unequal to every
// HubError, so a test that expects a refusal fails if the command was encoded.
std::optional<HubError> refusal(const HubCommand &c, qint64 id = 7)
{
    const auto r = c.encoded(id);
    return r ? std::nullopt : std::optional<HubError>(r.error());
}

// The defaults form a valid answer with one free slot of two. The path keeps its backslash as it
// is, and tests replace the size or path to make an answer distinct or invalid.
HubSearchAnswer answer(qint64 size = 10, QString path = QStringLiteral("a\\b.txt"))
{
    return HubSearchAnswer{size, 1, 2, kRoot, std::move(path)};
}

} // namespace

// Ids run from 1 to 2^53 - 1 = 9007199254740991, the range in which a double still holds every
// integer exactly. Zero, a negative id and 2^53 itself are refused even for a command without
// arguments.
TEST(HubCommand, RequestIdBounds)
{
    EXPECT_EQ(refusal(HubCommand::status(), 0), HubError(Kind::invalidReply));
    EXPECT_EQ(refusal(HubCommand::status(), -1), HubError(Kind::invalidReply));
    EXPECT_EQ(refusal(HubCommand::status(), 9007199254740992LL), HubError(Kind::invalidReply));
    EXPECT_EQ(line(HubCommand::status(), 9007199254740991LL), QByteArray("status 9007199254740991\n"));
}

TEST(HubCommand, ExactBytesOfEveryLineShape)
{
    // The text has braces, hyphens and upper-case digits; the expected lines have 32 lower-case
    // hex digits and nothing else.
    const QUuid intent = QUuid::fromString(QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    const HubSearchRequest ab = *HubSearchRequest::make(QStringLiteral("ab"), HubSearchFileType::video,
                                                       HubSearchSizeMode::atLeast, 1048576, true);
    // The certificate is a single zero byte. Its content does not matter, since the test only
    // needs a valid keyprint text to put on the tls line.
    const QString kp = HubKeyprint::fromCertificate(QByteArray(1, '\0')).text();
    struct Case {
        HubCommand command;
        QByteArray bytes;
    };
    // Text arguments are written as hex of their UTF-8 bytes: "me" is 6d65 and the Cyrillic letter
    // is d18f. This lets blanks, tabs and line feeds inside a chat message travel without breaking
    // the line into extra fields. An empty password is written as "-", so that it keeps its place
    // before the PID, while an empty PID, reply token or keyprint is left off the end. For share,
    // no advert at all gives three zeros, and a missing or negative last value is written as 0.
    const Case cases[] = {
        {HubCommand::status(), "status 7\n"},
        {HubCommand::quit(), "quit 7\n"},
        {HubCommand::disconnect(), "disconnect 7\n"},
        {HubCommand::searches(), "searches 7\n"},
        {HubCommand::userCommands(), "commands 7\n"},
        {HubCommand::takeProtocol(), "trace-take 7\n"},
        {HubCommand::connect("me", "", ""), "connect 7 6d65 -\n"},
        {HubCommand::connect("me", "pw", kPID), "connect 7 6d65 7077 " + kPID.toLatin1().toHex() + "\n"},
        {HubCommand::password(QString::fromUtf8("я")), "password 7 d18f\n"},
        {HubCommand::search(ab), "search 7 video atLeast 1048576 1 6162 paged\n"},
        {HubCommand::requestPeer("bob", intent), "peer-request 7 0a1b2c3d4e5f60718293a4b5c6d7e8f9 626f62\n"},
        {HubCommand::cancelPeer(intent), "peer-cancel 7 0a1b2c3d4e5f60718293a4b5c6d7e8f9\n"},
        {HubCommand::say("hi\tthere\n"), "chat 7 68690974686572650a\n"},
        {HubCommand::hubCount(1), "hubs 7 1\n"},
        {HubCommand::hubCounts({999, 0, 0}), "hubs 7 999 0 0\n"},
        {HubCommand::searchInterval(15000), "search-interval 7 15000\n"},
        {HubCommand::tagPace({900000, 0}), "tag-timing 7 900000 0\n"},
        {HubCommand::listen(0), "listen 7 0\n"},
        {HubCommand::share(std::nullopt), "share 7 0 0 0\n"},
        {HubCommand::share(HubShareAdvert{3, 1024, std::nullopt}), "share 7 3 1024 0\n"},
        {HubCommand::share(HubShareAdvert{3, 1024, -5}), "share 7 3 1024 0\n"},
        {HubCommand::share(HubShareAdvert{3, 1024, 42}), "share 7 3 1024 42\n"},
        {HubCommand::uploadLimit(0), "limit 7 0\n"},
        {HubCommand::tls({true, false, {}}), "tls 7 1 0\n"},
        {HubCommand::tls({false, true, kp}), "tls 7 0 1 " + kp.toLatin1().toHex() + "\n"},
        {HubCommand::answerPeer("bob"), "peer-answer 7 626f62\n"},
        {HubCommand::answerPeer("bob", "r1"), "peer-answer 7 626f62 7231\n"},
        {HubCommand::watchProtocol(true), "trace 7 1\n"},
        {HubCommand::watchProtocol(false), "trace 7 0\n"},
        {HubCommand::runUserCommand("$Kick x|"), "run 7 244b69636b20787c\n"},
        {HubCommand::users(0, 0), "users 7 0 0\n"},
        {HubCommand::users(7, 5), "users 7 7 5\n"},
        {HubCommand::datagram(QByteArray("\x01\xff", 2)), "datagram 7 01ff\n"},
        {HubCommand::privateMessage("bob", "yo"), "pm 7 626f62 796f\n"},
    };
    // The expected bytes are printed with a mismatch, because the cases carry no name of their
    // own.
    for (const Case &c : cases)
        EXPECT_EQ(line(c.command), c.bytes) << c.bytes.toStdString();
    // The intent is written in lower case whatever case its text form had.
    EXPECT_EQ(line(HubCommand::cancelPeer(QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")))),
              QByteArray("peer-cancel 7 0a1b2c3d4e5f60718293a4b5c6d7e8f9\n"));
}

TEST(HubCommand, SearchResultsLine)
{
    // An answer is five fields joined by tabs: size, free slots, total slots, root and path. The
    // line has no line feed at its end.
    const QString first = *answer(10).line();
    EXPECT_EQ(first, "10\t1\t2\t" + kRoot + "\ta\\b.txt");
    const QString second = *answer(0, "c").line();
    // The answers are joined by a line feed first and then hex-encoded as one block, so the
    // command stays a single line however many answers it carries. The word "legacy" is added in
    // clear after the block only when the last argument is true.
    const QByteArray expected = "sr 7 626f62 " + (first + "\n" + second).toUtf8().toHex() + " legacy\n";
    EXPECT_EQ(line(HubCommand::searchResults("bob", {answer(10), answer(0, "c")}, true)), expected);
    // The line feed between the two answers must show up as 0a directly after the hex of the first
    // one.
    EXPECT_TRUE(expected.contains(first.toUtf8().toHex() + "0a"));
    EXPECT_EQ(line(HubCommand::searchResults("bob", {answer()}, false)),
              "sr 7 626f62 " + first.toUtf8().toHex() + "\n");
    // A command carries one to five answers. None and six are refused, and five identical ones are
    // accepted, so duplicates are not a reason to refuse.
    EXPECT_EQ(refusal(HubCommand::searchResults("bob", {}, false)), HubError(Kind::invalidReply));
    EXPECT_EQ(refusal(HubCommand::searchResults("bob", std::vector<HubSearchAnswer>(6, answer()), false)),
              HubError(Kind::invalidReply));
    EXPECT_TRUE(HubCommand::searchResults("bob", std::vector<HubSearchAnswer>(5, answer()), false).encoded(7));
    // One bad answer refuses the whole command; the valid one beside it is not sent alone.
    EXPECT_EQ(refusal(HubCommand::searchResults("bob", {answer(), answer(-1)}, false)), HubError(Kind::invalidReply));
    // A bad nickname gives another kind of error than a bad answer: rejected instead of
    // invalidReply.
    EXPECT_EQ(refusal(HubCommand::searchResults("b b", {answer()}, false))->kind(), Kind::rejected);
}

TEST(HubCommand, AnswerLineBounds)
{
    struct Case {
        HubSearchAnswer a;
        bool ok;
    };
    // Exactly the longest path allowed; one more character is refused in the table.
    const QString path1024(1024, u'p');
    // The size may reach 8796093022208, which is 2^43 or 8 TiB, and no more. Total slots run from
    // 1 to 1000 and free slots from 0 to the total, so 2 free of 1 is refused. A tab or line feed
    // in the path would be read as a field or answer separator, and $ and | are refused as well,
    // while backslashes and non-ASCII letters pass.
    const Case cases[] = {
        {{8796093022208, 0, 1, kRoot, "x"}, true},
        {{8796093022209, 0, 1, kRoot, "x"}, false},
        {{-1, 0, 1, kRoot, "x"}, false},
        {{1, 0, 0, kRoot, "x"}, false},
        {{1, 0, 1000, kRoot, "x"}, true},
        {{1, 0, 1001, kRoot, "x"}, false},
        {{1, 0, -1, kRoot, "x"}, false},
        {{1, 2, 1, kRoot, "x"}, false},
        {{1, -1, 1, kRoot, "x"}, false},
        {{1, 1, 1, kRoot.left(38) + "B", "x"}, false}, // last character not A, I, Q or Y
        {{1, 1, 1, kRoot.toLower(), "x"}, false},
        {{1, 1, 1, kRoot, ""}, false},
        {{1, 1, 1, kRoot, path1024}, true},
        {{1, 1, 1, kRoot, path1024 + "p"}, false},
        {{1, 1, 1, kRoot, "a\tb"}, false},
        {{1, 1, 1, kRoot, "a$b"}, false},
        {{1, 1, 1, kRoot, "a|b"}, false},
        {{1, 1, 1, kRoot, "a\nb"}, false},
        {{1, 1, 1, kRoot, QString::fromUtf8("папка\\файл")}, true},
    };
    for (const Case &c : cases) {
        const auto r = c.a.line();
        // Size, slots and path length are printed because they are enough to find the failing row
        // in an unnamed table.
        EXPECT_EQ(bool(r), c.ok) << c.a.size << " " << c.a.freeSlots << "/" << c.a.totalSlots << " " << c.a.path.size();
        if (!r) {
            EXPECT_EQ(r.error(), HubError(Kind::invalidReply));
        }
    }
}

TEST(HubCommand, ChecksAtAndPastEveryBound)
{
    // Seven characters of prefix and 121 of Base32 letters make 128, the longest keyprint text the
    // tls command takes.
    const QString kpOk = QStringLiteral("SHA256/") + QString(121, u'A');
    // The table checks only the kind of error, as kinds are what tell a bad nickname or password
    // from any other refused argument.
    struct Case {
        const char *what;
        HubCommand command;
        std::optional<Kind> error; // nothing: accepted
    };
    // An empty optional stands for "accepted" in the table, so that such rows read as ok.
    const std::optional<Kind> ok;
    // Some limits bind several values together. The three hub counts may add up to 999 at most:
    // 333 + 333 + 333 passes and 500 + 500 + 0 does not, although hubCount alone takes 1000. A
    // share needs both slots and bytes, so either one without the other is refused. The second
    // number of users can't be set while the first is 0. Lengths are counted in bytes: 61 two-byte
    // letters after the prefix make 7 + 122 = 129, past the 128 of tls, though there are only 68
    // characters.
    const Case cases[] = {
        {"connect nick blank", HubCommand::connect("a b", "", ""), Kind::invalidNickname},
        {"connect nick 65", HubCommand::connect(QString(65, u'n'), "", ""), Kind::invalidNickname},
        {"connect nick 64", HubCommand::connect(QString(64, u'n'), "", ""), ok},
        {"connect password 257", HubCommand::connect("me", QString(257, u'p'), ""), Kind::invalidPassword},
        {"connect password 256", HubCommand::connect("me", QString(256, u'p'), ""), ok},
        {"connect pid 38", HubCommand::connect("me", "", QString(38, u'A')), Kind::invalidReply},
        {"connect pid 40", HubCommand::connect("me", "", QString(40, u'A')), Kind::invalidReply},
        {"connect pid lower", HubCommand::connect("me", "", QString(38, u'A') + "a"), Kind::invalidReply},
        {"connect pid 0", HubCommand::connect("me", "", QString(38, u'A') + "0"), Kind::invalidReply},
        {"connect pid 1", HubCommand::connect("me", "", QString(38, u'A') + "1"), Kind::invalidReply},
        {"connect pid 8", HubCommand::connect("me", "", QString(38, u'A') + "8"), Kind::invalidReply},
        {"connect pid 9", HubCommand::connect("me", "", QString(38, u'A') + "9"), Kind::invalidReply},
        {"password empty", HubCommand::password(""), Kind::invalidPassword},
        {"password pipe", HubCommand::password("a|b"), Kind::invalidPassword},
        {"hubCount 0", HubCommand::hubCount(0), Kind::invalidReply},
        {"hubCount 1000", HubCommand::hubCount(1000), ok},
        {"hubCount 1001", HubCommand::hubCount(1001), Kind::invalidReply},
        {"hubCounts 500 500 0", HubCommand::hubCounts({500, 500, 0}), Kind::invalidReply},
        {"hubCounts -1", HubCommand::hubCounts({-1, 0, 0}), Kind::invalidReply},
        {"hubCounts 333 333 333", HubCommand::hubCounts({333, 333, 333}), ok},
        {"searchInterval 14999", HubCommand::searchInterval(14999), Kind::invalidReply},
        {"searchInterval 600000", HubCommand::searchInterval(600000), ok},
        {"searchInterval 600001", HubCommand::searchInterval(600001), Kind::invalidReply},
        {"tagPace 900001", HubCommand::tagPace({900001, 0}), Kind::invalidReply},
        {"tagPace share 900001", HubCommand::tagPace({0, 900001}), Kind::invalidReply},
        {"tagPace negative", HubCommand::tagPace({-1, 0}), Kind::invalidReply},
        {"listen 65535", HubCommand::listen(65535), ok},
        {"listen 65536", HubCommand::listen(65536), Kind::invalidReply},
        {"listen -1", HubCommand::listen(-1), Kind::invalidReply},
        {"share 0 slots 1 byte", HubCommand::share(HubShareAdvert{0, 1, std::nullopt}), Kind::invalidReply},
        {"share 1 slot 0 bytes", HubCommand::share(HubShareAdvert{1, 0, std::nullopt}), Kind::invalidReply},
        {"share 21 slots", HubCommand::share(HubShareAdvert{21, 5, std::nullopt}), Kind::invalidReply},
        {"share 20 slots 8 TiB", HubCommand::share(HubShareAdvert{20, 8796093022208, std::nullopt}), ok},
        {"share over 8 TiB", HubCommand::share(HubShareAdvert{1, 8796093022209, std::nullopt}), Kind::invalidReply},
        {"share files over 8 TiB", HubCommand::share(HubShareAdvert{1, 1, 8796093022209}), Kind::invalidReply},
        {"uploadLimit 1000000", HubCommand::uploadLimit(1000000), ok},
        {"uploadLimit 1000001", HubCommand::uploadLimit(1000001), Kind::invalidReply},
        {"uploadLimit -1", HubCommand::uploadLimit(-1), Kind::invalidReply},
        {"tls 128", HubCommand::tls({true, true, kpOk}), ok},
        {"tls 129", HubCommand::tls({true, true, kpOk + "A"}), Kind::invalidReply},
        {"tls no prefix", HubCommand::tls({true, true, "sha256/AAAA"}), Kind::invalidReply},
        {"tls blank", HubCommand::tls({true, true, "SHA256/AA AA"}), Kind::invalidReply},
        {"tls control", HubCommand::tls({true, true, "SHA256/AA\x01"}), Kind::invalidReply},
        {"tls non-ASCII over 128 bytes", HubCommand::tls({true, true, "SHA256/" + QString(61, QChar(0x44F))}), Kind::invalidReply},
        {"run empty", HubCommand::runUserCommand(""), Kind::invalidReply},
        {"run line feed", HubCommand::runUserCommand("a\nb"), Kind::invalidReply},
        {"run U+2028", HubCommand::runUserCommand(QString("a") + QChar(0x2028)), Kind::invalidReply},
        {"run 1000 bytes", HubCommand::runUserCommand(QString(1000, u'r')), Kind::invalidReply},
        {"run 995 bytes", HubCommand::runUserCommand(QString(995, u'r')), ok},
        {"run 996 bytes", HubCommand::runUserCommand(QString(996, u'r')), ok},
        {"run 997 bytes", HubCommand::runUserCommand(QString(997, u'r')), Kind::invalidReply},
        {"run 1025 bytes", HubCommand::runUserCommand(QString(1025, u'r')), Kind::invalidReply},
        {"users 0 5", HubCommand::users(0, 5), Kind::invalidReply},
        {"users -1", HubCommand::users(-1, 0), Kind::invalidReply},
        {"users 2^53", HubCommand::users(9007199254740992LL, 0), Kind::invalidReply},
        {"users 2^53-1", HubCommand::users(9007199254740991LL, 9007199254740991LL), ok},
        {"datagram empty", HubCommand::datagram(QByteArray()), Kind::invalidReply},
        {"datagram 1600", HubCommand::datagram(QByteArray(1600, 'x')), ok},
        {"datagram 1601", HubCommand::datagram(QByteArray(1601, 'x')), Kind::invalidReply},
        {"say 4096", HubCommand::say(QString(4096, u's')), ok},
        {"say 4097", HubCommand::say(QString(4097, u's')), Kind::rejected},
        {"say blank", HubCommand::say(" \n\t"), Kind::rejected},
        {"say CR", HubCommand::say("a\rb"), Kind::rejected},
        {"pm 128 + 4096", HubCommand::privateMessage(QString(128, u'n'), QString(4096, u's')), ok},
        {"pm nick 129", HubCommand::privateMessage(QString(129, u'n'), "x"), Kind::rejected},
        {"pm nick $", HubCommand::privateMessage("a$", "x"), Kind::rejected},
        {"peer-request nick >", HubCommand::requestPeer("a>", QUuid::createUuid()), Kind::rejected},
        {"peer-answer nick nbsp", HubCommand::answerPeer(QString("a") + QChar(0xA0)), Kind::rejected},
        {"peer-answer token blank", HubCommand::answerPeer("a", "r 1"), Kind::invalidReply},
        {"peer-answer token long", HubCommand::answerPeer("a", QString(65, 't')), Kind::invalidReply},
        {"search 64-byte query", HubCommand::search(*HubSearchRequest::make(QString(64, u'q'), HubSearchFileType::any, HubSearchSizeMode::any, 0, false)), ok},
    };
    // Accepted rows are not compared byte by byte here; they must only keep the form shared by all
    // lines.
    for (const Case &c : cases) {
        const auto r = c.command.encoded(7);
        if (!c.error) {
            EXPECT_TRUE(r) << c.what;
            if (r) {
                EXPECT_TRUE(r->endsWith('\n')) << c.what;
                // Together with the check above this means that the only line feed is the last
                // byte, so no argument can start a second command.
                EXPECT_EQ(r->count('\n'), 1) << c.what;
                // Hex encoding keeps everything before the line feed within printable ASCII, from
                // 0x20 to 0x7E, even when the argument was binary or Cyrillic.
                for (const char ch : *r)
                    EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch <= 0x7E)) << c.what;
            }
        } else {
            // The assertion leaves the test at once if the command was accepted, because there
            // would be no error to read below.
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().kind(), *c.error) << c.what;
        }
    }
}

// The limit applies to the finished line, not to the argument, so the number of digits in the id
// decides whether a long command still fits. Each byte of text costs two characters. For chat the
// id can't tip the balance: with the longest id of 16 digits the line has 5 + 16 + 1 + 8192 + 1 =
// 8215 bytes, still under 9216.
TEST(HubCommand, CapsCountTheWholeLine)
{
    // "run 7 " + hex + "\n": 996 bytes give 6 + 1992 + 1 = 1999, 997 bytes 2001.
    EXPECT_EQ(HubCommand::runUserCommand(QString(996, u'r')).encoded(7)->size(), 1999);
    EXPECT_EQ(HubCommand::runUserCommand(QString(997, u'r')).encoded(7).error(), HubError(HubError::Kind::invalidReply));
    // A longer id counts too: 995 bytes with id 9999 make exactly 2000, with id 99999 2001.
    EXPECT_EQ(HubCommand::runUserCommand(QString(995, u'r')).encoded(9999)->size(), 2000);
    // The same 995 bytes that fit with a four-digit id are refused here only because of the fifth
    // digit.
    EXPECT_FALSE(HubCommand::runUserCommand(QString(995, u'r')).encoded(99999));
    // say with 4096 bytes: "chat " + id + " " + 8192 + "\n" fits 9216.
    EXPECT_EQ(HubCommand::say(QString(4096, u's')).encoded(7)->size(), 5 + 1 + 1 + 8192 + 1);
    // A datagram line of 1600 bytes is "datagram 12 " + 3200 + "\n" with a two-digit id.
    EXPECT_EQ(HubCommand::datagram(QByteArray(1600, 'x')).encoded(12)->size(), 3213);
}

// A tab is told apart from other forbidden characters: a line feed in the same command gives
// invalidReply, while a tab gives rejected with a localized text meant to be shown.
TEST(HubCommand, RunRefusesTabWithItsOwnText)
{
    const auto r = HubCommand::runUserCommand("$To: x\thello").encoded(7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), HubError::Kind::rejected);
    // The payload must match the translated string exactly, so the source text here and in the
    // command have to be changed together.
    EXPECT_EQ(r.error().payload(), L10n::tr(ru("Команда хаба содержит табуляцию, её нельзя отправить.")));
    // For this kind the description is the payload itself, with nothing added around it.
    EXPECT_EQ(r.error().errorDescription(), r.error().payload());
}
