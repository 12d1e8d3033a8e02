/*
 * Writes a search as one JSON object in which the searcher's kind decides how it is addressed: a
 * passive one has a nick, a null ip and port 0, an active one an ip, a port and a null nick.
 */
#include "Hubwarden/IncomingSearch.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

std::string IncomingSearch::jsonValue() const
{
    std::string out = passive ? "{\"passive\":true,\"nick\":" : "{\"passive\":false,\"nick\":";
    if (passive)
        appendJson(out, nick);
    else
        out += "null";
    out += ",\"ip\":";
    if (passive)
        out += "null";
    else
        appendJson(out, ip);
    out += ",\"port\":" + std::to_string(passive ? 0 : port);
    out += ",\"sizeMode\":";
    appendJson(out, sizeMode);
    out += ",\"size\":" + std::to_string(size) + ",\"type\":" + std::to_string(type) + ",\"terms\":[";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i)
            out.push_back(',');
        appendJson(out, terms[i]);
    }
    out += "],\"tth\":";
    if (tth.empty())
        out += "null";
    else
        appendJson(out, tth);
    if (legacy)
        out += ",\"legacy\":true";
    // An active search stays silent about this flag even when it is set.
    if (passive && reachable)
        out += ",\"reachable\":true";
    out.push_back('}');
    return out;
}

}
