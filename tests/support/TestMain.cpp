// Test entry point: every test process gets a fresh temporary HOME and XDG folders, so no
// test can touch the real profile, and a QCoreApplication for event-loop based code.
#include "support/TestEnv.h"

#include "BrindleApp/platform/ThreadSanitizer.h"
#include "QueueCore/AddressSanitizer.h"

#include <QCoreApplication>
#ifdef KX_WIDGET_TESTS
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <execinfo.h>
#include <unistd.h>

namespace {
QString g_home;

#if !defined(KX_ADDRESS_SANITIZER) && !defined(KX_THREAD_SANITIZER)
// A test that crashes once in many runs leaves at least where it was: the stack goes to stderr
// (binary and offset, for addr2line), then the signal ends the process as it would have.
void reportCrash(int signal)
{
    static const char head[] = "\n*** test process crashed; stack:\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, head, sizeof head - 1);
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void reportCrashes()
{
    void *warm[1];
    backtrace(warm, 1); // loads the unwinder now, not inside the handler
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(s, reportCrash);
}
#else
void reportCrashes() {} // the sanitizers report crashes themselves
#endif
}

QString kxtest::testHome() { return g_home; }

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    reportCrashes();
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/kxtest-XXXXXX"));
    if (!home.isValid())
        return 2;
    g_home = home.path();
    kxtest::enterHome(g_home);
#ifdef KX_WIDGET_TESTS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
