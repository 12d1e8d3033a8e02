#pragma once
// The live shell tests' common ground: the whole application as the executable makes it (with
// the hub helpers it starts kept for the test to look at), and connecting as a user does.
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/main/HubStatusViews.h"
#include "BrindleApp/ui/shell/MainWindow.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"
#include "BrindleApp/hubs/RealHubSessions.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/ui/shell/ActiveHub.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/FreePort.h"
#include "support/SyncWait.h"
#include "support/TestEnv.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace shelllive {

// The hub helper the build put next to the tests.
inline QString hubHelper() { return kxtest::binDir() + QStringLiteral("/Hubwarden"); }

// The address of a uhub the test started on 127.0.0.1.
inline QString hubAddress(const hubtest::UhubProcess &hub) { return QStringLiteral("adc://127.0.0.1:") + QString::number(hub.port()); }

// Whether the registry's first hub with a session is connected.
inline bool firstHubConnected(const HubRegistry &hubs)
{
    return !hubs.connectedStores().empty() && hubs.connectedStores().front()->isConnected();
}

// The whole application as the executable makes it, with the hub helper sessions it starts kept
// for the test to look at: on `settings` (a folder that may outlive it, as across a restart) or
// on a temporary one, and with the download panels of the real window when asked.
struct LiveSetup {
    QString settings;
    bool panels = false;
};

struct LiveApp {
    std::unique_ptr<QTemporaryDir> temporary;
    UserDefaults defaults;
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::unique_ptr<KestrixDCApp> root;
    std::unique_ptr<ShellApplication> shell;

    explicit LiveApp(const QString &helper, const LiveSetup &setup = LiveSetup())
        : temporary(setup.settings.isEmpty() ? std::make_unique<QTemporaryDir>() : nullptr),
          defaults(temporary ? temporary->path() : setup.settings)
    {
        KestrixDCApp::Options options;
        if (setup.panels)
            options.panels = std::make_shared<WidgetDownloadPanels>();
        options.hubs.makeSession = [this, helper] {
            made.push_back(HubSessionAdapter::make(helper));
            return made.back();
        };
        root = std::make_unique<KestrixDCApp>(defaults, std::move(options));
        shell = std::make_unique<ShellApplication>(*root);
        shell->start({});
    }
    MainWindow *window() const { return shell->mainWindow(); }
    // Quit as the menu does; true once the shutdown ended within `ms` and let the quit happen.
    bool quit(int ms = 60000)
    {
        QSignalSpy finished(&root->delegate().termination, &ApplicationTermination::finished);
        shell->quit();
        return syncwait::waitUntil([&finished] { return !finished.isEmpty(); }, ms) && finished.front().front().toBool();
    }
    // The application gone and its hub helpers' private folders removed.
    void close()
    {
        shell.reset();
        root.reset();
        hubtest::removeHelperProfiles(made);
    }
};

// The nickname and the hub address typed into the connect window, then Return; true once the
// registry holds a connected store. `typed` runs before Return (the window closes on connecting).
inline bool typeAndConnect(HubConnectionWindow &window, const QString &nick, const QString &url, HubRegistry &hubs,
                           const std::function<void()> &typed = {})
{
    auto *nickname = window.findChild<QLineEdit *>(QStringLiteral("hub.nickname"));
    auto *address = window.findChild<QComboBox *>(QStringLiteral("hub.address.field"));
    if (!nickname || !address || !address->lineEdit())
        return false;
    nickname->clear();
    QTest::keyClicks(nickname, nick);
    QLineEdit *field = address->lineEdit();
    field->setFocus();
    QTest::keyClicks(field, url);
    if (typed)
        typed();
    QTest::keyClick(field, Qt::Key_Return);
    return syncwait::waitUntil([&hubs] { return firstHubConnected(hubs); }, 40000);
}

// The listener put on a free port (a few tries: another test may take the one picked); true once
// it listens. `starts` keeps the start tasks alive.
inline bool listenActive(HubRegistry &hubs, std::vector<QCoro::Task<>> &starts)
{
    ActiveModeListener &listener = hubs.listener();
    for (int attempt = 0; attempt < 5 && listener.state().kind != ActiveModeListener::State::Kind::listening; ++attempt) {
        const int free = kxtest::freePort(true);
        if (free == 0 || !hubs.setActivePort(free))
            continue;
        starts.push_back(hubs.startActiveMode());
        syncwait::waitUntil([&] { return starts.back().isReady(); }, 20000);
    }
    return listener.state().kind == ActiveModeListener::State::Kind::listening;
}

