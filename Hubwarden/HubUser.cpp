/*
 * Appends one user to a larger JSON text, leaving out each field apart from the nickname that is
 * empty, zero or false. A reader must therefore take an absent key as that default.
 */
#include "Hubwarden/HubUser.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

void HubUser::appendJson(std::string &out, const std::string &nick) const
{
    out += "{\"nick\":";
    // Inside this member the plain name would find HubUser::appendJson, so the free function needs
    // its namespace.
    hubbrowser::appendJson(out, nick);
    if (share != 0) {
        out += ",\"share\":";
        out += std::to_string(share);
    }
    auto text = [&](const char *key, const std::string &value) {
        if (value.empty())
            return;
        out += ",\"";
        out += key;
        out += "\":";
        hubbrowser::appendJson(out, value);
    };
    text("description", description);
    text("tag", tag);
    text("connection", connection);
    text("email", email);
    text("ip", address);
    auto flag = [&](const char *key, bool value) {
        if (!value)
            return;
        out += ",\"";
        out += key;
        out += "\":true";
    };
    flag("op", op);
    flag("bot", bot);
    flag("tls", tls);
    flag("away", away);
    flag("passive", passive);
    flag("legacy", legacy);
    out.push_back('}');
}

}
