#pragma once
// Integer text as outside files write it: an optional leading + or -, then one or more ASCII
// digits and nothing else; a value that does not fit in 64 bits is not a number.
#include <QtGlobal>

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

inline std::optional<qint64> parseDecimalInteger(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    const std::uint64_t bound = negative ? std::uint64_t(LLONG_MAX) + 1 : std::uint64_t(LLONG_MAX);
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned d = unsigned(c - '0');
        if (v > (bound - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return negative ? qint64(0 - v) : qint64(v);
}
