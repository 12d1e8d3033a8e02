#include "BrindleApp/app/shell/QuitSignals.h"

#include "BrindleApp/platform/LogCategories.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};
// A login session that ends hangs up its processes (SIGHUP, alone or right after SIGTERM), just
// as closing the terminal a copy was started from does: each is a quit like SIGTERM, never the
// default action that ends the process on the spot with the typing and the shutdown lost.
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number)
{
    // Only async-signal-safe calls here; the event loop does the rest.
    const char c = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &c, 1);
}
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcStartup) << "cannot watch for quit signals";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        ssize_t n = 0;
        while ((n = ::read(g_pipe[0], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i)
                emit received(int(buffer[i]));
        }
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int number : quitSignals)
        ::sigaction(number, &sa, nullptr);
}

QuitSignals::~QuitSignals()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (const int number : quitSignals)
        ::sigaction(number, &sa, nullptr);
}
