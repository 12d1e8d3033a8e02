// Hub message intake: NMDC and ADC login state machines, the user directory and the replies
// built from what the hub said. The first byte picks the dialect and encoding.
#include "HubwardenFuzzProfile.h"

#include "Hubwarden/Invalid.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {
void prepare(hubbrowser::Browser &b)
{
    // Put the session back at the start of a login so every message kind stays reachable.
    b.closeSocket();
    b.phase = "connecting";
    b.connectionAttempted = true;
    b.lockReceived = false;
    b.loginConfirmed = false;
    b.passwordSent = false;
    b.banSeen = false;
    b.banText.clear();
    b.pendingFailureText.clear();
    b.nick = "alice";
    b.wireNick = "alice";
    b.passwords = {"secret"};
    b.ownPID = std::string(24, 'p');
    b.ownCID = std::string(39, 'C');
    b.chat.clear();
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static auto nmdcUtf8 = hubfuzz::makeSession(false, "utf8");
    static auto nmdc1251 = hubfuzz::makeSession(false, "windows1251");
    static auto adc = hubfuzz::makeSession(true, "utf8");
    if (size == 0)
        return 0;
    hubbrowser::Browser &b = data[0] % 3 == 0 ? *nmdcUtf8 : data[0] % 3 == 1 ? *nmdc1251 : *adc;
    hubfuzz::nextTurn(b);
    prepare(b);
    const std::string_view stream(reinterpret_cast<const char *>(data + 1), size - 1);
    const char delimiter = b.adcDialect ? '\n' : '|';
    std::size_t start = 0;
    while (start <= stream.size()) {
        const std::size_t end = stream.find(delimiter, start);
        const std::size_t stop = end == std::string_view::npos ? stream.size() : end;
        b.receive(stream.substr(start, stop - start));
        if (b.phase == "error")
            b.phase = "connected";
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    try {
        b.reply(1, true, {}, true, std::make_pair(0ULL, 0ULL), true, true);
    } catch (const hubbrowser::Invalid &) {
    }
    b.outbound.clear();
    return 0;
}
