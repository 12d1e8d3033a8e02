#pragma once
// What the ADC peer tests read from a hub and ask through it: a user's INF fields, and a
// reverse connection request answered with the port to dial.
#include "Hubwarden/support/AdcTestClient.h"
#include "NcdcPeer.h"

#include <optional>
#include <sstream>
#include <string>

namespace interop {

// The value of `field` (two letters) in the newest BINF line of the user named `nick` that has
// it, and its SID (a user who logged in again has a new one). Updates name only the SID.
inline std::optional<std::pair<std::string, std::string>> userField(const std::string &received, const std::string &nick,
                                                                    const std::string &field)
{
    std::optional<std::pair<std::string, std::string>> found;
    std::string current; // the nick's SID, once a line named it
    std::istringstream lines(received);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("BINF ", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string word;
        std::string sid;
        words >> word >> sid;
        if (line.find(" NI" + nick) != std::string::npos)
            current = sid;
        else if (sid != current)
            continue;
        while (words >> word)
            if (word.rfind(field, 0) == 0) {
                found = std::make_pair(sid, word.substr(field.size()));
                break;
            }
    }
    return found;
}

// "DRCM" from us (SID `own`) to the peer (SID `peer`); the port of the peer's "DCTM" answer.
// Older clients know plain ADC only as "ADC/0.10". Nothing when the peer refuses or is silent.
inline std::optional<int> reverseConnect(hubtest::AdcTestClient &us, const std::string &own, const std::string &peer,
                                         const std::string &token, bool tls, const std::string &plain = "ADC/1.0")
{
    const std::string protocol = tls ? "ADCS/0.10" : plain;
    if (!us.send("DRCM " + own + " " + peer + " " + protocol + " " + token))
        return std::nullopt;
    std::optional<int> port;
    const std::string refusal = "DSTA " + peer + " " + own + " ";
    waitFor(
        [&] {
            const std::string text = us.received();
            const auto refused = text.rfind(refusal);
            if (refused != std::string::npos && text.find("TO" + token, refused) != std::string::npos)
                return true;
            const std::string call = "DCTM " + peer + " " + own + " " + protocol + " ";
            for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
                std::istringstream rest(text.substr(at + call.size()));
                int p = 0;
                std::string t;
                rest >> p >> t;
                if (t == token) {
                    port = p;
                    return true;
                }
            }
            return false;
        },
        5000);
    return port;
}

// The same, asked again with fresh tokens ("<prefix>0", "<prefix>1", ...) while the peer
// refuses or is silent: a client that has just logged in may not listen yet. The port and the
// token it answered.
inline std::optional<std::pair<int, std::string>> reverseConnectAgain(hubtest::AdcTestClient &us, const std::string &own,
                                                                      const std::string &peer, const std::string &prefix,
                                                                      bool tls, int attempts = 5)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::string token = prefix + std::to_string(attempt);
        if (const auto port = reverseConnect(us, own, peer, token, tls))
            return std::make_pair(*port, token);
        QThread::msleep(1000);
    }
    return std::nullopt;
}

// Our test user "kxdownloader" logs in to the uhub on `port`, then ncdc ("kxpeer") joins it,
// listed as active when it was set to listen (`active`). The (SID, CID) of each, or nothing
// when either is missing.
struct AdcPair {
    std::pair<std::string, std::string> peer;
    std::pair<std::string, std::string> own;
};
inline std::optional<AdcPair> ncdcJoins(NcdcPeer &ncdc, hubtest::AdcTestClient &us, std::uint16_t port, bool active)
{
    if (!us.login(port, "kxdownloader", {"SUADC0,TCP4", "I4127.0.0.1"}))
        return std::nullopt;
    if (!ncdc.openHub(QStringLiteral("test"), QStringLiteral("adc://127.0.0.1:") + QString::number(port),
                      [&] { return userField(us.received(), "kxpeer", "ID").has_value(); }))
        return std::nullopt;
    // ncdc picks its listening port at random, and when that port is taken it joins as passive
    // for good: it is told to listen again and log in anew until the hub lists it as active.
    QElapsedTimer told;
    told.start();
    const bool listed = !active || waitFor(
        [&] {
            const auto features = userField(us.received(), "kxpeer", "SU");
            if (features && features->second.find("TCP4") != std::string::npos)
                return true;
            if (told.elapsed() > 5000) {
                ncdc.listenAgain();
                told.restart();
            }
            return false;
        },
        40000);
    if (!listed)
        return std::nullopt;
    const auto own = userField(us.received(), "kxdownloader", "ID");
    if (!own)
        return std::nullopt;
    return AdcPair{*userField(us.received(), "kxpeer", "ID"), *own};
}

}
