#pragma once
// The value of one hexadecimal digit, either case; -1 for any other character. Shared by the
// readers of hex text in the helpers and the application (no Qt).

namespace kestrix {

constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace kestrix
