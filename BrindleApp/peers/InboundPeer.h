#pragma once
// An inbound client-to-client connection after the peer inbox read and classified its
// greeting: the connection and every byte already read, on its way to the one component that
// adopts it. The connection is handed over exactly once; one released unadopted is closed.
#include "BrindleApp/hublink/HubEndpoint.h"

#include <QByteArray>
#include <QTcpSocket>

#include <memory>
#include <mutex>

class InboundPeer {
public:
    InboundPeer(QByteArray nickname, HubEndpoint remote, QByteArray prefix, bool secure, bool greeted,
                std::unique_ptr<QTcpSocket> connection)
        : nickname(std::move(nickname)), remote(std::move(remote)), prefix(std::move(prefix)), secure(secure),
          greeted(greeted), m_connection(std::move(connection))
    {
    }
    ~InboundPeer()
    {
        if (m_connection)
            m_connection->abort();
    }

    const QByteArray nickname; // from "$MyNick"; empty for ADC
    const HubEndpoint remote;
    const QByteArray prefix;   // read during the greeting, to be parsed before anything else
    const bool secure;         // came through local TLS termination
    const bool greeted;        // ADC: our "CSUP"/"CINF" already went out

    // The first caller gets the connection; later callers get nothing.
    std::unique_ptr<QTcpSocket> take()
    {
        std::lock_guard guard(m_lock);
        return std::move(m_connection);
    }

private:
    std::mutex m_lock;
    std::unique_ptr<QTcpSocket> m_connection;
};
