#pragma once
// A loopback listener that answers every connection with our own TLS server side, as the
// peer inbox answers a peer that starts with a TLS handshake.
#include "BrindleApp/peers/PeerTLSSocket.h"

#include <QTcpServer>

#include <memory>
#include <unistd.h>

class PeerTLSListener : public QTcpServer {
public:
    explicit PeerTLSListener(std::shared_ptr<const PeerTLSIdentity> identity) : m_identity(std::move(identity)) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (auto socket = PeerTLSSocket::server(descriptor, m_identity))
            addPendingConnection(socket.release());
        else
            ::close(int(descriptor));
    }

private:
    std::shared_ptr<const PeerTLSIdentity> m_identity;
};
