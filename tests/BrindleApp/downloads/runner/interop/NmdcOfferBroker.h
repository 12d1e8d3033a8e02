/*
 * A coroutine writes the request on the hub login, polls its socket for the answer and returns
 * either a loopback PeerOffer or a noOffer failure. Calls share one login and its `seen` buffer,
 * so they queue on `busy`. The broker is held by pointer and must outlive each running call.
 */
#pragma once
// Offers for a download runner through a bare NMDC hub login: one "$RevConnectToMe" at a time,
// and the port of the "$ConnectToMe" that answers it is the offer.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/peers/interop/NmdcCalls.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <optional>

namespace interop {

struct NmdcOfferBroker {
    HubLogin *us = nullptr;
    bool busy = false;

    static QCoro::Task<SingleDownloadRunner::Outcome<PeerOffer>> offer(NmdcOfferBroker *b, QString nick)
    {
        using Outcome = SingleDownloadRunner::Outcome<PeerOffer>;
        // The answer names our nick but not the peer's, so two requests in flight could not be
        // told apart.
        while (b->busy)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        b->busy = true;
        std::optional<int> port;
        for (int attempt = 0; attempt < 3 && !port; ++attempt) {
            b->us->seen.clear();
            b->us->socket.write("$RevConnectToMe kxdl " + nick.toUtf8() + "|");
            // 200 looks 20 ms apart give each attempt about 4 s.
            for (int i = 0; i < 200 && !port; ++i) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
                b->us->seen += b->us->socket.readAll();
                const qsizetype at = b->us->seen.indexOf("$ConnectToMe kxdl 127.0.0.1:");
                const qsizetype bar = at < 0 ? -1 : b->us->seen.indexOf('|', at);
                if (bar > 0) {
                    // The prefix is 28 characters: for port 4111 `bar - at` is 32, leaving 4
                    // digits.
                    const int p = b->us->seen.mid(at + 28, bar - at - 28).toInt();
                    if (p > 0)
                        port = p;
                    else
                        break;
                }
            }
        }
        b->busy = false;
        if (!port)
            co_return Outcome::failure(HubFileListError(HubFileListError::Kind::noOffer));
        PeerOffer o{HubEndpoint::make(QStringLiteral("127.0.0.1"), *port).value(), QStringLiteral("kxdl")};
        o.allowLoopback = true;
        co_return o;
    }
};

} // namespace interop
