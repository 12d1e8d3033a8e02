// Hub user commands: the menu entries an NMDC hub announces with $UserCommand, and `run`,
// which sends the text of one (already expanded by the application) back to the hub.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <array>

namespace hubbrowser {

namespace {
constexpr std::size_t kMaxCommands = 128;
constexpr std::size_t kNameLimit = 256;
constexpr std::size_t kTextLimit = 1024;
constexpr std::size_t kCommandsMargin = 512;
constexpr auto kCommandInterval = std::chrono::seconds(1);

// A whole token of decimal digits, at most `bound`; -1 otherwise.
long smallNumber(std::string_view text, long bound)
{
    if (text.empty() || text.size() > 4)
        return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= bound ? value : -1;
}

void append(Browser &b, HubMenuCommand command)
{
    if (b.hubCommands.size() >= kMaxCommands)
        return;
    b.hubCommands.push_back(std::move(command));
    if (b.commandRevision < Browser::kMaxRevision)
        ++b.commandRevision;
}

bool isHandshake(std::string_view piece)
{
    static constexpr std::array<std::string_view, 10> words = {"$MyPass", "$Key", "$Lock", "$ValidateNick",
                                                               "$MyNick", "$Supports", "$MyINFO", "$Version",
                                                               "$GetNickList", "$Quit"};
    for (const auto word : words) {
        if (piece == word)
            return true;
        if (piece.size() > word.size() && piece.substr(0, word.size()) == word && piece[word.size()] == ' ')
            return true;
    }
    return false;
}
}

void Browser::acceptUserCommand(std::string_view rest)
{
    const std::size_t first = rest.find(' ');
    if (first == std::string_view::npos)
        return;
    const long type = smallNumber(rest.substr(0, first), 255);
    if (type < 0)
        return;
    const std::string_view afterType = rest.substr(first + 1);
    if (type == 0) {
        const long context = smallNumber(afterType, 15);
        if (context < 0)
            return;
        append(*this, HubMenuCommand{0, static_cast<std::int32_t>(context), {}, {}});
        return;
    }
    if (type == 255) {
        hubCommands.clear();
        if (commandRevision < kMaxRevision)
            ++commandRevision;
        return;
    }
    if (type != 1 && type != 2)
        return;
    const std::size_t second = afterType.find(' ');
    if (second == std::string_view::npos)
        return;
    const long context = smallNumber(afterType.substr(0, second), 15);
    if (context < 0)
        return;
    const std::string_view body = afterType.substr(second + 1);
    const std::size_t dollar = body.find('$');
    if (dollar == std::string_view::npos)
        return;
    const std::string name = display(unescape(body.substr(0, dollar)), kNameLimit, {}, true, false);
    const std::string text = display(unescape(body.substr(dollar + 1)), kTextLimit, {}, true, false);
    if (name.empty() || text.empty())
        return;
    append(*this, HubMenuCommand{static_cast<std::int32_t>(type), static_cast<std::int32_t>(context), name, text});
}

void Browser::sendUserCommand(const std::string &text)
{
    require(phase == "connected", "Hub handshake is not complete");
    require(!text.empty() && text.size() <= kTextLimit, "Invalid command text");
    for (char c : text)
        require(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "Command text contains control characters");
    require(cleanUTF8(text), "Invalid command text");
    const Time at = now();
    require(!lastCommandAt || at - *lastCommandAt >= kCommandInterval, "Wait for the command interval");
    if (adcDialect) {
        // An ADC hub takes one ADC message from us per line; anything else (an NMDC command
        // from a menu, say) would run into the line after it.
        std::string error;
        const auto parsed = AdcMessage::parse(text, error);
        require(parsed && std::string_view("BDEFH").find(parsed->type) != std::string_view::npos
                    && (parsed->sender.empty() || parsed->sender == ownSid),
                "This hub speaks ADC: the command is not an ADC message of this client");
        require(!(parsed->type == 'H' && (parsed->command == "SUP" || parsed->command == "PAS"))
                    && parsed->command != "INF",
                "A hub command may not send a handshake command");
        // Sent in our own writing of it, with the escapes every ADC hub reads.
        const std::string line = parsed->wire();
        require(!line.empty(), "This hub speaks ADC: the command is not an ADC message of this client");
        enqueue(line + "\n");
        lastCommandAt = at;
        return;
    }
    std::vector<std::string> pieces;
    for (auto &piece : split(text, '|'))
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    require(!pieces.empty() && pieces.size() <= 8, "A hub command sends one to eight lines");
    for (const auto &piece : pieces)
        require(!isHandshake(piece), "A hub command may not send a handshake command");
    for (const auto &piece : pieces)
        require(piece.front() == '$' || piece.front() == '<',
                "This hub speaks NMDC: the command is not an NMDC command or chat line");
    for (const auto &piece : pieces)
        enqueue(encode(piece) + "|");
    lastCommandAt = at;
}

void Browser::appendCommandsPart(std::string &out) const
{
    // At most 128 entries of up to 1,280 bytes each could pass the reply bound on their own:
    // the list is cut in bytes, in order, so the menus always arrive with what fits.
    const std::size_t used = out.size() + kCommandsMargin;
    const std::size_t budget = used >= kReplyBound ? 0 : kReplyBound - used;
    out += ",\"commands\":[";
    std::size_t total = 0;
    bool firstEntry = true;
    for (const auto &command : hubCommands) {
        const std::string item = command.jsonValue();
        if (total + item.size() + 1 > budget)
            break;
        total += item.size() + 1;
        if (!firstEntry)
            out.push_back(',');
        firstEntry = false;
        out += item;
    }
    out.push_back(']');
}

}
