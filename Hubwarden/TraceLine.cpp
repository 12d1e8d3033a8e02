/*
 * Writes a trace line as JSON; the text is built in "json" because "out" is the direction flag
 * here.
 */
#include "Hubwarden/TraceLine.h"

#include "Hubwarden/Checks.h"

namespace hubbrowser {

std::string TraceLine::jsonValue() const
{
    std::string json = "{\"seq\":" + std::to_string(seq) + (out ? ",\"out\":true,\"text\":" : ",\"out\":false,\"text\":");
    appendJson(json, text);
    json.push_back('}');
    return json;
}

}
