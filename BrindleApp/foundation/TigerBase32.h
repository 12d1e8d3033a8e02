#pragma once
// The Base32 form (RFC 4648 alphabet, upper case, no padding) of 24-byte Tiger values.
#include <QByteArray>
#include <QString>

#include <optional>

class TigerBase32 {
public:
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    // Exactly 24 bytes in, 39 characters out; anything else gives none.
    static std::optional<QString> encode(const QByteArray &bytes);
    // Only the canonical 39-character text of 24 bytes decodes.
    static std::optional<QByteArray> decode(const QString &text);
};
