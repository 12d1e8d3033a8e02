#pragma once
// ADC identities and password answers: base32 identity decoding, Tiger hashes, random PIDs.
#include <string>
#include <string_view>

namespace hubbrowser {

class AdcIdentity {
public:
    // The `length` bytes that `text` canonically encodes, or empty on any failure.
    static std::string fromBase32(std::string_view text, std::size_t length);
    // Base32 of Tiger(password bytes + salt bytes); empty when the salt is empty.
    static std::string passwordAnswer(std::string_view password, std::string_view salt);
    // Raw 24-byte Tiger hash; empty when the hash library fails.
    static std::string tiger(std::string_view bytes);
    // 24 random bytes from the kernel; empty when the source fails.
    static std::string randomPID();
    // Base32 of the Tiger hash of the PID; empty when the PID is not 24 bytes.
    static std::string cidOf(std::string_view pid);
};

}
