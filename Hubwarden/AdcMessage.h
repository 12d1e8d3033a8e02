#pragma once
// One ADC protocol line: a strict parser and a writer that never produces what the parser
// would refuse.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hubbrowser {

class AdcMessage {
public:
    static constexpr std::size_t kMaxLine = 16384;
    static constexpr std::size_t kMaxParams = 256;
    static constexpr std::size_t kMaxFeatures = 32;

    char type = 0;
    std::string command;
    std::string sender;
    std::string recipient;
    std::vector<std::string> features;
    std::vector<std::string> params;

    static std::optional<AdcMessage> parse(std::string_view line, std::string &error);
    std::string wire() const;
    std::optional<std::string> value(std::string_view name) const;

    static bool validFeature(std::string_view feature);
    static bool validSid(std::string_view sid);
    static bool validCommand(std::string_view command);
};

}
