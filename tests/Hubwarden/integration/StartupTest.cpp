// The helper's start-up refusals: every bad argument or unsafe profile ends the process with
// exit code 1, exactly one line on standard error and no reply at all.
#include "Hubwarden/support/HelperDriver.h"
#include "Hubwarden/support/TestProfileFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

using namespace hubtest;

namespace {
// Every refusal gives this same text whatever the cause. It is compared as a whole, newline
// included, so a second line or an added detail would fail the tests.
const char kFatal[] = "Hubwarden stopped after a protocol or profile validation failure\n";

// The list alternates option and value, so only even positions are compared and a value that looks
// like an option is never replaced. The list is taken by value, which leaves the caller's copy
// intact. An option that is not in the list changes nothing.
std::vector<std::string> with(std::vector<std::string> args, const std::string &option, const std::string &value)
{
    for (std::size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i] == option)
            args[i + 1] = value;
    return args;
}

// The process itself must start; the refusal is its exit code. Waiting for the exit first means
// that the output is complete when it is checked. The reason appears in each message because the
// helper's own text does not tell the cases apart.
void expectRefused(const std::vector<std::string> &args, const std::string &why)
{
    HelperDriver helper;
    ASSERT_TRUE(helper.start(args)) << why;
    EXPECT_EQ(helper.wait(5000), 1) << why;
    EXPECT_EQ(helper.errorOutput(), kFatal) << why;
    EXPECT_EQ(helper.readLine(100), "") << why;
    EXPECT_EQ(helper.pendingOutput(), "") << why;
}

struct HubStartup : ::testing::Test {
    TestProfileFolder folder;
    // Port 5000 is only a well-formed relay port. No test here sends a connect command, so nothing
    // has to listen on it.
    std::vector<std::string> good() const { return HelperDriver::arguments(folder.path(), folder.identity(), 5000); }
};
}

TEST_F(HubStartup, GoodStartAnswersWithIdZero)
{
    HelperDriver helper;
    ASSERT_TRUE(helper.start(good()));
    // The helper sends this line unasked, before any command, which is why it carries id 0.
    const std::string first = helper.readLine();
    EXPECT_EQ(jsonField(first, "id"), "0");
    EXPECT_EQ(jsonField(first, "ok"), "true");
    EXPECT_EQ(jsonString(first, "state.phase"), "disconnected");
    EXPECT_EQ(jsonField(first, "state.revision"), "1");
    struct stat st {};
    const std::string lock = folder.path() + "/.vorren-hub-lock";
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    // Only the permission bits are compared: the lock file must be readable and writable by its
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.errorOutput(), "");
}

TEST_F(HubStartup, ArgumentShapeRefusals)
{
    auto args = good();
    auto odd = args;
    odd.pop_back();
    expectRefused(odd, "17 arguments");
    auto nineteen = args;
    nineteen.push_back("--protocol");
    nineteen.push_back("adc");
    nineteen.push_back("x");
    expectRefused(nineteen, "19 arguments");
    auto duplicate = args;
    // Option names sit at even positions, so overwriting one keeps the number of arguments and the
    // pairing intact, and the repeated name is the only thing wrong.
    duplicate[2] = "--profile";
    expectRefused(duplicate, "duplicate option");
    // A ninth pair is tied to --protocol. This case has the right count with another name, and the
    // last case below has the right name with an upper-case value.
    auto nineNoProtocol = args;
    nineNoProtocol.push_back("--other");
    nineNoProtocol.push_back("x");
    expectRefused(nineNoProtocol, "nine pairs without --protocol");
    auto unknown = args;
    unknown[14] = "--encodings";
    expectRefused(unknown, "unknown option word");
    expectRefused(with(args, "--encoding", ""), "empty encoding");
    auto badProtocol = args;
    badProtocol.push_back("--protocol");
    badProtocol.push_back("ADC");
    expectRefused(badProtocol, "bad protocol");
}

