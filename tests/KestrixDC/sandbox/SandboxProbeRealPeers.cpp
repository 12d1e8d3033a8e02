// The application as the executable builds it, its first sandbox probe made while the process
// has no descriptor left: the hub connect that met it says the connection component could not
// be started (never that hubs are not part of this build), and once descriptors are there again
// the registry's retry connects to uhub on 127.0.0.1 by itself.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/UhubProcess.h"
#include "support/NoDescriptorLeft.h"
#include "support/SyncWait.h"

#include "tests/BrindleApp/ui/shell/live/ConnectWindowTyping.h"

#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The store showing the hub at `address`, connected or not.
HubBrowserStore *storeOf(HubRegistry &hubs, const QString &address)
{
    for (HubBrowserStore *s : hubs.stores())
        if (s->activeAddress() && s->activeAddress()->canonicalURL() == address)
            return s;
    return nullptr;
}

QCoro::Task<> activate(HubRegistry *hubs, bool *done)
{
    co_await hubs->startActiveMode();
    *done = true;
}

} // namespace

TEST(SandboxProbeRealPeers, AHubConnectThatMetAFailedProbeConnectsByItselfLater)
{
    // Nothing may probe the sandbox before the connect does (the usual real-hub check would).
    if (QStandardPaths::findExecutable(QStringLiteral("uhub")).isEmpty() ||
        !QFileInfo(SandboxLauncher::launcherPath()).isExecutable())
        GTEST_SKIP() << "uhub or bubblewrap is not installed";
    ASSERT_TRUE(QFileInfo(shelllive::hubHelper()).isExecutable()) << "Hubwarden is not built";
    LanguageSelection::shared().select(AppLanguage::russian);
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString url = shelllive::hubAddress(hub);
    const QString address = HubAddress::validating(url)->canonicalURL();

    shelllive::LiveApp app(shelllive::hubHelper());
    ASSERT_TRUE(app.window() && QTest::qWaitForWindowExposed(app.window()));
    HubRegistry &hubs = app.root->hubs();
    HubFavorite favorite;
    favorite.address = address;
    favorite.nickname = QStringLiteral("kx-probe");
    favorite.encoding = QStringLiteral("utf8");
    favorite.autoConnect = true;
    ASSERT_TRUE(hubs.favorites().add({favorite}).ok());

    const QString notStarted = L10n::tr(ru("Не удалось запустить компонент подключения."));
    // With active mode on (and so the TLS identity made), a connect runs up to its helper's
    // launch at once: the descriptors are taken only for that call, so nothing else of the
    // process meets the shortage.
    bool active = false;
    activate(&hubs, &active);
    ASSERT_TRUE(syncwait::waitUntil([&] { return active; }, 60000));
    ASSERT_TRUE(hubs.tlsIdentity());
    {
        const kxtest::NoDescriptorLeft none;
        // The favourites list's Connect.
        EXPECT_TRUE(hubs.connect(std::vector<HubFavorite>{favorite}, false).empty());
    }
    ASSERT_TRUE(syncwait::waitUntil([&] {
        HubBrowserStore *store = storeOf(hubs, address);
        return store && !store->isBusy() && (store->error() || store->isConnected());
    }, 30000)) << [&] {
        QStringList seen;
        for (HubBrowserStore *s : hubs.stores())
            seen << QStringLiteral("%1 busy=%2 connected=%3 error=%4")
                        .arg(s->activeAddress() ? s->activeAddress()->canonicalURL() : QStringLiteral("-"))
                        .arg(s->isBusy())
                        .arg(s->isConnected())
                        .arg(s->error().value_or(QString()));
        return (address + QStringLiteral(" | ") + seen.join(QStringLiteral(" | "))).toStdString();
    }();
    HubBrowserStore *store = storeOf(hubs, address);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->error().value_or(QString()), notStarted);
    EXPECT_EQ(hubs.status(address), HubRegistry::Status::retrying);

    // The registry's first retry comes a minute (and its jitter) later.
    EXPECT_TRUE(syncwait::waitUntil([&] { return storeOf(hubs, address) && storeOf(hubs, address)->isConnected(); }, 180000))
        << storeOf(hubs, address)->error().value_or(QString()).toStdString() << "\n"
        << hub.log();
    EXPECT_TRUE(app.quit());
    app.close();
}
