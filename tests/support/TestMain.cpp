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

#include <cstdlib>
#include <csignal>
#include <sys/stat.h>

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
    const QByteArray h = QFile::encodeName(g_home);
    for (const char *sub : {"config", "data", "cache", "state", "runtime"})
        QDir().mkpath(g_home + QLatin1Char('/') + QLatin1String(sub));
    ::chmod((h + "/runtime").constData(), 0700);
    ::setenv("HOME", h.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (h + "/cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (h + "/state").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (h + "/runtime").constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef KX_WIDGET_TESTS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
