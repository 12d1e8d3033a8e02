/*
 * Validates hub addresses and nicknames and remembers the ones that passed. Both lookups hold the
 * lock only around the tables and do the checking itself unlocked. Failures are not remembered, so
 * a bad value is checked anew each time.
 */
#include "BrindleApp/filelists/SourceChecks.h"

#include "BrindleApp/hublink/HubAddress.h"

#include "AppLocalization/L10n.h"

SourceChecks &SourceChecks::shared()
{
    static SourceChecks checks;
    return checks;
}

HubError SourceChecks::badNickname()
{
    return HubError::rejected(L10n::tr(ru("Некорректный псевдоним источника списка файлов.")));
}

Result<QString, HubError> SourceChecks::canonical(const QString &address)
{
    {
        std::lock_guard guard(m_lock);
        const auto known = m_canonical.constFind(address);
        if (known != m_canonical.constEnd())
            return *known;
    }
    // Two threads may validate the same address at once; both reach the same text, so the second
    // insert changes nothing.
    auto validated = HubAddress::validating(address);
    if (!validated)
        return Result<QString, HubError>::failure(validated.error());
    QString text = validated->canonicalURL();
    std::lock_guard guard(m_lock);
    // A full table only costs repeated validation; the answer stays the same.
    if (m_canonical.size() < rememberedLimit)
        m_canonical.insert(address, text);
    return text;
}

bool SourceChecks::followsNicknameRule(const QString &nickname)
{
    // The limit counts bytes, not letters: 64 Cyrillic letters take 128 bytes and pass, 65 do not.
    if (nickname.isEmpty() || nickname.toUtf8().size() > nicknameBytes)
        return false;
    // Whole code points are tested, so a surrogate pair is judged as one character.
    for (const char32_t c : nickname.toUcs4()) {
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        // Spaces of every kind (no-break ones too), tabs and line breaks.
        if (control || QChar::isSpace(c) || c == U'$' || c == U'|' || c == U'<' || c == U'>')
            return false;
    }
    return true;
}

Result<QString, HubError> SourceChecks::accept(const QString &nickname)
{
    {
        std::lock_guard guard(m_lock);
        if (m_accepted.contains(nickname))
            return nickname;
    }
    if (!followsNicknameRule(nickname))
        return Result<QString, HubError>::failure(badNickname());
    std::lock_guard guard(m_lock);
    if (m_accepted.size() < rememberedLimit)
        m_accepted.insert(nickname);
    return nickname;
}
