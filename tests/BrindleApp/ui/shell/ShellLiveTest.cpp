// The application started as a user starts it, with a fresh home folder and no display: the main
// window appears with its section title, and a quit request ends the process cleanly and soon.
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

TEST(ShellLiveTest, AFreshHomeShowsTheMainWindowAndQuitsWithinFiveSeconds)
{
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
    ::kill(pid_t(app.processId()), SIGTERM);
    const bool ended = app.waitForFinished(5000);
    if (!ended)
        app.kill();
    out += app.readAll();
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << out.toStdString();
}
