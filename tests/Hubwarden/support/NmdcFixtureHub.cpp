/*
 * Runs a Python script as a child process and turns its output lines into a list of received
 * commands. start() writes the scenario to a temporary file, spawns the script with pipes on input
 * and output, takes the port from its first line and then starts readLoop(). That thread fills
 * m_received and m_closes under m_mutex, and the query methods read them under the same lock.
 * control() writes to the child's input, and stop() closes that input to end the script before it
 * joins the reader and removes the file.
 */
#include "Hubwarden/support/NmdcFixtureHub.h"

#include "Hubwarden/support/TestNet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace hubtest {

namespace {
std::string unhex(const std::string &hex)
{
    // Two digits make one byte: "4142" gives "AB". A single digit left at the end is dropped, and
    // std::stoi throws when a pair does not begin with a hex digit.
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}
}

NmdcFixtureHub::~NmdcFixtureHub()
{
    stop();
}

bool NmdcFixtureHub::start(const std::string &scenarioJson)
{
    // mkstemp replaces the X letters in place, so this must be a writable array.
    char templ[] = "/tmp/kx-nmdc-scenario-XXXXXX";
    const int fd = ::mkstemp(templ);
    if (fd < 0)
        return false;
    // Stored before the write, so that stop() also removes the file when a later step of start()
    // fails.
    m_scenarioPath = templ;
    const bool written = ::write(fd, scenarioJson.data(), scenarioJson.size()) == static_cast<ssize_t>(scenarioJson.size());
    ::close(fd);
    if (!written)
        return false;

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = sourceDir() + "/tests/fixtures/nmdc_hub.py";
    // The system interpreter starts in a fraction of the time a version-manager shim needs.
    const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<char *> argv = {const_cast<char *>(python), const_cast<char *>(script.c_str()),
                                const_cast<char *>(m_scenarioPath.c_str()), nullptr};
    const int rc = ::posix_spawnp(&m_pid, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    // First line: PORT n
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Read byte by byte so that nothing after the line feed is taken here and lost to readLoop().
    // The 100 ms poll brings the loop back to check its deadline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (::read(m_out, &c, 1) != 1)
            return false;
        line.push_back(c);
    }
    if (line.rfind("PORT ", 0) != 0)
        return false;
    // For "PORT 4111" the number starts at offset 5. Text that is not a number gives 0, which
    // makes start() return false.
    m_port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    // Started after the port line has been read, so m_out has one reader at a time.
    m_reader = std::thread([this] { readLoop(); });
    return m_port != 0;
}

void NmdcFixtureHub::readLoop()
{
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(m_out, chunk, sizeof chunk);
        if (n <= 0)
            return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t at;
        // Complete lines are taken out and a partial one waits in `buffer` for the next chunk.
        // Lines other than RECV and CLOSED are ignored.
        while ((at = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, at);
            buffer.erase(0, at + 1);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (line.rfind("RECV ", 0) == 0)
                m_received.push_back(unhex(line.substr(5)));
            else if (line == "CLOSED")
                ++m_closes;
        }
    }
}

void NmdcFixtureHub::stop()
{
    // Each step resets its own field, so a second call, such as the one from the destructor, does
    // nothing more.
    if (m_in >= 0) {
        ::close(m_in); // the fixture stops at the end of its input
        m_in = -1;
    }
    if (m_pid > 0) {
        int status = 0;
        bool ended = false;
        // Up to 300 waits of 10 ms, about 3 seconds, for the script to end by itself; after that
        // it is killed and reaped.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    // Joined after the process has ended, because its exit closes the writing end and lets the
    // blocked read return 0. m_out is closed after that, when the thread no longer uses it.
    if (m_reader.joinable())
        m_reader.join();
    if (m_out >= 0) {
        ::close(m_out);
        m_out = -1;
    }
    if (!m_scenarioPath.empty()) {
        ::unlink(m_scenarioPath.c_str());
        m_scenarioPath.clear();
    }
}

bool NmdcFixtureHub::control(const std::string &jsonLine)
{
    const std::string line = jsonLine + "\n";
    // Returns false after stop() has closed the input. The line feed is added here, so `jsonLine`
    // must not bring its own.
    return m_in >= 0 && ::write(m_in, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::vector<std::string> NmdcFixtureHub::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::string NmdcFixtureHub::waitForCommand(const std::string &prefix, int timeoutMs) const
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The search starts at the oldest command each time and removes nothing, so a command
            // that came before the call matches too, and a second call with the same prefix
            // returns the same one.
            for (const auto &c : m_received)
                if (c.rfind(prefix, 0) == 0)
                    return c;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

bool NmdcFixtureHub::sawClose() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closes > 0;
}

}
