// Test entry point: every test process gets a fresh temporary HOME and XDG folders, so no
// test can touch the real profile, and a QCoreApplication for event-loop based code.
#include "support/TestEnv.h"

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_OWN_CRASH_REPORT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KX_OWN_CRASH_REPORT 0
#endif
#endif
#ifndef KX_OWN_CRASH_REPORT
#define KX_OWN_CRASH_REPORT 1
#endif

namespace {
QString g_home;

#if KX_OWN_CRASH_REPORT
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
