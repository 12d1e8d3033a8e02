/*
 * Spawns a helper process on three pipes and drives it as a request and reply exchange. request()
 * writes one line and readLine() hands back the next line of output, so replies are paired with
 * requests by order alone, and a line left unread would be taken as the answer to the next
 * request. waitFor() polls over the same channel. start() has to come first, since it sets the pid
 * and the pipe ends that the other calls use. wait() records the exit code in m_exit, which the
 * destructor and errorOutput() consult. The two JSON functions pick one value out of a reply
 * without building a tree.
 */
#include "Hubwarden/support/HelperDriver.h"

#include "Hubwarden/support/TestNet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

// Passed to posix_spawn so that the child inherits the environment of the test process; POSIX
// leaves the declaration to the program.
extern char **environ;

namespace hubtest {

namespace {
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative time-out as "wait without limit", which would turn
// a passed deadline into a hang.
int remainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}
}

HelperDriver::~HelperDriver()
{
    // A child that wait() has reaped (m_exit set) must not be signalled, as its pid may by then
    // belong to another process. Otherwise the kill is followed by a blocking waitpid so that no
    // zombie stays behind.
    if (m_pid > 0 && m_exit < 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    for (int fd : {m_in, m_out, m_err})
        if (fd >= 0)
            ::close(fd);
}

std::vector<std::string> HelperDriver::arguments(const std::string &profile, const std::string &identity,
                                                 std::uint16_t relayPort, const std::string &encoding,
                                                 const std::string &protocol)
{
    std::vector<std::string> args = {"--profile",  profile,       "--token",      "0123456789abcdef0123456789abcdef",
                                     "--identity", identity,      "--host",       "hub.example.org",
                                     "--ip",       "127.0.0.1",   "--port",       "411",
                                     "--relay-port", std::to_string(relayPort), "--encoding", encoding};
    // With an empty protocol the option is left out altogether, so the helper gets no --protocol
    // instead of one with an empty value.
    if (!protocol.empty()) {
        args.push_back("--protocol");
        args.push_back(protocol);
    }
    return args;
}

bool HelperDriver::start(const std::vector<std::string> &args, const std::string &program)
{
    const std::string path = program.empty() ? binDir() + "/Hubwarden" : program;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's ends out of the child. If the child held a copy of in[1],
    // closeInput() would not give it an end of input. The dup2 actions below make copies without
    // that flag, so descriptors 0, 1 and 2 survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // These pointers refer into `path` and `args`, so both must stay unchanged until posix_spawn
    // has returned.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    // The child has its own duplicates by now. The parent gives up its copies of the child's ends,
    // because an open out[1] here would keep readLine() from seeing the end of output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    if (rc != 0) {
        // posix_spawn leaves the pid unspecified when it fails; -1 keeps the destructor and wait()
        // from acting on it.
        m_pid = -1;
        return false;
    }
    return true;
}

bool HelperDriver::write(const std::string &bytes)
{
    // A pipe may take fewer bytes than offered, so the loop goes on from `done` until the whole
    // text is written.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_in, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string HelperDriver::readLine(int timeoutMs)
{
    // The deadline is fixed once, so timeoutMs covers the whole line however many reads it takes.
    // A read may bring several lines: with "a\nb" buffered, "a" is returned and "b" stays in
    // m_outBuffer for the next call. An empty line of output looks the same to the caller as a
    // time-out.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t at = m_outBuffer.find('\n');
        if (at != std::string::npos) {
            std::string line = m_outBuffer.substr(0, at);
            m_outBuffer.erase(0, at + 1);
            return line;
        }
        pollfd fd{m_out, POLLIN, 0};
        const int wait = remainingMs(end);
        if (wait == 0 || ::poll(&fd, 1, wait) <= 0)
            return {};
        char buffer[65536];
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        m_outBuffer.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string HelperDriver::request(const std::string &line, int timeoutMs)
{
    if (!write(line + "\n"))
        return {};
    return readLine(timeoutMs);
}

std::string HelperDriver::waitFor(const std::function<bool(const std::string &)> &done, int timeoutMs)
{
    // The deadline decides whether another request is begun; each request also has its own default
    // time-out, so the call can run past timeoutMs. An empty reply ends the loop before `done`
    // sees it.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string last;
    while (Clock::now() < end) {
        last = request("status " + std::to_string(nextId()));
        if (last.empty() || done(last))
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

void HelperDriver::closeInput()
{
    if (m_in >= 0)
        ::close(m_in);
    // Reset so that the destructor does not close the number again after the system has given it
    // to another file.
    m_in = -1;
}

int HelperDriver::wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    if (m_exit >= 0)
        return m_exit;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            // A child can be reaped once, so the result is kept for later calls. Exit code 3 gives
            // 3; an end by SIGKILL (9) gives 128 + 9 = 137.
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_exit;
        }
        if (Clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string HelperDriver::errorOutput()
{
    if (m_err >= 0) {
        char buffer[4096];
        for (;;) {
            pollfd fd{m_err, POLLIN, 0};
            // While no exit has been recorded this takes just what is already there; after wait()
            // has seen the end it allows up to 200 ms for each piece. Text gathered earlier stays
            // in m_errBuffer, so repeated calls return a growing whole.
            if (::poll(&fd, 1, m_exit >= 0 ? 200 : 0) <= 0)
                break;
            const ssize_t n = ::read(m_err, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_errBuffer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return m_errBuffer;
}

std::string jsonField(const std::string &json, const std::string &path)
{
    // Walk the path one key at a time; each key is searched at the current nesting depth.
    std::size_t from = 0;
    // [from, to) is the value being searched. For {"state":{"phase":"connected"}} and
    // "state.phase", the first round finds the value at 9 and narrows the range to [9, 30); the
    // second returns "connected" with its quotes.
    std::size_t to = json.size();
    std::size_t start = 0;
    std::string rest = path;
    for (;;) {
        const std::size_t dot = rest.find('.');
        const std::string key = "\"" + rest.substr(0, dot) + "\":";
        // Find the key at depth 1 relative to [from, to).
        int depth = 0;
        bool inString = false;
        std::size_t found = std::string::npos;
        for (std::size_t i = from; i < to; ++i) {
            const char c = json[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"') {
                // Depth 1 means directly inside the object that starts at `from`, so a key of the
                // same name deeper down is passed over. The key text includes the colon, so a
                // string value that equals the name does not match.
                if (depth == 1 && json.compare(i, key.size(), key) == 0) {
                    found = i + key.size();
                    break;
                }
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                --depth;
            }
        }
        if (found == std::string::npos)
            return {};
        // Find the end of the value.
        depth = 0;
        inString = false;
        std::size_t end = found;
        for (; end < to; ++end) {
            const char c = json[end];
            if (inString) {
                if (c == '\\')
                    ++end;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                // A closing bracket at depth 0 belongs to the enclosing object, so the value ended
                // just before it.
                if (depth == 0)
                    break;
                --depth;
            } else if (c == ',' && depth == 0)
                break;
        }
        start = found;
        if (dot == std::string::npos)
            return json.substr(start, end - start);
        from = start;
        to = end;
        rest = rest.substr(dot + 1);
    }
}

std::string jsonString(const std::string &json, const std::string &path)
{
    // A value that is not a string comes back as its raw text, so a number 5 gives "5".
    std::string value = jsonField(json, path);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

}
