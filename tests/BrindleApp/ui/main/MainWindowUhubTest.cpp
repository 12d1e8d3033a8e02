// The main window with a hub connected through the sandboxed Hubwarden to a real uhub on
// 127.0.0.1: the hub's row in the sidebar with its menu, the hub status bar, the inspector, and
// a picture of it in both languages.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubs/HubStoreTestSupport.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/ui/main/WorkspaceSidebarView.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "Hubwarden/support/UhubProcess.h"
#include "MainWindowRig.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QMenu>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>

using namespace mainwindowtest;
using namespace hubstoretest;
using S = WorkspaceSection;

namespace {
// The skip check and the session factory both take the path from here, so the file tested for
// being executable is the one the sessions are given.
QString helperPath() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// Flattens a menu into one list, with a dash for each separator, so a single comparison covers the
// items, their order and their grouping.
QStringList titles(QMenu &menu)
{
    QStringList all;
    for (QAction *action : menu.actions())
        all.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return all;
}
}

TEST(MainWindowUhubTest, AConnectedHubShowsInTheSidebarStatusBarAndInspector)
{
    // All three are needed for a real connection, so a machine without one of them skips the test
    // instead of failing it.
    if (!hubtest::UhubProcess::available() || SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready || !QFileInfo(helperPath()).isExecutable())
        GTEST_SKIP() << "uhub, the sandbox or Hubwarden is missing";
    useIconTheme();
    // The texts expected before the language loop are written out in Russian, so the language is
    // set before the window is built.
    LanguageSelection::shared().select(AppLanguage::russian);
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    // A second owner for each session: they outlive the registry, and their profile folders can
    // still be found at the end. Declared outside the inner block because the factory holds it by
    // reference.
    std::vector<std::shared_ptr<HubSessionPort>> made;
    HubRegistry::Options options;
    options.makeSession = [&made] {
        made.push_back(HubSessionAdapter::make(helperPath()));
        return made.back();
    };
    {
        // The block ends the window, the registry and the profile while the hub is still running;
        // the hub is stopped and the session folders are removed only afterwards.
        Profile p(options);
        const QString address = QStringLiteral("adc://127.0.0.1:%1/").arg(hub.port());
        // The hub has to be among the favourites first: the connect call below dereferences what
        // the favourites return for this address.
        ASSERT_TRUE(p.registry.favorites().remember(address, QStringLiteral("alice"), QStringLiteral("utf8")).ok());
        // Without public hubs the hubs section is the hub list with the hub status bar under it.
        WorkspaceServices services = p.services();
        services.publicHubs = nullptr;
        AppWindow app(p, services);
        MainWindow &window = app.window;
        activate(window);
        // An empty result covers the call only. The connection comes about later, which is why the
        // status is polled afterwards.
        EXPECT_TRUE(p.registry.connect({*p.registry.favorites().hub(address)}, false).empty());
        ASSERT_TRUE(waitUntil([&] { return p.registry.status(address) == HubRegistry::Status::connected; }, 20000));
        HubBrowserStore *store = p.registry.store(address);
        ASSERT_TRUE(store);
        // The sidebar names hubs by the canonical address, which need not be spelled like the one
        // given to connect, so the row is looked up by this one.
        const QString canonical = store->activeAddress()->canonicalURL();
        // The window follows the registry's active store.
        ASSERT_TRUE(waitUntil([&] { return window.root()->activeStore() == p.registry.active(); }, 60000));
        EXPECT_EQ(window.content()->store(), p.registry.active());
        WorkspaceSidebarView *sidebar = window.content()->sidebar();
        ASSERT_TRUE(waitUntil([&] { return window.content()->statusBar()->text().startsWith(QStringLiteral("Подключён")); }, 10000))
            << window.content()->statusBar()->text().toStdString();
        const WorkspaceSidebarItem item = WorkspaceSidebarItem::hub(canonical);
        // The row is read only once the tree has the item; the store may be active before the
        // sidebar has caught up.
        ASSERT_TRUE(waitUntil([&] { return sidebar->treeItem(item) != nullptr; }, 60000));
        const WorkspaceSidebarView::Row *row = sidebar->row(item);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->title, store->title());
        EXPECT_FALSE(row->pie); // connected: no empty pie, and nothing unread
        EXPECT_TRUE(row->toolTip.startsWith(QStringLiteral("Непрочитанных сообщений: 0\n") + canonical)) << row->toolTip.toStdString();
        const WorkspaceSidebarView::Row *section = sidebar->row(WorkspaceSidebarItem::section(S::hubs));
        EXPECT_EQ(section->badge, QStringLiteral("1"));
        EXPECT_EQ(section->toolTip, QStringLiteral("Подключённых хабов: 1"));

        // The caller owns the menu. It is kept through the language loop because its last action
        // is used at the end.
        std::unique_ptr<QMenu> menu(sidebar->menuFor(item));
        ASSERT_TRUE(menu);
        EXPECT_EQ(titles(*menu), (QStringList{QStringLiteral("Переподключиться"), QStringLiteral("Копировать"), QStringLiteral("-"),
                                              QStringLiteral("Подключать при запуске"), QStringLiteral("-"),
                                              QStringLiteral("Отключиться")}));

        window.content()->setShowsInspector(true);
        settle();
        const QStringList facts = window.content()->inspector()->texts();
        EXPECT_TRUE(facts.contains(QStringLiteral("alice")));
        EXPECT_TRUE(facts.contains(QStringLiteral("ADC")));
        const QString folder = QStringLiteral(KX_BINARY_DIR) + QStringLiteral("/screenshots/");
        QDir().mkpath(folder);
        // Every text the inspector shows follows the interface language. An ADC hub without TLS
        // is named as such in the unencrypted-connection sentence, and the first group is titled
        // after the connection's state.
        HubBrowserInspector *inspector = window.content()->inspector();
        // The window starts in Russian, so English comes first: each pass is then a real change of
        // language, and the test leaves Russian selected.
        for (AppLanguage language : {AppLanguage::english, AppLanguage::russian}) {
            LanguageSelection::shared().select(language);
            settle();
            EXPECT_EQ(app.menuTitles(), AppWindow::expectedMenuTitles(language));
            static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
            const bool english = language == AppLanguage::english;
            // In English this waits until no Cyrillic letter is left, in Russian until there is
            // one. A single Russian text left over in English gives true != true, which is false,
            // so the wait goes on.
            EXPECT_TRUE(waitUntil([&] { return inspector->texts().join(u'|').contains(cyrillic) != english; }, 60000))
                << inspector->texts().join(u'|').toStdString();
            // The sentence ends in a space because more text may follow it in the same label;
            // hence the comparison by prefix below.
            const QString plain = english ? QStringLiteral("ADC without TLS: the connection to the hub is not encrypted. ")
                                          : QStringLiteral("ADC без TLS: соединение с хабом не шифруется. ");
            // With an empty list value(0) gives an empty string, so a missing group fails the
            // comparison instead of reading out of range.
            EXPECT_EQ(inspector->texts().value(0), english ? QStringLiteral("Connected") : QStringLiteral("Подключён"));
            const QStringList shown = inspector->texts();
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString &t) { return t.startsWith(plain); }))
                << shown.join(u'|').toStdString();
            EXPECT_TRUE(inspector->texts().contains(english ? QStringLiteral("Capabilities") : QStringLiteral("Возможности")));
            EXPECT_TRUE(window.grab().save(folder + QStringLiteral("main-connected-hub-") +
                                           (language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en")) +
                                           QStringLiteral(".png")));
        }

        // Disconnecting from the row's menu takes the row away.
        menu->actions().last()->trigger();
        EXPECT_TRUE(waitUntil([&] { return sidebar->treeItem(item) == nullptr; }, 10000));
    }
    hub.stop();
    for (const auto &s : made) {
        // The cast holds because the factory above puts nothing but HubSessionAdapter objects into
        // the list. A session may have no profile, hence the check before its folder is removed.
        const auto &profile = static_cast<HubSessionAdapter *>(s.get())->session()->profile();
        if (profile)
            QDir(profile->path()).removeRecursively();
    }
}
