#pragma once
// A loopback listener that hands every accepted descriptor straight to a peer inbox: no rate
// limit in the way.
#include "BrindleApp/peers/PeerInbox.h"

#include <QTcpServer>

class InboxDoor : public QTcpServer {
public:
    explicit InboxDoor(PeerInbox &inbox) : m_inbox(inbox) { listen(QHostAddress::LocalHost, 0); }

protected:
    void incomingConnection(qintptr descriptor) override { m_inbox.accept(descriptor); }

private:
    PeerInbox &m_inbox;
};
