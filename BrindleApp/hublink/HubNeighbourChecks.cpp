/*
 * Judges chat texts, identifiers and keyprint texts by their form alone and keeps no state. The
 * outgoing chat check gives a refusal with a text for the user, while the other checks answer only
 * yes or no. Chat texts are walked by whole Unicode scalars through HubText; the Base32 and
 * hexadecimal loops compare single UTF-16 units with ASCII ranges.
 */
#include "BrindleApp/hublink/HubNeighbourChecks.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/hublink/HubText.h"

namespace hublink {

namespace {
bool isTextControl(char32_t c) { return c != 0x09 && c != 0x0A && HubText::isControl(c); }
}

Result<Unit, HubError> validateChatText(const QString &text)
{
    // Blank means nothing but white space and line breaks (the empty text included).
    bool blank = true;
    // The callback returns true even after a visible character, because the outcome is kept in the
    // flag: once cleared, it stays cleared.
    HubText::allScalars(text, [&blank](char32_t c) {
        blank = blank && HubText::isWhiteSpace(c);
        return true;
    });
    if (blank)
        return Result<Unit, HubError>::failure(HubError::rejected(L10n::tr(ru("Сообщение пустое."))));
    if (HubText::utf8Length(text) > 4096)
        return Result<Unit, HubError>::failure(
            HubError::rejected(L10n::tr(ru("Сообщение слишком длинное. Разделите его на части."))));
    if (!HubText::allScalars(text, [](char32_t c) { return !isTextControl(c); }))
        return Result<Unit, HubError>::failure(
            HubError::rejected(L10n::tr(ru("В сообщении есть управляющие символы, его нельзя отправить."))));
    return Unit{};
}

bool isReceivableChatText(const QString &text)
{
    // Each UTF-16 unit takes at least one UTF-8 byte, so more than 8195 units can be refused
    // before any scan. The byte count below is still needed: 5000 Cyrillic letters pass here but
    // take 10000 bytes.
    if (text.isEmpty() || text.size() > 8195)
        return false;
    if (!HubText::allScalars(text, [](char32_t c) { return !isTextControl(c); }))
        return false;
    return HubText::utf8Length(text) <= 8195;
}

bool isBase32Of39(const QString &text)
{
    if (text.size() != 39)
        return false;
    for (const QChar c : text)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'2' && c <= u'7')))
            return false;
    return true;
}

bool isAdcCID(const QString &text) { return isBase32Of39(text); }

bool isTigerTreeRoot(const QString &text) { return TigerTreeRoot::validating(text).has_value(); }

bool isAdvertisedKeyprint(const QString &keyprint)
{
    if (keyprint.isEmpty())
        return true;
    // The 128 includes the seven characters of the prefix, which leaves at most 121 after it.
    return keyprint.startsWith(QLatin1String("SHA256/")) && keyprint.size() <= 128 && !keyprint.contains(u' ');
}

bool isLowerHex(const QString &text, qsizetype n)
{
    if (text.size() != n)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace hublink
