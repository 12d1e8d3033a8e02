#pragma once
// A bare passive ADC login calling us through a hub: it asks us to call it ("DRCM") under tokens
// of its own, reads our answers ("DCTM") and comes back to the port they name, from a loopback
// address of its choosing. The flooding logins of the sharing tests and their honest users.
#include "Hubwarden/support/AdcTestClient.h"
#include "AdcCalls.h"

#include "support/SyncWait.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace interop {

// One such login; `login` waits until it knows its own CID and our SID (`fields`: its BINF's, an
// active one's address and protocols among them).
struct AdcCaller {
    hubtest::AdcTestClient client;
    std::string nick;
    std::string cid;
    std::string ours; // our SID
    std::vector<std::pair<std::string, QElapsedTimer>> sent;
    std::set<std::string> returned;
    std::deque<std::unique_ptr<QTcpSocket>> back;

    bool login(quint16 port, const std::string &name, const std::vector<std::string> &fields = {"SS0", "SL1"})
    {
        nick = name;
        if (!client.login(port, name, fields))
            return false;
        return syncwait::waitUntil([&] {
            const auto self = interop::userField(client.received(), nick, "ID");
            const auto us = interop::userField(client.received(), "kxshare", "NI");
            if (self)
                cid = self->second;
            if (us)
                ours = us->first;
            return self && us;
        }, 10000);
    }
    void call(const std::string &token)
    {
        sent.emplace_back(token, QElapsedTimer());
        sent.back().second.start();
        client.send("DRCM " + client.sid() + " " + ours + " ADC/1.0 " + token);
    }
    // Our answers so far: token and port.
    std::map<std::string, int> answers() const
    {
        std::map<std::string, int> found;
        const std::string text = client.received();
        const std::string head = "DCTM " + ours + " " + client.sid() + " ADC/1.0 ";
        for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
            std::istringstream rest(text.substr(at + head.size(), text.find('\n', at) - at - head.size()));
            int port = 0;
            std::string token;
            if (rest >> port >> token)
                found[token] = port;
        }
        return found;
    }
    // Once it knows our port from any answer, comes back under every token it called with,
    // answered or not (it chose them, so it can take an invitation the hub never told it of):
    // at once when answered, else a second after the call, when our side has read it.
    // The connections before the newest two are dropped.
    void comeBackUnderItsTokens(const QString &from)
    {
        const auto known = answers();
        if (known.empty())
            return;
        for (const auto &[token, at] : sent)
            if ((known.count(token) || at.elapsed() >= 1000) && returned.insert(token).second)
                back.push_back(comeBack(known.begin()->second, token, from));
        while (back.size() > 2) {
            back.front()->abort();
            back.pop_front();
        }
    }
    std::unique_ptr<QTcpSocket> comeBack(int port, const std::string &token, const QString &from) const
    {
        auto peer = std::make_unique<QTcpSocket>();
        peer->bind(QHostAddress(from), 0);
        peer->connectToHost(QHostAddress::LocalHost, quint16(port));
        peer->write(QByteArray::fromStdString("CSUP ADBASE ADTIGR\nCINF ID" + cid + " TO" + token + "\n"));
        return peer;
    }
};

} // namespace interop
