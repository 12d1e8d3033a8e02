// Default link handlers through the real xdg-mime, in this test's own temporary XDG folders
// (never the user's), and a stand-in xdg-mime for failures.
#include "BrindleApp/app/LinksSettingsPane.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/links/HubLink.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
const LinkHandlers::Kind &kind(const char *id)
{
    for (const LinkHandlers::Kind &k : LinkHandlers::kinds())
        if (k.id == QLatin1String(id))
            return k;
    std::abort();
}

void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QString applications() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications"); }

QString query(const QString &scheme)
{
    QProcess p;
    p.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme});
    // xdg-mime forks dozens of helpers and is slow on a busy machine; only a hang stops the wait.
    EXPECT_TRUE(p.waitForFinished(120000)) << scheme.toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Runs the event loop until the desktop's answer has reached the pane (read on a worker).
void refreshAndWait(LinksSettingsPane &pane)
{
    int changes = 0;
    const QMetaObject::Connection c = QObject::connect(&pane, &LinksSettingsPane::changed, [&] { ++changes; });
    pane.refresh();
    // Only a hang stops the wait: xdg-mime is slow on a busy machine.
    const QDeadlineTimer deadline(120000);
    while (changes < 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(c);
    EXPECT_EQ(changes, 1);
}

// Runs the event loop until the pane reports the end of an attempt (the refresh after it).
void makeDefaultAndWait(LinksSettingsPane &pane, const LinkHandlers::Kind &k, int *reports = nullptr)
{
    int changes = 0;
    const QMetaObject::Connection c = QObject::connect(&pane, &LinksSettingsPane::changed, [&] { ++changes; });
    pane.makeDefault(k);
    // Several xdg-mime runs; only a hang stops the wait.
    const QDeadlineTimer deadline(120000);
    // One change when the attempt starts (the note is cleared), one when it ends, one when the
    // desktop has been read again.
    while (changes < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    QObject::disconnect(c);
    if (reports)
        *reports = changes - 2;
}

class LinksSettingsPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // xdg-mime's plain freedesktop path, in folders of this test only.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "XDG_SESSION_DESKTOP"})
            qunsetenv(name);
        const QString home = kxtest::testHome();
        qputenv("XDG_DATA_DIRS", QFile::encodeName(home + QStringLiteral("/system-data")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(home + QStringLiteral("/system-config")));
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
        QDir(applications()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(applications()));
        ASSERT_TRUE(QFile::copy(kxtest::sourceDir() + QStringLiteral("/packaging/local.orrery.KestrixDC.desktop"),
                                applications() + QLatin1Char('/') + LinkHandlers::desktopId()));
        // Another application whose file name is not its name.
        write(applications() + QStringLiteral("/org.example.viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Example Viewer\nName[ru]=Просмотрщик примеров\nExec=true %u\n"
              "MimeType=x-scheme-handler/magnet;x-scheme-handler/dchub;\n[Desktop Action x]\nName=Not this\n");
        LanguageSelection::shared().select(AppLanguage::russian);
    }
    void TearDown() override { LanguageSelection::shared().select(AppLanguage::russian); }

    static void makeViewerDefault()
    {
        for (const QString &scheme : QStringList{QStringLiteral("magnet")} + HubLink::schemes())
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("org.example.viewer.desktop"),
                                                                    QStringLiteral("x-scheme-handler/") + scheme}),
                      0);
    }
};
}

