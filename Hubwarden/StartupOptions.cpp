/*
 * Turns the command line into options in two stages. parse() pairs words with values, insists on
 * the exact set of words and converts the ports; checkHubValues() later judges the host, address,
 * ports and encoding. Both throw Invalid at the first fault, so parsed options are not yet fit for
 * connecting until the second stage has passed.
 */
#include "Hubwarden/StartupOptions.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <map>

namespace hubbrowser {

// Declaring a destructor suppresses the implicit move, so options handed on are copied, and each
// copy wipes its own token.
StartupOptions::~StartupOptions()
{
    wipe(token);
}

StartupOptions StartupOptions::parse(int argc, const char *const *argv)
{
    const int count = argc - 1;
    // Eight word and value pairs make 16 arguments, and the optional --protocol pair makes 18.
    require(count == 16 || count == 18, "Expected profile, token, identity, host, ip, port, relay-port and encoding arguments");
    std::map<std::string, std::string> values;
    for (int i = 1; i + 1 < argc; i += 2) {
        // emplace keeps the first value and reports false for a repeated word.
        const bool inserted = values.emplace(argv[i], argv[i + 1]).second;
        require(inserted, "Duplicate helper argument");
    }
    static const char *const required[] = {"--profile", "--token", "--identity", "--host",
                                           "--ip",      "--port",  "--relay-port", "--encoding"};
    const bool hasProtocol = values.count("--protocol") != 0;
    // Size and presence together rule out unknown words: nine entries must be the eight required
    // ones plus --protocol, and --protocol in place of a required word fails the loop below.
    bool ok = values.size() == 8 || (values.size() == 9 && hasProtocol);
    for (const char *word : required)
        ok = ok && values.count(word) != 0;
    ok = ok && !values["--encoding"].empty();
    require(ok, "Invalid helper arguments");

    StartupOptions options;
    if (hasProtocol) {
        const std::string &protocol = values["--protocol"];
        require(protocol == "nmdc" || protocol == "adc", "Invalid helper protocol");
        options.adc = protocol == "adc";
    }
    // 65535 is the largest value the cast can hold. Zero is not tested for here; checkHubValues()
    // refuses it.
    options.port = static_cast<std::uint16_t>(number(values["--port"], 65535));
    options.relayPort = static_cast<std::uint16_t>(number(values["--relay-port"], 65535));
    options.profile = values["--profile"];
    options.token = values["--token"];
    options.identity = values["--identity"];
    options.host = values["--host"];
    options.ip = values["--ip"];
    options.encoding = values["--encoding"];
    wipe(values["--token"]);
    return options;
}

void StartupOptions::checkHubValues() const
{
    // 253 for the whole name and 63 for a label are the DNS length limits.
    require(!host.empty() && host.size() <= 253, "Invalid normalized hub host");
    for (char c : host)
        require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-', "Invalid normalized hub host");
    for (const auto &label : split(host, '.'))
        require(!label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-',
                "Invalid hub host label");
    require(usableIPv4(ip), "Hub IP must be one pinned canonical IPv4 address");
    require(port != 0 && relayPort != 0 && (encoding == "utf8" || encoding == "windows1251" || encoding == "windows1252"),
            "Invalid hub port or encoding");
}

}
