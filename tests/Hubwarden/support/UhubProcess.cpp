/*
 * Runs a real hub as a child process inside a temporary folder that holds its database,
 * configuration and log. start() fills the folder with the help of uhub-passwd, launches the hub
 * and waits until its port answers; stop() ends and reaps the process but keeps the folder, which
 * is what lets resume() launch it again. m_pid is above zero only while there is a child to reap,
 * and m_dir stays empty until the folder exists.
 */
#include "Hubwarden/support/UhubProcess.h"

#include "Hubwarden/support/TestNet.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace hubtest {

namespace {
// Starts the hub so that it receives SIGTERM when the test that started it dies, even when
// the test is killed before it can stop the hub itself.
int startOwned(const std::vector<std::string> &args, const std::string &logFile, int *pidOut)
{
    // Built before the fork, so the child need not allocate memory. The pointers borrow from args,
    // which has to outlive the call; the null entry ends the list for execvp.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may die between fork and prctl, and then no death signal would ever come. A
        // changed parent id reveals that.
        if (::getppid() != parent)
            ::_exit(127);
        // The copies dup2 makes on 0, 1 and 2 stay open across exec, while the close-on-exec
        // originals vanish.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0)
            ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    *pidOut = pid;
    // Zero means only that the fork worked. If exec fails, the child exits with 127 and the caller
    // notices because nothing listens on the port.
    return 0;
}

// With wait set, returns the program's exit code, or -1 if it could not be spawned or was ended by
// a signal. Without it, returns at once and stores the child's id in pidOut.
int run(const std::vector<std::string> &args, const std::string &logFile, bool wait, int *pidOut)
{
    if (!wait)
        return startOwned(args, logFile, pidOut);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the open of 1, since it copies that descriptor so both streams share the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    if (!wait) {
        *pidOut = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}

bool UhubProcess::available()
{
    return ::access("/usr/bin/uhub", X_OK) == 0 && ::access("/usr/bin/uhub-passwd", X_OK) == 0;
}

UhubProcess::~UhubProcess()
{
    // The hub has to be gone before its folder is removed, or it could still write there.
    stop();
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool UhubProcess::start(const std::vector<Account> &accounts, const std::vector<std::string> &extraConfig)
{
    char templ[] = "/tmp/kx-uhub-XXXXXX";
    if (!::mkdtemp(templ))
        return false;
    m_dir = templ;
    const std::string log = m_dir + "/uhub.log";
    const std::string db = m_dir + "/users.db";
    if (run({"uhub-passwd", db, "create"}, log, true, nullptr) != 0)
        return false;
    for (const auto &a : accounts)
        if (run({"uhub-passwd", db, "add", a.nick, a.password, a.credentials}, log, true, nullptr) != 0)
            return false;
    {
        // The enclosing block closes both files, flushing them before the hub reads them.
        std::ofstream acl(m_dir + "/acl.conf");
        acl << "\n";
        std::ofstream plugins(m_dir + "/plugins.conf");
        plugins << "plugin /usr/lib/uhub/mod_auth_sqlite.so \"file=" << db << "\"\n";
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Another process may take the port before the hub binds it, so each attempt picks a new
        // one and rewrites uhub.conf.
        m_port = freePort();
        {
            std::ofstream conf(m_dir + "/uhub.conf");
            conf << "server_port=" << m_port << "\n"
                 << "server_bind_addr=127.0.0.1\n"
                 << "hub_name=Test Hub\n"
                 << "hub_description=Hub for helper tests\n"
                 << "hub_enabled=1\n"
                 << "max_users=100\n"
                 << "registered_users_only=0\n"
                 << "show_banner=0\n"
                 << "file_plugins=" << m_dir << "/plugins.conf\n"
                 << "file_acl=" << m_dir << "/acl.conf\n";
            for (const auto &line : extraConfig)
                conf << line << "\n";
        }
        if (run({"uhub", "-c", m_dir + "/uhub.conf"}, log, false, &m_pid) != 0)
            return false;
        if (waitForListener(m_port, 5000))
            return true;
        stop();
    }
    return false;
}

bool UhubProcess::resume()
{
    // Refuses while a hub is still held, or before start() has made the folder.
    if (m_pid > 0 || m_dir.empty())
        return false;
    // The port may linger a moment after the old process is gone.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (run({"uhub", "-c", m_dir + "/uhub.conf"}, m_dir + "/uhub.log", false, &m_pid) != 0)
            return false;
        if (waitForListener(m_port, 2000))
            return true;
        stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void UhubProcess::stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Allows about 2 seconds (200 polls of 10 ms) for an orderly exit before SIGKILL.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // Clearing the id makes a second stop() do nothing and lets resume() proceed.
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

std::string UhubProcess::log() const
{
    // The log is opened for appending by every run, so the text covers uhub-passwd and earlier hub
    // runs too.
    std::ifstream in(m_dir + "/uhub.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}
