/*
 * Writes one search answer as a JSON object, with null for a missing root.
 */
#include "Hubwarden/Result.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

std::string Result::jsonValue() const
{
    std::string out = "{\"id\":";
    appendJson(out, id);
    out += ",\"nick\":";
    appendJson(out, nick);
    out += ",\"path\":";
    appendJson(out, path);
    out += ",\"size\":" + std::to_string(size) + ",\"tth\":";
    if (tth.empty())
        out += "null";
    else
        appendJson(out, tth);
    out += ",\"freeSlots\":" + std::to_string(freeSlots) + ",\"totalSlots\":" + std::to_string(totalSlots);
    out += isDirectory ? ",\"isDirectory\":true" : ",\"isDirectory\":false";
    // One key covers both texts: without "nickLegacy" beside it, only the path was read that way.
    if (nickLegacy || pathLegacy)
        out += ",\"reading\":\"windows1251\"";
    if (nickLegacy)
        out += ",\"nickLegacy\":true";
    out.push_back('}');
    return out;
}

}
