/*
 * Drives CommandPipe over a real kernel pipe and a Browser that starts without a hub. A test
 * passes text to handleLine() or raw bytes to feed(), then drains the read end and picks fields
 * out of the JSON reply. Datagrams aside, a bad command is answered with an error under its
 * request ID, while bad framing throws.
 */
#include "BrowserFixture.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/CommandPipe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace hubtest;
using hubbrowser::CommandPipe;

namespace {
// folder must be declared before b, because members are initialized in declaration order and b's
// initializer uses folder.
struct HubPipe : ::testing::Test {
    TestProfileFolder folder;
    std::unique_ptr<hubbrowser::Browser> b = makeBrowser(folder);
    int fds[2] = {-1, -1};
    std::unique_ptr<CommandPipe> pipe;

    void SetUp() override
    {
        // Non-blocking, because the write end stays open: a blocking read in output() would wait
        // forever once the pipe is drained. Replies are read only after the command returns, in
        // the same thread, so the pipe is asked to hold up to 1 MiB.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
        ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        pipe = std::make_unique<CommandPipe>(*b, fds[1]);
    }
    void TearDown() override
    {
        // Drop the pipe object before its descriptor is closed, so it cannot outlive the number it
        // writes to.
        pipe.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string output()
    {
        std::string out;
        char buffer[65536];
        ssize_t n;
        // Ends when read() returns -1 for an empty pipe. Each call takes all that is pending, so a
        // reply left unread by one step would show up in the next.
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    // Handles one line and returns "id|error" of the reply ("id|" when ok).
    std::string answer(const std::string &line)
    {
        pipe->handleLine(line);
        const std::string r = output();
        // No output at all is a result of its own, which the datagram test relies on.
        if (r.empty())
            return "none";
        const std::string id = jsonField(r, "id");
        return id + "|" + jsonString(r, "error");
    }
};
}

TEST_F(HubPipe, RequestIdentifiers)
{
    // Until an ID has been read the error goes out under 0; after that it carries the command's
    // own ID. The double blank in "status  9" makes an empty second piece, which is refused as a
    // number.
    EXPECT_EQ(answer(""), "0|Invalid command request ID");
    EXPECT_EQ(answer("status 0"), "0|Invalid command request ID");
    EXPECT_EQ(answer("status 01"), "0|Invalid canonical integer");
    EXPECT_EQ(answer("status 9007199254740992"), "0|Invalid canonical integer");
    EXPECT_EQ(answer("status 9007199254740991"), "9007199254740991|");
    EXPECT_EQ(answer("status 7 extra"), "7|Unsupported read-only hub command");
    EXPECT_EQ(answer("bogus 8"), "8|Unsupported read-only hub command");
    EXPECT_EQ(answer("status  9"), "0|Invalid canonical integer");
}

TEST_F(HubPipe, GrammarRefusals)
{
    // Hex arguments are judged by what they decode to: 61 is a, 0a a line feed, c2a0 a no-break
    // space, 3c61 is <a, and 130 digits make 65 bytes, over the limit. Some rows are well formed
    // and fail on the session's state or ranges, such as a password that nobody asked for.
    const std::pair<std::string, std::string> cases[] = {
        {"connect 1 61", "1|Expected connect ID nickHex passwordHex-or-dash [pidHex]"},
        {"connect 1 6A -", "1|Expected bounded lowercase hex"},
        {"connect 1 616 -", "1|Expected bounded lowercase hex"},
        {"connect 1 " + std::string(130, 'a') + " -", "1|Expected bounded lowercase hex"},
        {"connect 1 0a -", "1|Text contains invalid UTF-8 or control characters"},
        {"connect 1 c2a0 -", "1|Invalid nickname"},
        {"connect 1 3c61 -", "1|Invalid nickname"},
        {"password 2", "2|Expected password ID passwordHex"},
        {"password 2 61", "2|Password is not currently requested"},
        {"search 3 any any 0 2 61", "3|Expected search ID type sizeMode bytes onlyFree queryHex [paged]"},
        {"search 3 any any 0 0 61 pages", "3|Expected search ID type sizeMode bytes onlyFree queryHex [paged]"},
        {"active 4 1.2.3.4", "4|Expected active ID ip port"},
        {"tls 5 1 2", "5|Expected tls ID capable required [keyprintHex]"},
        {"listen 6 65536", "6|Invalid canonical integer"},
        {"passive 7 x", "7|Unexpected passive arguments"},
        {"share 8 21 1", "8|Invalid canonical integer"},
        {"share 8 0 1000", "8|Share must be slots and bytes together, or neither"},
        {"limit 9 1000001", "9|Invalid canonical integer"},
        {"users 10 0", "10|Expected users ID sinceRevision skipRevision"},
        {"users 10 0 5", "10|User revision is not one this session issued"},
        {"commands 11 x", "11|Unexpected commands arguments"},
        {"trace 12 2", "12|Expected trace ID 0-or-1"},
        {"trace-take 13 x", "13|Unexpected trace-take arguments"},
        {"run 14", "14|Expected run ID textHex"},
        {"searches 15 x", "15|Unexpected searches arguments"},
        {"sr 16 61 62 legac", "16|Expected sr ID nickHex resultsHex [legacy]"},
        {"peer-answer 17", "17|Expected peer-answer ID nickHex [tokenHex]"},
        {"hubs 18 0", "18|Hub count is outside the supported range"},
        {"hubs 18 1 2", "18|Expected hubs ID count, or hubs ID normal registered op"},
        {"search-interval 19 600001", "19|Invalid canonical integer"},
        {"tag-timing 20 1", "20|Expected tag-timing ID tagMs shareMs"},
        {"chat 21 610d", "21|Text contains invalid UTF-8 or control characters"},
        {"pm 22 61", "22|Expected pm ID nickHex textHex"},
        {"peer-request 23 x", "23|Expected peer-request ID intent nickHex"},
        {"peer-cancel 24", "24|Expected peer-cancel ID intent"},
        {"disconnect 25 x", "25|Unexpected disconnect arguments"},
        {"quit 26 x", "26|Unexpected disconnect arguments"},
    };
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(answer(line), expected) << line;
}

TEST_F(HubPipe, ReadOnlyPartsAndSettings)
{
    pipe->handleLine("commands 1");
    EXPECT_EQ(jsonField(output(), "commands"), "[]");
    pipe->handleLine("searches 2");
    EXPECT_EQ(jsonField(output(), "incomingSearches"), "[]");
    pipe->handleLine("users 3 0 0");
    EXPECT_EQ(jsonField(output(), "users"),
              "{\"since\":0,\"next\":0,\"skip\":0,\"reset\":false,\"more\":false,\"changes\":[]}");
    pipe->handleLine("share 4 3 1000 20");
    EXPECT_EQ(jsonField(output(), "state.share"), "{\"slots\":3,\"bytes\":1000,\"files\":20}");
    // The keyprint travels as hex, and the tls part of the reply leaves it out.
    pipe->handleLine("tls 5 1 0 " + hex("SHA256/ABC"));
    EXPECT_EQ(jsonField(output(), "state.tls"), "{\"capable\":true,\"required\":false}");
    pipe->handleLine("limit 6 50");
    EXPECT_EQ(jsonField(output(), "state.uploadLimit"), "50");
    pipe->handleLine("active 7 10.1.2.3 4000");
    EXPECT_EQ(jsonField(output(), "state.activeEndpoint"), "{\"ip\":\"10.1.2.3\",\"port\":4000}");
    // The short form counts this hub too, so 3 is stored as 2 others; myInfo() adds this hub back
    // to its class.
    EXPECT_EQ(answer("hubs 8 3"), "8|");
    EXPECT_EQ(b->hubsNormal, 2u);
    EXPECT_EQ(answer("tag-timing 9 0 0"), "9|");
}

TEST_F(HubPipe, DatagramsAreNeverAnswered)
{
    // A datagram line has no request ID to answer under, so well-formed and malformed ones alike
    // produce nothing.
    EXPECT_EQ(answer("datagram x"), "none");
    EXPECT_EQ(answer("datagram x 0G"), "none");
    EXPECT_EQ(answer("datagram x 2453522061"), "none");
    EXPECT_EQ(answer("datagram"), "none");
}

TEST_F(HubPipe, FramingBounds)
{
    // "status 1 " is 9 bytes, so the line is exactly kMaxLine long, with the newline not counted.
    // One byte more is refused at once, without waiting for a newline.
    const std::string exact = "status 1 " + std::string(CommandPipe::kMaxLine - 9, 'x');
    ASSERT_EQ(exact.size(), CommandPipe::kMaxLine);
    EXPECT_EQ(pipe->feed((exact + "\n").data(), exact.size() + 1), CommandPipe::Outcome::Continue);
    EXPECT_EQ(jsonString(output(), "error"), "Unsupported read-only hub command");
    const std::string over = exact + "x";
    EXPECT_EQ(errorOf([&] { pipe->feed(over.data(), over.size()); }), "Invalid or oversized command framing");
}

TEST_F(HubPipe, ControlBytesAndTruncation)
{
    EXPECT_EQ(errorOf([&] { pipe->feed("status 1\r\n", 10); }), "Invalid or oversized command framing");
    // A new pipe starts with nothing buffered from the refused bytes. finish() then finds stat
    // without a newline and throws.
    CommandPipe second(*b, fds[1]);
    second.feed("stat", 4);
    EXPECT_EQ(errorOf([&] { second.finish(); }), "Truncated command framing");
}

TEST_F(HubPipe, QuitStopsTheRead)
{
    // quit is answered, but the rest of the same buffer is dropped, so status 3 gets no reply.
    const std::string bytes = "status 1\nquit 2\nstatus 3\n";
    EXPECT_EQ(pipe->feed(bytes.data(), bytes.size()), CommandPipe::Outcome::Quit);
    const std::string out = output();
    EXPECT_NE(out.find("\"id\":2,"), std::string::npos);
    EXPECT_EQ(out.find("\"id\":3,"), std::string::npos);
}

TEST_F(HubPipe, SecondConnectIsRefused)
{
    // The relay port (9, discard) is closed on loopback, so the attempt fails or stays pending.
    EXPECT_EQ(answer("connect 1 " + hex("alice") + " -"), "1|");
    EXPECT_EQ(answer("connect 2 " + hex("alice") + " -"), "2|Only one explicit connection is allowed per helper");
    // Disconnecting does not give back the one permitted attempt.
    EXPECT_EQ(answer("disconnect 3"), "3|");
    EXPECT_EQ(answer("connect 4 " + hex("alice") + " -"), "4|Only one explicit connection is allowed per helper");
}

TEST_F(HubPipe, AdcIdentityMustBeCanonical)
{
    TestProfileFolder f2;
    auto adc = makeBrowser(f2, true);
    // Writes to the same descriptor as the fixture's pipe, so output() reads its replies too.
    CommandPipe p(*adc, fds[1]);
    p.handleLine("connect 1 " + hex("alice") + " - " + hex(std::string(38, 'A')));
    const std::string r = output();
    // The command itself is accepted; the bad identity, 38 characters instead of 39, shows up as
    // the session's error state.
    EXPECT_EQ(jsonField(r, "ok"), "true");
    EXPECT_EQ(jsonString(r, "state.phase"), "error");
    EXPECT_EQ(jsonString(r, "state.message"), "The identity kept for ADC is not a valid one");
    EXPECT_EQ(jsonString(r, "state.failure"), "transport");
}
