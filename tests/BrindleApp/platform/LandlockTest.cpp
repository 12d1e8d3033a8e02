// Landlock's scoping, taken on by a child process exactly as a helper's launcher does.
#include "BrindleApp/platform/Landlock.h"
#include "support/TestSockets.h"

#include <QByteArray>
#include <QUuid>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Runs `probe` in a child that has taken on `ruleset` and returns its exit code (the probe's
// bits), or -1 when the child did not end normally; 100 means the ruleset was refused.
int inChild(const Landlock::Ruleset &ruleset, const std::function<int()> &probe)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(Landlock::restrictSelf(ruleset.fd) ? probe() : 100);
    ::close(ruleset.fd);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
}

TEST(Landlock, AScopedChildReachesNoAbstractSocketAndSignalsNothingOutside)
{
    if (Landlock::abi() < Landlock::scopeABI)
        GTEST_SKIP() << "this kernel's Landlock has no scoping";
    const QByteArray name = "kestrix-landlock-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const int listener = kxtest::listenAbstract(name);
    ASSERT_GE(listener, 0);
    const kxtest::AbstractAddress address(name);

    const Landlock::Ruleset ruleset = Landlock::make(std::nullopt);
    ASSERT_GE(ruleset.fd, 0);
    EXPECT_TRUE(ruleset.scoped);
    const pid_t parent = ::getpid();
    // Bit 0: the abstract socket refused; bit 1: the signal refused.
    EXPECT_EQ(inChild(ruleset,
                      [&] {
                          int refused = 0;
                          const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                          if (::connect(fd, address.get(), address.length) != 0 && errno == EPERM)
                              refused |= 1;
                          if (::kill(parent, 0) != 0 && errno == EPERM)
                              refused |= 2;
                          return refused;
                      }),
              3);
    ::close(listener);
}

TEST(Landlock, AChildConnectsOverTcpToItsOnePortOnlyAndBindsNowhere)
{
    if (Landlock::abi() < Landlock::networkABI)
        GTEST_SKIP() << "this kernel's Landlock has no network rules";
    const int allowed = kxtest::listenTcp(), other = kxtest::listenTcp();
    ASSERT_GE(allowed, 0);
    ASSERT_GE(other, 0);
    const Landlock::Ruleset ruleset = Landlock::make(kxtest::portOf(allowed));
    ASSERT_GE(ruleset.fd, 0);
    EXPECT_TRUE(ruleset.network);
    // Bit 0: the port reached; bit 1: the other port refused; bit 2: binding refused.
    EXPECT_EQ(inChild(ruleset,
                      [&] {
                          int seen = 0;
                          if (kxtest::connectTcp(kxtest::portOf(allowed)) >= 0)
                              seen |= 1;
                          if (kxtest::connectTcp(kxtest::portOf(other)) < 0 && errno == EACCES)
                              seen |= 2;
                          if (kxtest::listenTcp() < 0 && errno == EACCES)
                              seen |= 4;
                          return seen;
                      }),
              7);
    // We ourselves stay free.
    const int mine = kxtest::connectTcp(kxtest::portOf(other));
    EXPECT_GE(mine, 0);
    for (int fd : {mine, allowed, other})
        ::close(fd);
}
