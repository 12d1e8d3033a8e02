// Starts the real application: a second copy hands its links to the running one and leaves with
// status 0; the running one sets up its data folder and logs what it did.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

namespace {
QProcessEnvironment appEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment(); // the test's HOME and XDG folders
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    env.remove(QStringLiteral("VORREN_PUBLISH_LOG"));
    return env;
}

// A started KestrixDC whose log (standard error) is collected; stopped when it goes out of scope.
class App {
public:
    explicit App(const QStringList &arguments = {}, const QProcessEnvironment &environment = appEnvironment())
    {
        process.setProgram(kxtest::binDir() + QStringLiteral("/KestrixDC"));
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.start();
        process.waitForStarted(10000);
    }
    ~App()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits until the log holds `text`.
    bool waitForLog(const QString &text, int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        while (!log().contains(text) && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(50);
        return log().contains(text);
    }
    QString log()
    {
        collected += process.readAllStandardError();
        QString text = QString::fromUtf8(collected);
        if (process.error() != QProcess::UnknownError)
            text += QStringLiteral("\n[process: ") + process.errorString() + QLatin1Char(']');
        return text;
    }
    bool finish(int ms = 10000) { return process.waitForFinished(ms); }

    QProcess process;
    QByteArray collected;
};
}

TEST(SingleRunningCopy, SecondCopyHandsOverAndExitsZero)
{
    // An older data folder is brought in at the first start.
    const QString older = kxtest::testHome() + QStringLiteral("/data/BrindlePrototype");
    ASSERT_TRUE(QDir().mkpath(older + QStringLiteral("/Списки файлов")));
    {
        QFile f(older + QStringLiteral("/Списки файлов/bob.xml.bz2"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("list");
    }

    App first;
    ASSERT_TRUE(first.waitForLog(QStringLiteral("single running copy held"))) << first.log().toStdString();
    EXPECT_TRUE(first.log().contains(QStringLiteral("session logs started in"))) << first.log().toStdString();
    EXPECT_TRUE(QFile::exists(kxtest::testHome() + QStringLiteral("/data/KestrixDC++/Списки файлов/bob.xml.bz2")));
    EXPECT_FALSE(QFileInfo::exists(older));

    for (const QStringList &links : {QStringList{QStringLiteral("dchub://hub.example:411"), QStringLiteral("magnet:?xt=urn:tree:tiger:A")},
                                     QStringList{}}) {
        App second(links);
        ASSERT_TRUE(second.finish()) << second.log().toStdString();
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0) << second.log().toStdString();
        EXPECT_TRUE(first.waitForLog(QStringLiteral("handed over %1 link(s)").arg(links.size()))) << first.log().toStdString();
        EXPECT_FALSE(second.log().contains(QStringLiteral("single running copy held")));
    }
    // The running copy never writes the links themselves to its log.
    EXPECT_FALSE(first.log().contains(QStringLiteral("hub.example")));
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // A polite stop ends the running copy with status 0; the next start then runs on its own.
    ::kill(pid_t(first.process.processId()), SIGTERM);
    ASSERT_TRUE(first.finish());
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);

    App next;
    EXPECT_TRUE(next.waitForLog(QStringLiteral("single running copy held"))) << next.log().toStdString();
    EXPECT_TRUE(next.log().contains(QStringLiteral("0 item(s) brought in")));
    ::kill(pid_t(next.process.processId()), SIGTERM);
    EXPECT_TRUE(next.finish());
    EXPECT_EQ(next.process.exitCode(), 0);
}

// The interface language comes from the application's own settings, unless the environment fixes it.
TEST(SingleRunningCopy, InterfaceLanguageFromTheSettings)
{
    {
        UserDefaults settings(XdgPaths::appConfigDir());
        settings.set(QStringLiteral("AppleLanguages"), QStringList{QStringLiteral("ru-RU")});
    }
    struct Case {
        const char *override;
        const char *expected;
    };
    for (const Case &c : {Case{nullptr, "interface language ru"}, Case{"en", "interface language en"}}) {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        if (c.override)
            env.insert(QStringLiteral("KESTRIXDC_UI_LANGUAGE"), QString::fromLatin1(c.override));
        else
            env.remove(QStringLiteral("KESTRIXDC_UI_LANGUAGE"));
        App app({}, env);
        EXPECT_TRUE(app.waitForLog(QStringLiteral("single running copy held"))) << app.log().toStdString();
        EXPECT_TRUE(app.log().contains(QString::fromLatin1(c.expected))) << app.log().toStdString();
        ::kill(pid_t(app.process.processId()), SIGTERM);
        EXPECT_TRUE(app.finish());
        EXPECT_EQ(app.process.exitCode(), 0);
    }
}

// A link given to a second start reaches the running copy's link router, read by the link
// grammar; the second start leaves at once. (Alone it is gone within half a second; the bound
// leaves room for a machine running two tests a core beside the fuzzers, where it once took
// over two seconds.)
TEST(SingleRunningCopy, LinksOfASecondStartReachTheRunningCopysRouter)
{
    QProcessEnvironment env = appEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("local.orrery.KestrixDC.Links.debug=true"));
    env.insert(QStringLiteral("KESTRIXDC_UI_LANGUAGE"), QStringLiteral("en"));
    App first({QStringLiteral("nmdcs://Own.Example.org:4111/")}, env);
    ASSERT_TRUE(first.waitForLog(QStringLiteral("single running copy held"))) << first.log().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("hub link: nmdcs://own.example.org:4111/"))) << first.log().toStdString();

    QElapsedTimer clock;
    clock.start();
    App second({QStringLiteral("dchub://Example.org")}, env);
    ASSERT_TRUE(second.finish(10000)) << second.log().toStdString();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0) << second.log().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("hub link: dchub://example.org:411/"))) << first.log().toStdString();

    // Far over the grammar's 4 KiB but within what a later start may hand over: it arrives and
    // is refused by name, in the interface language; so is a web link.
    App third({QStringLiteral("magnet:?xt=") + QString(5000, QLatin1Char('a')), QStringLiteral("https://example.org/")}, env);
    ASSERT_TRUE(third.finish(5000)) << third.log().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("refused link: The link is too long and was not opened.")))
        << first.log().toStdString();
    EXPECT_TRUE(first.waitForLog(QStringLiteral("refused link: This is neither a magnet: link nor a hub address")))
        << first.log().toStdString();
    EXPECT_FALSE(first.log().contains(QStringLiteral("aaaaaaaaaa")));
    ::kill(pid_t(first.process.processId()), SIGTERM);
    EXPECT_TRUE(first.finish());
    EXPECT_EQ(first.process.exitCode(), 0);
}