// Each case gets its own fresh folder: host, IP, port and encoding are checked after the
// profile was taken, so a shared folder would be refused as reused instead.
TEST_F(HubStartup, ValueRefusals)
{
    // Each value is meant to break one rule while the other arguments stay good. For example,
    // 65536 is one above the highest port, 0411 has a leading zero, and the three tokens have
    // upper-case digits, half the length and a letter that is not hexadecimal.
    const std::map<std::string, std::vector<std::string>> bad = {
        {"--port", {"0411", "65536", "0", "-1"}},
        {"--relay-port", {"0"}},
        {"--token", {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef", "0123456789abcdef0123456789abcdeg"}},
        {"--identity", {"1", "1:2:3", "01:2", "x:y"}},
        {"--host", {"Hub.example.org", "hub..example.org", "-hub.example.org", "hub.example.org.", "hub_x.org",
                    std::string(254, 'a')}},
        {"--ip", {"127.0.0.01", "224.0.0.1", "0.1.2.3", "255.255.255.255", "localhost"}},
        {"--encoding", {"latin1", "UTF8"}},
        {"--profile", {"/tmp/vorren-hub-browser-abcde", "/tmp/vorren-hub-browser-" + std::string(65, 'a'),
                       "/tmp/vorren-hub-browser-abc.def", "/var/tmp/vorren-hub-browser-abcdef",
                       "/tmp/vorren-hub-browser-missing"}},
    };
    for (const auto &[option, values] : bad) {
        for (const auto &value : values) {
            TestProfileFolder fresh;
            expectRefused(with(HelperDriver::arguments(fresh.path(), fresh.identity(), 5000), option, value),
                          option + " " + value);
            // Refusals before the profile check leave the folder untouched.
            const bool early = option == "--port" || option == "--relay-port" ? value != "0"
                : option == "--token" || option == "--identity" || option == "--profile";
            // The conditional operator binds more loosely than ||, so both port options take the
            // first branch and count as early unless the value is "0". For example, --port 65536
            // must leave no lock file, while for --port 0 and every --host value the file is not
            // checked.
            if (early) {
                EXPECT_FALSE(std::filesystem::exists(fresh.path() + "/.vorren-hub-lock")) << option << " " << value;
            }
        }
    }
}

TEST_F(HubStartup, AcceptedEdgeValues)
{
    // A dotted IPv4 address is a valid normalised host.
    HelperDriver helper;
    ASSERT_TRUE(helper.start(with(good(), "--host", "10.0.0.1")));
    EXPECT_EQ(jsonField(helper.readLine(), "id"), "0");
}

// Each fault is undone before the next is introduced, so every refusal has a single cause. The
// successful start has to come last, because it takes the folder and later starts would be refused
// as reuse.
TEST_F(HubStartup, UnsafeFolders)
{
    ::chmod(folder.path().c_str(), 0750);
    expectRefused(good(), "mode 0750");
    ::chmod(folder.path().c_str(), 0700);

    const std::string marker = folder.path() + "/.vorren-hub-browser";
    {
        // One appended byte makes the marker 20 bytes long; cutting it back to 19 restores it.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    }
    expectRefused(good(), "marker of 20 bytes");
    ::truncate(marker.c_str(), 19);

    const std::string extra = folder.path() + "/.vorren-hub-lock";
    {
        // An empty file is enough, since the mere presence of the lock file marks the folder as
        // used.
        const int fd = ::open(extra.c_str(), O_WRONLY | O_CREAT, 0600);
        ::close(fd);
    }
    expectRefused(good(), "reused folder");
    ::unlink(extra.c_str());

    expectRefused(with(good(), "--identity", "1:1"), "identity of another folder");

    HelperDriver helper;
    // This start also shows that the refusal just before it left no lock file behind.
    ASSERT_TRUE(helper.start(good()));
    EXPECT_EQ(jsonField(helper.readLine(), "id"), "0");
}

TEST_F(HubStartup, SymbolicLinkInPlaceOfTheFolder)
{
    TestProfileFolder real;
    // The name has the form of a valid profile path and the identity passed is that of the real
    // folder, so the link itself is what gets refused. A link left by an interrupted run is
    // removed first, because symlink fails if the name exists.
    const std::string link = "/tmp/vorren-hub-browser-symlnk";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(real.path().c_str(), link.c_str()), 0);
    expectRefused(HelperDriver::arguments(link, real.identity(), 5000), "symbolic link");
    ::unlink(link.c_str());
}

TEST_F(HubStartup, SecondHelperOnTheSameFolderIsRefused)
{
    HelperDriver first;
    ASSERT_TRUE(first.start(good()));
    // The reply proves that the first helper has taken the folder before the second one starts.
    ASSERT_EQ(jsonField(first.readLine(), "id"), "0");
    expectRefused(good(), "second helper");
}

TEST_F(HubStartup, FramingFailuresAreFatal)
{
    // The three inputs are a carriage return before the newline, a last line cut off by end of
    // input, and a line of more than 9300 bytes. Each needs a fresh folder because a used one
    // would be refused at start-up.
    for (const std::string &bytes : {std::string("status 1\r\n"), std::string("status 1"),
                                     "status 1 " + std::string(9300, 'x') + "\n"}) {
        TestProfileFolder f;
        HelperDriver helper;
        ASSERT_TRUE(helper.start(HelperDriver::arguments(f.path(), f.identity(), 5000)));
        ASSERT_EQ(jsonField(helper.readLine(), "id"), "0");
        helper.write(bytes);
        helper.closeInput();
        EXPECT_EQ(helper.wait(), 1);
        EXPECT_EQ(helper.errorOutput(), kFatal);
    }
}

TEST_F(HubStartup, QuitAnswersThenExits)
{
    HelperDriver helper;
    ASSERT_TRUE(helper.start(good()));
    helper.readLine();
    // All three commands arrive in one write. The malformed quit only gets an error and the helper
    // carries on; the second quit is answered and ends it, so the status command behind it must
    // stay unanswered.
    helper.write("quit 1 x\nquit 2\nstatus 3\n");
    EXPECT_EQ(jsonString(helper.readLine(), "error"), "Unexpected disconnect arguments");
    const std::string quit = helper.readLine();
    EXPECT_EQ(jsonField(quit, "id"), "2");
    EXPECT_EQ(jsonString(quit, "state.message"), "Disconnected by request");
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_EQ(helper.readLine(200), "");
}

TEST_F(HubStartup, ProfileChangedWhileRunningIsFatal)
{
    HelperDriver helper;
    ASSERT_TRUE(helper.start(good()));
    helper.readLine();
    ::chmod(folder.path().c_str(), 0755);
    // The input stays open, so the exit can only come from the helper noticing the changed mode,
    // not from end of input.
    helper.write("status 1\n");
    EXPECT_EQ(helper.wait(), 1);
    EXPECT_EQ(helper.errorOutput(), kFatal);
    ::chmod(folder.path().c_str(), 0700);
}