TEST_F(LinksSettingsPaneTest, KindsAndTheDesktopFileAgree)
{
    ASSERT_EQ(LinkHandlers::kinds().size(), 2);
    EXPECT_EQ(kind("magnet").schemes, QStringList{QStringLiteral("magnet")});
    EXPECT_EQ(kind("hubs").schemes, HubLink::schemes());
    EXPECT_EQ(kind("hubs").title, QStringLiteral("dchub://, nmdc://, nmdcs://, adc://, adcs://"));
    EXPECT_EQ(LinkHandlers::desktopId(), QStringLiteral("local.orrery.KestrixDC.desktop"));

    // The installed entry offers us for exactly the schemes we register, and passes the link on.
    QFile f(kxtest::sourceDir() + QStringLiteral("/packaging/local.orrery.KestrixDC.desktop"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(f.readAll());
    QStringList types;
    for (const LinkHandlers::Kind &k : LinkHandlers::kinds())
        for (const QString &scheme : k.schemes)
            types.append(QStringLiteral("x-scheme-handler/") + scheme);
    EXPECT_TRUE(entry.contains(QStringLiteral("\nMimeType=") + types.join(QLatin1Char(';')) + QStringLiteral(";\n"))) << entry.toStdString();
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=KestrixDC %u\n")));
}

TEST_F(LinksSettingsPaneTest, UseKestrixMakesItTheDefaultForEveryHubScheme)
{
    makeViewerDefault();
    LinksSettingsPane pane;
    // Nothing reads as chosen, and nothing can be pressed, before the desktop has answered.
    EXPECT_EQ(pane.currentText(kind("hubs")), QStringLiteral("Сейчас: …"));
    EXPECT_FALSE(pane.canMakeDefault(kind("hubs")));
    refreshAndWait(pane);
    EXPECT_EQ(pane.current().value(QStringLiteral("hubs")), QStringLiteral("org.example.viewer.desktop"));
    EXPECT_EQ(pane.handlerText(kind("hubs")), QStringLiteral("Просмотрщик примеров")); // the name, not the file
    EXPECT_EQ(pane.currentText(kind("magnet")), QStringLiteral("Сейчас: Просмотрщик примеров"));
    EXPECT_TRUE(pane.canMakeDefault(kind("hubs")));
    LanguageSelection::shared().select(AppLanguage::english);
    EXPECT_EQ(pane.handlerText(kind("hubs")), QStringLiteral("Example Viewer"));
    LanguageSelection::shared().select(AppLanguage::russian);

    int reports = 0;
    makeDefaultAndWait(pane, kind("hubs"), &reports);
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(pane.problem()) << pane.problem().value_or(QString()).toStdString();
    for (const QString &scheme : HubLink::schemes())
        EXPECT_EQ(query(scheme), LinkHandlers::desktopId()) << scheme.toStdString();
    EXPECT_EQ(query(QStringLiteral("magnet")), QStringLiteral("org.example.viewer.desktop"));
    // The pane has read the desktop again: the hub row is ours and its button is off; the magnet
    // row is untouched.
    EXPECT_EQ(pane.handlerText(kind("hubs")), QStringLiteral("KestrixDC++"));
    EXPECT_FALSE(pane.canMakeDefault(kind("hubs")));
    EXPECT_TRUE(pane.canMakeDefault(kind("magnet")));

    makeDefaultAndWait(pane, kind("magnet"));
    EXPECT_EQ(query(QStringLiteral("magnet")), LinkHandlers::desktopId());
    EXPECT_EQ(pane.handlerText(kind("magnet")), QStringLiteral("KestrixDC++"));
    EXPECT_FALSE(pane.canMakeDefault(kind("magnet")));
}

TEST_F(LinksSettingsPaneTest, NoHandlerReadsAsNoApplication)
{
    QFile::remove(applications() + QLatin1Char('/') + LinkHandlers::desktopId());
    QFile::remove(applications() + QStringLiteral("/org.example.viewer.desktop"));
    LinksSettingsPane pane;
    refreshAndWait(pane);
    EXPECT_TRUE(pane.current().isEmpty());
    for (const LinkHandlers::Kind &k : LinkHandlers::kinds()) {
        EXPECT_EQ(pane.handlerText(k), QStringLiteral("Приложение не выбрано"));
        EXPECT_TRUE(pane.canMakeDefault(k));
    }
    LanguageSelection::shared().select(AppLanguage::english);
    EXPECT_EQ(pane.handlerText(kind("magnet")), QStringLiteral("No application chosen"));
}

TEST_F(LinksSettingsPaneTest, TheFirstFailureOfAnAttemptIsShownUntilAnAttemptSucceeds)
{
    // A stand-in that, while told to fail, refuses nmdc and adc, each in its own words, and
    // otherwise is the real xdg-mime; it notes every request.
    const QString folder = kxtest::testHome() + QStringLiteral("/fake");
    const QString calls = folder + QStringLiteral("/calls");
    const QString failMark = folder + QStringLiteral("/fail");
    const QString fake = folder + QStringLiteral("/xdg-mime");
    write(failMark, "");
    write(fake, "#!/bin/sh\n"
                "[ \"$1\" = default ] && echo \"$*\" >> '" + QFile::encodeName(calls) + "'\n"
                "if [ -e '" + QFile::encodeName(failMark) + "' ]; then\n"
                "  case \"$3\" in\n"
                "    x-scheme-handler/nmdc) echo 'nmdc refused' >&2; exit 4;;\n"
                "    x-scheme-handler/adc) echo 'adc refused' >&2; exit 5;;\n"
                "  esac\n"
                "fi\n"
                "exec xdg-mime \"$@\"\n");
    ::chmod(QFile::encodeName(fake).constData(), 0700);
    makeViewerDefault();

    LinksSettingsPane pane{LinkHandlers(fake)};
    int reports = 0;
    makeDefaultAndWait(pane, kind("hubs"), &reports);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(pane.problemText());
    EXPECT_EQ(*pane.problemText(), QStringLiteral("Система не изменила программу по умолчанию: nmdc refused"));
    QFile log(calls);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList requested;
    for (const QString &scheme : HubLink::schemes())
        requested.append(QStringLiteral("default local.orrery.KestrixDC.desktop x-scheme-handler/") + scheme);
    EXPECT_EQ(QString::fromUtf8(log.readAll()).trimmed().split(QLatin1Char('\n')), requested); // every scheme still asked
    // What the desktop now says: dchub went through, so the row reads as ours.
    EXPECT_EQ(pane.handlerText(kind("hubs")), QStringLiteral("KestrixDC++"));
    EXPECT_EQ(query(QStringLiteral("nmdc")), QStringLiteral("org.example.viewer.desktop"));

    // The next attempt succeeds and the red note goes.
    QFile::remove(failMark);
    makeDefaultAndWait(pane, kind("hubs"));
    EXPECT_FALSE(pane.problemText());
    EXPECT_EQ(query(QStringLiteral("nmdc")), LinkHandlers::desktopId());

    // A program that cannot start fails in words of its own.
    LinksSettingsPane missing{LinkHandlers(folder + QStringLiteral("/no-such-program"))};
    makeDefaultAndWait(missing, kind("magnet"));
    ASSERT_TRUE(missing.problemText());
    EXPECT_TRUE(missing.problemText()->startsWith(QStringLiteral("Система не изменила программу по умолчанию: Не удалось запустить ")))
        << missing.problemText()->toStdString();
}
