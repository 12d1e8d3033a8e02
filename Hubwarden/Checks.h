#pragma once
// Canonical readers and shared text checks of the hub helper: numbers, word splitting, the hex
// argument grammars of the command pipe, clean text, nickname white space and IPv4 addresses.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hubbrowser {

inline constexpr std::uint64_t kMaxExact = 9007199254740991ULL; // 2^53 - 1

// A canonical unsigned decimal: digits only, no leading zero but "0", at most `bound`.
std::uint64_t number(std::string_view text, std::uint64_t bound);

// Cuts at every separator byte, keeping empty pieces ("" gives one empty piece).
std::vector<std::string> split(std::string_view text, char separator);

// bytesHex: non-empty, even, lowercase hex, at most 2*max characters.
std::string hexBytes(std::string_view hex, std::size_t max);
// textHex: bytesHex whose bytes are clean text.
std::string hexDecode(std::string_view hex, std::size_t max);
// chatHex: bytesHex that is clean once line feeds and tabs are read as blanks.
std::string hexDecodeChat(std::string_view hex, std::size_t max);

// Valid UTF-8 without C0/C1 controls, DEL, U+2028 or U+2029.
bool cleanUTF8(std::string_view text);
// Clean after every line feed and tab is read as a blank.
bool cleanMultiline(std::string_view text);

// True when the text is valid UTF-8 and holds a white-space code point of the nickname rule.
bool nicknameWhitespace(std::string_view text);
// The nickname rule shared by own and peer nicknames: 1..max bytes, clean, no white space,
// none of $ < > |.
bool validNickname(std::string_view text, std::size_t max);

bool usableIPv4(std::string_view text);

// JSON string literal with the helper's escaping (quotes included).
std::string json(std::string_view text);
void appendJson(std::string &out, std::string_view text);

// SHA-256 as 64 lowercase hex characters.
std::string digest(std::string_view bytes);

bool validTTH(std::string_view text);

// Overwrites a buffer with zero bytes before it is emptied; used for every secret.
void wipe(std::string &secret);

}
