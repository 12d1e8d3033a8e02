/*
 * Maps the schemes to their text forms and back. Both raw value functions must list the same
 * texts, or a written scheme would not read back as itself.
 */
#include "BrindleApp/hublink/HubScheme.h"

QString rawValue(HubScheme scheme)
{
    switch (scheme) {
    case HubScheme::nmdc: return QStringLiteral("dchub");
    case HubScheme::nmdcs: return QStringLiteral("nmdcs");
    case HubScheme::adc: return QStringLiteral("adc");
    case HubScheme::adcs: return QStringLiteral("adcs");
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast.
    return QStringLiteral("dchub");
}

std::optional<HubScheme> hubSchemeFromRawValue(QStringView text)
{
    if (text == u"dchub") return HubScheme::nmdc;
    if (text == u"nmdcs") return HubScheme::nmdcs;
    if (text == u"adc") return HubScheme::adc;
    if (text == u"adcs") return HubScheme::adcs;
    return std::nullopt;
}

std::optional<HubScheme> hubSchemeFromName(QStringView name)
{
    // Only ASCII letters may fold: a name with any other character never matches.
    for (const QChar c : name)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    const QString lower = name.toString().toLower();
    // "NMDC" needs this case because "nmdc" is no raw value; "DCHUB" is lowered and matched by the
    // exact lookup below.
    if (lower == u"nmdc") return HubScheme::nmdc;
    return hubSchemeFromRawValue(lower);
}
