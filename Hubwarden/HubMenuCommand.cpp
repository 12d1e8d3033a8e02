/*
 * Builds a menu entry's JSON object, passing both strings through appendJson and writing the two
 * numbers bare.
 */
#include "Hubwarden/HubMenuCommand.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

std::string HubMenuCommand::jsonValue() const
{
    std::string out = "{\"type\":" + std::to_string(type) + ",\"context\":" + std::to_string(context) + ",\"name\":";
    appendJson(out, name);
    out += ",\"text\":";
    appendJson(out, text);
    out.push_back('}');
    return out;
}

}
