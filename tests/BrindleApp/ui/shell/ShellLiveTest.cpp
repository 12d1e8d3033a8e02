// The application started as a user starts it, with a fresh home folder and no display: the main
// window appears with its section title, and a quit request (SIGTERM, SIGHUP as a closing terminal
// or session sends it, or both back to back) ends the process cleanly, as a quit does, and soon.
// On a display of its own that then goes away, it ends at once and keeps its settings whole.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

TEST(ShellLiveTest, AFreshHomeShowsTheMainWindowAndQuitsWithinFiveSeconds)
{
    const struct {
        const char *name;
        std::vector<int> sent;
    } ways[] = {{"SIGTERM", {SIGTERM}}, {"SIGHUP", {SIGHUP}}, {"SIGTERM then SIGHUP", {SIGTERM, SIGHUP}}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = home.path();
        env.insert(QStringLiteral("HOME"), h);
        for (const auto &[name, sub] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
                                        std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_STATE_HOME", "/state"},
                                        std::pair{"XDG_RUNTIME_DIR", "/runtime"}}) {
            QDir().mkpath(h + QLatin1String(sub));
            env.insert(QLatin1String(name), h + QLatin1String(sub));
        }
        QFile::setPermissions(h + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(KX_BIN_DIR "/KestrixDC"), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        QByteArray out;
        while (!out.contains("main window shown: ") && app.waitForReadyRead(20000))
            out += app.readAll();
        while (!out.contains("main window shown: ") || !out.mid(out.indexOf("main window shown: ")).contains('\n')) {
            if (!app.waitForReadyRead(5000))
                break;
            out += app.readAll();
        }
        const qsizetype at = out.indexOf("main window shown: ");
        ASSERT_GE(at, 0) << out.toStdString();
        const QByteArray title = out.mid(at + 19, out.indexOf('\n', at) - at - 19);
        EXPECT_TRUE(title == "Hubs" || title == QStringLiteral("Хабы").toUtf8()) << title.toStdString();

        QElapsedTimer timer;
        timer.start();
        for (const int number : way.sent)
            ::kill(pid_t(app.processId()), number);
        const bool ended = app.waitForFinished(5000);
        if (!ended)
            app.kill();
        out += app.readAll();
        ASSERT_TRUE(ended) << out.toStdString();
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains("asked to quit by a signal")) << out.toStdString();
    }
}

// The X server the application shows its windows on goes away (a session's end, a killed Xvfb).
// Qt ends the process itself then; the application first takes what it can (it says so), ends
// at once with Qt's status and without a crash, and the settings it kept stay whole.
TEST(ShellLiveTest, TheDisplayGoingAwayEndsTheApplicationWithItsSettingsWhole)
{
    const QString xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfbPath.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), h);
    for (const auto &[name, sub] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
                                    std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_STATE_HOME", "/state"},
                                    std::pair{"XDG_RUNTIME_DIR", "/runtime"}}) {
        QDir().mkpath(h + QLatin1String(sub));
        env.insert(QLatin1String(name), h + QLatin1String(sub));
    }
    QFile::setPermissions(h + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString settings = h + QStringLiteral("/config/") + XdgPaths::appFolderName();
    const QString key = QStringLiteral("table.favoriteHubs.widths.v1");
    {
        UserDefaults kept(settings);
        ASSERT_TRUE(kept.set(key, QVariantMap{{QStringLiteral("hub"), 333.0}}));
    }

    // A display of its own, no TCP listener; it names its number on its output.
    QProcess xvfb;
    xvfb.start(xvfbPath, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")});
    ASSERT_TRUE(xvfb.waitForStarted(10000));
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(20000))
        number += xvfb.readAllStandardOutput();
    ASSERT_TRUE(number.trimmed().toInt() > 0 || number.trimmed() == "0") << number.toStdString();
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed()));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(KX_BIN_DIR "/KestrixDC"), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("main window shown: ") && app.waitForReadyRead(30000))
        out += app.readAll();
    ASSERT_TRUE(out.contains("main window shown: ")) << out.toStdString();

    xvfb.kill();
    xvfb.waitForFinished(10000);
    const bool ended = app.waitForFinished(30000);
    if (!ended)
        app.kill();
    out += app.readAll();
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(app.exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("the display went away")) << out.toStdString();
    UserDefaults after(settings);
    const std::optional<QVariantMap> widths = after.dictionary(key);
    ASSERT_TRUE(widths.has_value());
    EXPECT_EQ(widths->value(QStringLiteral("hub")).toDouble(), 333.0);
}
