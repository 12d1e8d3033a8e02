#pragma once
// Connecting as a user does: the nickname and the hub address typed into the connect window, then
// Return; true once the registry holds a connected store.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/ui/hubs/HubConnectionWindow.h"
#include "support/SyncWait.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace shelllive {

inline bool typeAndConnect(HubConnectionWindow &window, const QString &nick, const QString &url, HubRegistry &hubs)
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
    QTest::keyClick(field, Qt::Key_Return);
    return syncwait::waitUntil([&hubs] { return !hubs.connectedStores().empty() && hubs.connectedStores().front()->isConnected(); },
                               40000);
}

} // namespace shelllive
