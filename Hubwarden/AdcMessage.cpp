/*
 * Converts between one ADC line, without its line feed, and its fields. parse checks the head of
 * the line, splits and unescapes the rest into tokens, then takes sender, recipient and feature
 * list by position as the type demands; what remains becomes the parameters. wire applies the
 * matching checks before and while it writes, and returns an empty string for a message it will
 * not send. Both directions share the same small validators and limits.
 */
#include "Hubwarden/AdcMessage.h"

#include "Hubwarden/WireText.h"

namespace hubbrowser {

namespace {
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool knownType(char c) { return std::string_view("BCDEFHIU").find(c) != std::string_view::npos && c != 0; }
// Types outside these two sets carry no such field, and wire refuses a message that fills one
// anyway.
bool needsSender(char t) { return t == 'B' || t == 'D' || t == 'E' || t == 'F'; }
bool needsRecipient(char t) { return t == 'D' || t == 'E'; }
}

bool AdcMessage::validSid(std::string_view sid)
{
    if (sid.size() != 4)
        return false;
    // The characters are those of base32, so AAAB passes while AAA1 and aaab do not.
    for (char c : sid)
        if (!(upper(c) || (c >= '2' && c <= '7')))
            return false;
    return true;
}

bool AdcMessage::validCommand(std::string_view command)
{
    return command.size() == 3 && upper(command[0]) && (upper(command[1]) || digit(command[1]))
        && (upper(command[2]) || digit(command[2]));
}

bool AdcMessage::validFeature(std::string_view feature)
{
    if (feature.size() != 5 || (feature[0] != '+' && feature[0] != '-'))
        return false;
    for (std::size_t i = 1; i < 5; ++i)
        if (!(upper(feature[i]) || digit(feature[i])))
            return false;
    return true;
}

std::optional<AdcMessage> AdcMessage::parse(std::string_view line, std::string &error)
{
    // Cleared first, so a text is left in error only when the line was refused.
    error.clear();
    auto refuse = [&](const char *text) -> std::optional<AdcMessage> {
        error = text;
        return std::nullopt;
    };
    if (line.size() > kMaxLine)
        return refuse("line over the limit");
    // Type and command need four characters; the indexing and substr below rely on this. A bare
    // HSUP passes and has no parameters.
    if (line.size() <= 3)
        return refuse("line too short");
    if (!kestrix::WireText::decode(line, nullptr))
        return refuse("not UTF-8");
    if (!knownType(line[0]))
        return refuse("unknown message type");
    if (!validCommand(line.substr(1, 3)))
        return refuse("invalid command name");
    if (line.size() > 4 && line[4] != ' ')
        return refuse("no space after the command");

    // Splitting and unescaping happen in one pass, so an escaped blank never separates: a\sb
    // becomes the single token "a b". Two blanks in a row give an empty token, and so does a blank
    // at the end of the line.
    std::vector<std::string> tokens;
    if (line.size() > 4) {
        std::string current;
        for (std::size_t i = 5; i < line.size(); ++i) {
            const char c = line[i];
            const auto b = static_cast<unsigned char>(c);
            if (c == ' ') {
                tokens.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before reuse.
                current.clear();
                continue;
            }
            // ADC escapes only blank, line feed and backslash: real clients pass tabs and
            // carriage returns on as they are.
            if (b < 0x20 && c != '\t' && c != '\r')
                return refuse("control character");
            if (c == '\\') {
                if (i + 1 >= line.size())
                    return refuse("escape at the end of the line");
                // Advancing i here consumes the escaped character, so the second backslash of a
                // pair does not start another escape.
                const char e = line[++i];
                if (e == 's')
                    current.push_back(' ');
                else if (e == 'n')
                    current.push_back('\n');
                else if (e == '\\')
                    current.push_back('\\');
                else
                    return refuse("unknown escape");
                continue;
            }
            current.push_back(c);
        }
        tokens.push_back(std::move(current));
    }

    AdcMessage message;
    message.type = line[0];
    message.command = std::string(line.substr(1, 3));
    // next counts the tokens taken by position. For BINF AAAB NIfoo the sender takes AAAB and next
    // becomes 1, which leaves NIfoo as the only parameter.
    std::size_t next = 0;
    if (needsSender(message.type)) {
        if (next >= tokens.size() || !validSid(tokens[next]))
            return refuse("missing or invalid sender");
        message.sender = tokens[next++];
    }
    if (needsRecipient(message.type)) {
        if (next >= tokens.size() || !validSid(tokens[next]))
            return refuse("missing or invalid recipient");
        message.recipient = tokens[next++];
    }
    if (message.type == 'F') {
        if (next >= tokens.size())
            return refuse("missing feature list");
        const std::string &list = tokens[next++];
        // Features stand together without separators, five characters each: +TCP4-NAT0 has ten
        // characters and yields +TCP4 and -NAT0.
        if (list.empty() || list.size() % 5 != 0)
            return refuse("invalid feature list");
        for (std::size_t i = 0; i < list.size(); i += 5) {
            std::string chunk = list.substr(i, 5);
            if (!validFeature(chunk))
                return refuse("invalid feature");
            // Tested before the push, so the 32nd feature is accepted and the 33rd refused.
            if (message.features.size() == kMaxFeatures)
                return refuse("too many features");
            message.features.push_back(std::move(chunk));
        }
    }
    // next never passes tokens.size(), so the unsigned subtraction cannot wrap.
    if (tokens.size() - next > kMaxParams)
        return refuse("too many parameters");
    message.params.assign(std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(next)),
                          std::make_move_iterator(tokens.end()));
    return message;
}

std::string AdcMessage::wire() const
{
    if (!knownType(type) || !validCommand(command))
        return {};
    // The field must be valid when the type needs it and empty when it does not; a stray sender is
    // refused rather than silently left out.
    if (needsSender(type) ? !validSid(sender) : !sender.empty())
        return {};
    if (needsRecipient(type) ? !validSid(recipient) : !recipient.empty())
        return {};
    // The first comparison demands features exactly when the type is F.
    if ((type == 'F') != !features.empty() || features.size() > kMaxFeatures || params.size() > kMaxParams)
        return {};
    std::string out;
    out.push_back(type);
    out += command;
    if (!sender.empty()) {
        out.push_back(' ');
        out += sender;
    }
    if (!recipient.empty()) {
        out.push_back(' ');
        out += recipient;
    }
    if (type == 'F') {
        out.push_back(' ');
        for (const auto &f : features) {
            if (!validFeature(f))
                return {};
            out += f;
        }
    }
    for (const auto &p : params) {
        // An empty parameter still writes its blank, and parse reads it back as an empty token.
        out.push_back(' ');
        for (char c : p) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\\')
                out += "\\\\";
            else if (c == ' ')
                out += "\\s";
            else if (static_cast<unsigned char>(c) < 0x20)
                return {};
            else
                out.push_back(c);
        }
        // Checking after each parameter stops the output from growing far past the limit.
        if (out.size() > kMaxLine)
            return {};
    }
    // Covers a message without parameters, and text that is not valid UTF-8. The result carries no
    // line feed; the sender has to add it.
    if (out.size() > kMaxLine || !kestrix::WireText::decode(out, nullptr))
        return {};
    return out;
}

std::optional<std::string> AdcMessage::value(std::string_view name) const
{
    if (name.size() != 2)
        return std::nullopt;
    // The first match wins. A parameter NIfoo answers NI with foo; a bare NI gives an empty
    // string, which differs from no value at all.
    for (const auto &p : params)
        if (p.size() >= 2 && std::string_view(p).substr(0, 2) == name)
            return p.substr(2);
    return std::nullopt;
}

}
