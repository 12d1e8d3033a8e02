#include "BrindleApp/foundation/TigerBase32.h"

#include "Base32Codec/Base32Codec.h"

std::optional<QString> TigerBase32::encode(const QByteArray &bytes)
{
    if (bytes.size() != 24)
        return std::nullopt;
    // Base32 letters are ASCII: read as Latin-1, without a UTF-8 decoder.
    const std::string text = kestrix::Base32Codec::encode(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

std::optional<QByteArray> TigerBase32::decode(const QString &text)
{
    if (text.size() != 39)
        return std::nullopt;
    // A character beyond Latin-1 turns into "?", which is no Base32 letter.
    const QByteArray latin = text.toLatin1();
    QByteArray out(24, '\0');
    if (!kestrix::Base32Codec::decodeExact(std::string_view(latin.constData(), std::size_t(latin.size())),
                                           reinterpret_cast<unsigned char *>(out.data()), 24))
        return std::nullopt;
    return out;
}
