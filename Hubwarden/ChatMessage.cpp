/*
 * Builds the message as a JSON object with fixed key order, writing null for an empty scope and
 * passing other strings through appendJson.
 */
#include "Hubwarden/ChatMessage.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

std::string ChatMessage::jsonValue() const
{
    std::string out = "{\"seq\":" + std::to_string(seq) + ",\"scope\":";
    if (scope.empty())
        out += "null";
    else
        appendJson(out, scope);
    out += ",\"from\":";
    appendJson(out, from);
    out += ",\"text\":";
    appendJson(out, text);
    out += own ? ",\"own\":true}" : ",\"own\":false}";
    return out;
}

}