// The user connects with Ctrl+K, typing a nickname and the hub's address: the hub's store once
// connected, or null.
template <typename App>
HubBrowserStore *connectWithCtrlK(App &app, const QString &nick, const QString &url)
{
    app.window()->activateWindow();
    QTest::keyClick(app.window(), Qt::Key_K, Qt::ControlModifier);
    auto *hub = qobject_cast<ActiveHub *>(app.shell->windows().window(QStringLiteral("connect-hub")));
    auto *view = hub ? qobject_cast<HubConnectionWindow *>(hub->content()) : nullptr;
    HubRegistry &hubs = app.root->hubs();
    if (!view || !typeAndConnect(*view, nick, url, hubs))
        return nullptr;
    return hubs.store(HubAddress::validating(url)->canonicalURL());
}

// The search section shown and `words` typed into the toolbar's search field, then Return; the
// field, or null when the window has none.
inline QLineEdit *searchFromToolbar(MainWindow &window, WorkspaceTabs &tabs, const QString &words)
{
    tabs.navigate(WorkspaceSection::search);
    QTest::qWait(100);
    // The toolbar belongs to the window's content, which is rebuilt; look it up now.
    auto *query = window.findChild<QLineEdit *>(QStringLiteral("workspace.searchField"));
    if (!query)
        return nullptr;
    query->setFocus();
    QTest::keyClicks(query, words);
    QTest::keyClick(query, Qt::Key_Return);
    return query;
}

// Whether some search has found a source.
inline bool anySearchAnswered(const SearchCenter &center)
{
    for (const std::shared_ptr<SearchDocument> &document : center.documents())
        if (document->results().sourceCount > 0)
            return true;
    return false;
}

// `words` typed into the window's search field in place of what it held, then Return, pressed
// again every 8 s (a client still hashing its share answers only a later search); true once
// `found` holds within `ms`.
inline bool searchUntil(QLineEdit &query, const QString &words, const std::function<bool()> &found, int ms = 40000)
{
    query.setFocus();
    query.selectAll();
    QTest::keyClicks(&query, words);
    QTest::keyClick(&query, Qt::Key_Return);
    QElapsedTimer asked;
    asked.start();
    return syncwait::waitUntil([&] {
        if (asked.elapsed() > 8000) {
            QTest::keyClick(&query, Qt::Key_Return);
            asked.restart();
        }
        return found();
    }, ms);
}

// Waits until `nick` is listed as an active user of the store's hub and `more` holds too. We are
// passive, so the peer must listen: ncdc picks its port at random, and when that port is taken
// it joins as passive for good; it is told to listen again and log in anew now and then.
template <class Ncdc>
bool waitForActivePeer(HubBrowserStore &store, Ncdc &ncdc, const QString &nick, const std::function<bool()> &more = {},
                       int ms = 60000)
{
    QElapsedTimer told;
    told.start();
    return syncwait::waitUntil([&] {
        const auto &users = store.users().directory().users;
        const auto peer = users.constFind(nick);
        if (peer != users.cend() && peer->isPassive && told.elapsed() > 10000) {
            ncdc.listenAgain();
            told.restart();
        }
        return peer != users.cend() && !peer->isPassive && (!more || more());
    }, ms);
}

// The hub's question shows; its button opens the password sheet.
inline QWidget *openPasswordSheet(MainWindow &window)
{
    QPushButton *enter = nullptr;
    if (!syncwait::waitUntil([&] {
            auto *notice = window.findChild<QWidget *>(QStringLiteral("hub.notice.password"));
            enter = notice && notice->isVisible() ? notice->findChild<QPushButton *>() : nullptr;
            return enter && enter->isEnabled();
        }, 30000))
        return nullptr;
    enter->click();
    QWidget *sheet = nullptr;
    const bool shown = syncwait::waitUntil([&] {
        sheet = window.findChild<QWidget *>(QStringLiteral("hub.password.sheet"));
        return sheet && sheet->isVisible();
    }, 5000);
    return shown ? sheet : nullptr;
}

// "Сведения" in the toolbar shows the window's inspector; its button that forgets the saved
// password, once it shows.
inline QPushButton *forgetPasswordButton(MainWindow &window)
{
    auto *inspector = window.findChild<HubBrowserInspector *>(QStringLiteral("hub.inspector"));
    QPushButton *forget = nullptr;
    const bool shown = inspector && syncwait::waitUntil([&] {
        auto *info = window.findChild<QAction *>(QStringLiteral("toolbar.inspector"));
        if (info && info->isVisible() && info->isEnabled() && !inspector->isVisible())
            info->trigger();
        forget = inspector->findChild<QPushButton *>(QStringLiteral("inspector.forgetPassword"));
        return inspector->isVisible() && forget && forget->isVisible();
    }, 10000);
    return shown ? forget : nullptr;
}

} // namespace shelllive
