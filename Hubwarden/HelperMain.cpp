#include "Hubwarden/HelperMain.h"

#include "Hubwarden/Browser.h"
#include "Hubwarden/CommandPipe.h"
#include "Hubwarden/Invalid.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace hubbrowser {

namespace {
constexpr char kFatalLine[] = "Hubwarden stopped after a protocol or profile validation failure\n";

void writeFatalLine()
{
    std::size_t done = 0;
    const std::size_t total = sizeof kFatalLine - 1;
    while (done < total) {
        const ssize_t n = ::write(STDERR_FILENO, kFatalLine + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Runs until the end of input or `quit`; every failure that is not a refused command
// propagates out of here and ends the process.
void serve(Browser &browser, int replyFd)
{
    CommandPipe pipe(browser, replyFd);
    char buffer[CommandPipe::kReadChunk];
    for (;;) {
        browser.tick();
        pollfd fds[2] = {};
        fds[0].fd = STDIN_FILENO;
        fds[0].events = POLLIN;
        fds[1].fd = browser.socketFd;
        fds[1].events = browser.pollEvents();
        const nfds_t count = browser.socketFd >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, 100);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw Invalid("Hub event loop failed");
        }
        if (count == 2 && fds[1].revents != 0 && browser.socketFd == fds[1].fd)
            browser.serveSocket(fds[1].revents);
        if (fds[0].revents & POLLNVAL)
            throw Invalid("Hub command pipe failed");
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n == 0) {
                pipe.finish();
                return;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw Invalid("Hub command pipe failed");
            }
            const auto outcome = pipe.feed(buffer, static_cast<std::size_t>(n));
            for (ssize_t i = 0; i < n; ++i)
                buffer[i] = 0;
            if (outcome == CommandPipe::Outcome::Quit)
                return;
        }
    }
}
}

int runHelper(int argc, const char *const *argv)
{
    ::umask(077);
    std::signal(SIGPIPE, SIG_IGN);
    // Every reply builds up to 64 KiB of text; keep freed heap instead of handing it back to
    // the kernel after each one and faulting it in again for the next.
    ::mallopt(M_TRIM_THRESHOLD, 16 << 20);

    const int replyFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (replyFd < 0)
        return 1;
    // Stray output of any kind must never be taken for a reply.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(replyFd);
        return 1;
    }

    std::unique_ptr<Browser> browser;
    try {
        StartupOptions options = StartupOptions::parse(argc, argv);
        browser = std::make_unique<Browser>(options);
        options.checkHubValues();
        CommandPipe::sendReply(replyFd, browser->reply(0, true, std::string(), false, std::nullopt, false, false));
        serve(*browser, replyFd);
    } catch (...) {
        browser.reset();
        writeFatalLine();
        ::close(replyFd);
        return 1;
    }
    browser.reset();
    ::close(replyFd);
    return 0;
}

}
