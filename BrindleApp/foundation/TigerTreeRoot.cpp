#include "BrindleApp/foundation/TigerTreeRoot.h"

std::optional<TigerTreeRoot> TigerTreeRoot::validating(const QString &text)
{
    if (text.size() != 39)
        return std::nullopt;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'2' && u <= u'7')))
            return std::nullopt;
    }
    // 39 characters carry 195 bits; the last one may only use its top two.
    const char16_t last = text.back().unicode();
    if (last != u'A' && last != u'I' && last != u'Q' && last != u'Y')
        return std::nullopt;
    return TigerTreeRoot(text);
}

TigerTreeRoot TigerTreeRoot::placeholder()
{
    // Every default selection starts with it (each entry read from the queue makes one): one
    // shared text instead of a new one each time.
    static const TigerTreeRoot shared(QString(39, QLatin1Char('A')));
    return shared;
}
