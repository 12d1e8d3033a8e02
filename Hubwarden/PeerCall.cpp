/*
 * Writes a call as one JSON object: the leading keys are present even without a value, while the
 * later texts, the legacy mark and the wait appear only when they have something to say.
 */
#include "Hubwarden/PeerCall.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

std::string PeerCall::jsonValue() const
{
    std::string out = "{\"seq\":" + std::to_string(seq) + ",\"kind\":";
    appendJson(out, kind);
    out += ",\"nick\":";
    if (nick.empty())
        out += "null";
    else
        appendJson(out, nick);
    out += ",\"endpoint\":";
    // The port alone decides whether there is an endpoint; an ip kept beside port 0 is not written
    // here.
    if (port == 0) {
        out += "null";
    } else {
        out += "{\"ip\":";
        appendJson(out, ip);
        out += ",\"port\":" + std::to_string(port) + "}";
    }
    out += secure ? ",\"secure\":true" : ",\"secure\":false";
    if (legacy)
        out += ",\"legacy\":true";
    auto text = [&](const char *key, const std::string &value) {
        if (value.empty())
            return;
        out += ",\"";
        out += key;
        out += "\":";
        appendJson(out, value);
    };
    text("token", token);
    text("cid", cid);
    text("keyprint", keyprint);
    text("address", address);
    // Only a positive wait is told, so an absent key also covers a wait of under one millisecond.
    if (waited.count() > 0)
        out += ",\"waited\":" + std::to_string(waited.count());
    out.push_back('}');
    return out;
}

}
