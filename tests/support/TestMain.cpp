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

namespace {
QString g_home;
}

QString kxtest::testHome() { return g_home; }

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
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
