#pragma once
// The text encodings used towards a hub. ADC hubs always speak UTF-8.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

enum class HubTextEncoding { utf8, windows1251, windows1252 };

inline constexpr std::array<HubTextEncoding, 3> allHubTextEncodings{HubTextEncoding::utf8, HubTextEncoding::windows1251,
                                                                    HubTextEncoding::windows1252};

QString rawValue(HubTextEncoding encoding);
// Exactly "utf8", "windows1251" or "windows1252"; anything else gives nothing.
std::optional<HubTextEncoding> hubTextEncodingFromRawValue(QStringView text);
inline size_t qHash(HubTextEncoding e, size_t seed = 0) { return qHash(rawValue(e), seed); }

namespace HubTextEncodings {
// unsupportedEncoding when the text cannot be written in the encoding without loss.
Result<Unit, HubError> validate(HubTextEncoding encoding, const QString &text);
// Text from bytes a hub or a peer sent in this encoding, or nothing. A hub that declares
// UTF-8 but sends code page 1251 is still readable when the bytes round-trip exactly.
std::optional<QString> peerText(HubTextEncoding encoding, const QByteArray &data);
// The bytes of a text in a single-byte code page, or nothing when a character has no byte.
std::optional<QByteArray> encodeCodePage(HubTextEncoding encoding, const QString &text);
// The text of single-byte code-page bytes, or nothing for a byte the code page leaves undefined.
std::optional<QString> decodeCodePage(HubTextEncoding encoding, const QByteArray &data);
}
