#pragma once
// The live shell tests' common ground: the whole application as the executable makes it (with
// the hub helpers it starts kept for the test to look at), and connecting as a user does.
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/hublink/HubSession.h"
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/hubs/HubSessionPort.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/shell/ShellApplication.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "support/SyncWait.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace shelllive {

struct LiveApp {
    QTemporaryDir config;
    UserDefaults defaults{config.path()};
    std::vector<std::shared_ptr<HubSessionPort>> made;
    std::unique_ptr<KestrixDCApp> root;
    std::unique_ptr<ShellApplication> shell;

    explicit LiveApp(const QString &helper)
    {
        KestrixDCApp::Options options;
        options.hubs.makeSession = [this, helper] {
            made.push_back(HubSessionAdapter::make(helper));
            return made.back();
        };
        root = std::make_unique<KestrixDCApp>(defaults, std::move(options));
        shell = std::make_unique<ShellApplication>(*root);
        shell->start({});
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
    return syncwait::waitUntil([&hubs] { return !hubs.connectedStores().empty() && hubs.connectedStores().front()->isConnected(); },
                               40000);
}

} // namespace shelllive
