#pragma once
// A byte-at-a-time checker for well-formed UTF-8 (the Unicode standard's table), which also
// refuses NUL. Keeps its state across calls so a text can be checked as it streams by.
#include <cstdint>

class StrictUtf8Checker {
public:
    // False when the byte cannot continue a well-formed text.
    bool feed(std::uint8_t b)
    {
        if (m_remaining > 0) {
            if (b < m_min || b > m_max)
                return false;
            --m_remaining;
            m_min = 0x80;
            m_max = 0xBF;
            return true;
        }
        if (b == 0)
            return false;
        if (b < 0x80)
            return true;
        if (b < 0xC2 || b > 0xF4)
            return false;
        if (b <= 0xDF) {
            m_remaining = 1;
        } else if (b == 0xE0) {
            m_remaining = 2;
            m_min = 0xA0;
        } else if (b == 0xED) {
            m_remaining = 2;
            m_max = 0x9F;
        } else if (b <= 0xEF) {
            m_remaining = 2;
        } else if (b == 0xF0) {
            m_remaining = 3;
            m_min = 0x90;
        } else if (b == 0xF4) {
            m_remaining = 3;
            m_max = 0x8F;
        } else {
            m_remaining = 3;
        }
        return true;
    }
    // True when no multi-byte sequence is left unfinished.
    bool atBoundary() const { return m_remaining == 0; }

private:
    std::uint8_t m_remaining = 0;
    std::uint8_t m_min = 0x80;
    std::uint8_t m_max = 0xBF;
};
