// The links settings tab as shown: rows, the button's state, the red note; grabbed as a picture
// for a look in both languages.
#include "BrindleApp/ui/app/LinksSettingsPaneView.h"
#include "AppLocalization/LanguageSelection.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
// A stand-in xdg-mime: magnet links open with us, hub links with nobody; every "default" fails.
QString fakeXdgMime()
{
    // Both passes over the languages write to this one path, so the file is truncated and written
    // afresh each time.
    const QString path = kxtest::testHome() + QStringLiteral("/xdg-mime");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A query about the magnet scheme prints a desktop entry and exits 0; a query about any other
    // exits 1 with no output. A call whose first argument is not "query" falls through to the last
    // line, and its stderr text is what the problem label must end with.
    f.write("#!/bin/sh\n"
            "if [ \"$1\" = query ]; then\n"
            "  [ \"$3\" = x-scheme-handler/magnet ] && echo local.orrery.KestrixDC.desktop && exit 0\n"
            "  exit 1\n"
            "fi\n"
            "echo 'no desktop to write to' >&2; exit 2\n");
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
}

// Looks the widget up by object name at any depth. A miss is recorded as a failure but still
// returns null, so the caller has to check before using the pointer.
template <typename T>
T *child(QWidget &w, const char *name)
{
    T *found = w.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        ADD_FAILURE() << "no " << name;
    return found;
}
}

TEST(LinksSettingsPaneView, ShowsTheHandlersAndTheProblem)
{
    for (AppLanguage language : {AppLanguage::russian, AppLanguage::english}) {
        LanguageSelection::shared().select(language);
        LinksSettingsPaneView view{LinkHandlers(fakeXdgMime())};
        view.resize(760, 420);
        view.show();
        // The desktop is read on a worker each time the tab is shown; until it answers, the rows
        // say nothing and their buttons wait.
        auto *handler = child<QLabel>(view, "links.magnet.handler");
        ASSERT_TRUE(handler);
        EXPECT_TRUE(handler->toolTip().endsWith(QStringLiteral("…"))) << handler->toolTip().toStdString();
        EXPECT_FALSE(child<QPushButton>(view, "links.hubs.default")->isEnabled());
        // The loop ends as soon as the tooltip loses its ellipsis; the limit only stops a hang.
        const QDeadlineTimer answered(120000);
        while (handler->toolTip().endsWith(QStringLiteral("…")) && !answered.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::processEvents();
        auto *magnet = child<QPushButton>(view, "links.magnet.default");
        auto *hubs = child<QPushButton>(view, "links.hubs.default");
        ASSERT_TRUE(magnet && hubs);
        // Magnet links already open with this application, so there is nothing to set. The hub
        // query exited 1, so that button is offered.
        EXPECT_FALSE(magnet->isEnabled());
        EXPECT_TRUE(hubs->isEnabled());
        EXPECT_EQ(child<QLabel>(view, "links.magnet.handler")->toolTip(),
                  language == AppLanguage::russian ? QStringLiteral("Сейчас: KestrixDC++") : QStringLiteral("Now: KestrixDC++"));
        EXPECT_FALSE(child<QLabel>(view, "links.problem")->isVisible());

        hubs->click();
        // The click leads to the script's failing branch, and the error text arrives later, so
        // events are processed until the pane has one.
        const QDeadlineTimer deadline(20000);
        while (!view.pane().problemText() && !deadline.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::processEvents();
        auto *problem = child<QLabel>(view, "links.problem");
        EXPECT_TRUE(problem->isVisible());
        EXPECT_TRUE(problem->text().endsWith(QStringLiteral("no desktop to write to"))) << problem->text().toStdString();
        const QString shot = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/links-settings-") +
                             (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")) + QStringLiteral(".png");
        QDir().mkpath(QFileInfo(shot).absolutePath());
        EXPECT_TRUE(view.grab().save(shot));
    }
    // The language selection is shared by the whole process, so the last pass must not leave
    // English behind for later tests.
    LanguageSelection::shared().select(AppLanguage::russian);
}
