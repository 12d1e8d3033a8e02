/*
 * Starts the program as a child process, signals it and waits for its end. One pid is the shared
 * state: start sets it, and running, on which the other calls rest, reaps the ended child and
 * resets it to -1.
 */
#pragma once
// The executable on the test's own profile (HOME and XDG folders), offscreen, its output
// dropped (its messages too, unless a file is named for them). Spawned and reaped here, so its
// state is known without an event loop.
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>

#include <csignal>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace queuelive {

struct Executable {
    pid_t pid = -1;
    QElapsedTimer started;
    ~Executable()
    {
        // Killing alone would leave a zombie, so the wait reaps it too.
        if (running()) {
            ::kill(pid, SIGKILL);
            waitGone(30000);
        }
    }
    bool start(const QString &messages = {})
    {
        const QByteArray program = QFile::encodeName(kxtest::binDir() + QStringLiteral("/KestrixDC"));
        // The inherited platform setting is skipped below, leaving offscreen as the sole value.
        std::vector<QByteArray> env{"QT_QPA_PLATFORM=offscreen"};
        for (char **e = environ; *e; ++e)
            if (!QByteArray(*e).startsWith("QT_QPA_PLATFORM="))
                env.emplace_back(*e);
        // These pointers lead into env, which must stay alive and unchanged until the spawn.
        std::vector<char *> envp;
        for (QByteArray &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(program.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const QByteArray messagesFile = QFile::encodeName(messages);
        if (!messages.isEmpty())
            posix_spawn_file_actions_addopen(&actions, 2, messagesFile.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        started.start();
        return rc == 0;
    }
    bool running()
    {
        if (pid <= 0)
            return false;
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child runs. Once reaped, its number may be
        // reused, so it is forgotten here.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }
    void signal(int number)
    {
        // An ended but unreaped child keeps its number, so this cannot hit a stranger.
        if (running())
            ::kill(pid, number);
    }
    bool waitGone(int ms)
    {
        QElapsedTimer t;
        t.start();
        // With ms = 0 it checks without sleeping.
        while (running() && t.elapsed() < ms)
            QThread::msleep(5);
        return !running();
    }
};

} // namespace queuelive
