#pragma once
// The Base32 form (RFC 4648 alphabet, upper case, no padding) of 24-byte Tiger values: the
// shared codec held to exactly 24 bytes and 39 characters.
#include <QByteArray>
#include <QString>

#include <optional>

class TigerBase32 {
public:
    // Exactly 24 bytes in, 39 characters out; anything else gives none.
    static std::optional<QString> encode(const QByteArray &bytes);
    // Only the canonical 39-character text of 24 bytes decodes.
    static std::optional<QByteArray> decode(const QString &text);
};
