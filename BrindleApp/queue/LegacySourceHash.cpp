// The other client's NMDC user identifier, recomputed from a nickname and a hub text.
#include "BrindleApp/queue/LegacySource.h"

#include "BrindleApp/foundation/TigerBase32.h"

#include <QChar>
#include <QList>

#include <rhash.h>

#include <array>
#include <mutex>

namespace {
// Where the other client's C library lower-cases differently from Unicode.
char32_t systemOnly(char32_t c)
{
    // Each listed scalar moves up by 0x40, so 0x038E gives 0x03CE where Unicode gives 0x03CD. Zero
    // means no entry here, and towlower then goes on.
    switch (c) {
    case 0x038D: return 0x03CD;
    case 0x038E: return 0x03CE;
    case 0x038F: return 0x03CF;
    default: return 0;
    }
}

bool systemKeeps(char32_t c)
{
    static constexpr std::array<char32_t, 12> keeps{0x01C5, 0x01C8, 0x01CB, 0x01F2, 0x1C89, 0xA7CB,
                                                    0xA7CC, 0xA7CE, 0xA7D2, 0xA7D4, 0xA7DA, 0xA7DC};
    for (const char32_t k : keeps)
        if (k == c)
            return true;
    return (c >= 0x10D50 && c <= 0x10D65) || (c >= 0x16EA0 && c <= 0x16EB8);
}

void appendUtf8(QByteArray &out, char32_t c)
{
    const QString s = QString::fromUcs4(&c, 1);
    out += s.toUtf8();
}
}

// The order decides the result: the platform's own mappings and the scalars it leaves alone are
// tried before Qt's tables, which would otherwise lower them the Unicode way.
char32_t LegacySource::towlower(char32_t c)
{
    if (const char32_t mapped = systemOnly(c))
        return mapped;
    if (systemKeeps(c))
        return c;
    if (const char32_t simple = QChar::toLower(c); simple != c)
        return simple;
    // Where only the full mapping lowers (U+0130 gives "i" and a combining dot), its first scalar.
    const QList<uint> full = QString::fromUcs4(&c, 1).toLower().toUcs4();
    return full.isEmpty() ? c : char32_t(full.front());
}

QByteArray LegacySource::lowered(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    // toUcs4 joins surrogate pairs, so a scalar above 0xFFFF reaches towlower whole.
    for (const char32_t c : text.toUcs4()) {
        if (c >= U'A' && c <= U'Z')
            out += char(c - U'A' + U'a');
        else if (c < 128)
            out += char(c);
        else
            appendUtf8(out, towlower(c));
    }
    return out;
}

QString LegacySource::nmdcCID(const QString &nick, const QString &hub)
{
    static std::once_flag once;
    // RHash must be initialised before the digest below; call_once makes concurrent first callers
    // wait for it.
    std::call_once(once, [] { rhash_library_init(); });
    QByteArray input = lowered(nick);
    const QByteArray hubBytes = lowered(hub);
    // Lowering can change the byte count: U+023A takes two bytes and its lower case U+2C65 three,
    // so a hub of that one letter keeps two of the three. A shorter lowered text is kept whole.
    input += hubBytes.left(hub.toUtf8().size());
    QByteArray digest(24, '\0');
    if (rhash_msg(RHASH_TIGER, input.constData(), std::size_t(input.size()),
                  reinterpret_cast<unsigned char *>(digest.data())) != 0)
        return {};
    return TigerBase32::encode(digest).value_or(QString());
}
