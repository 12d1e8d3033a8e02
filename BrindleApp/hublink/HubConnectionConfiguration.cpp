/*
 * Builds the settings of a hub connection and checks them on request. validated() runs the
 * nickname rules, the password rules and then the encoding test on both texts, and stops at the
 * first error. The constructor has already settled the encoding from the address's scheme, so
 * those tests see the encoding that will be used.
 */
#include "BrindleApp/hublink/HubConnectionConfiguration.h"

#include "BrindleApp/hublink/HubText.h"

// The scheme is read from m_address because the parameter has been moved from by then; this relies
// on m_address being declared before m_encoding.
HubConnectionConfiguration::HubConnectionConfiguration(HubAddress address, QString nickname, QString password,
                                                       HubTextEncoding encoding)
    : m_address(std::move(address)), m_nickname(std::move(nickname)), m_password(std::move(password)),
      m_encoding(isADC(m_address.scheme()) ? HubTextEncoding::utf8 : encoding)
{
}

Result<Unit, HubError> HubConnectionConfiguration::validateNickname(const QString &nickname)
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidNickname);
    // The limit counts bytes, not letters: 32 Cyrillic letters fill the 64 bytes exactly, and 33
    // are refused.
    if (nickname.isEmpty() || HubText::utf8Length(nickname) > maximumNicknameBytes)
        return bad;
    const bool clean = HubText::allScalars(nickname, [](char32_t c) {
        // U+0085 is a line break whose Unicode category is control, not separator, so the category
        // test below would let it through.
        if (HubText::isControl(c) || c == 0x85 || c == U'$' || c == U'|' || c == U'<' || c == U'>')
            return false;
        const auto cat = QChar::category(c);
        return cat != QChar::Separator_Space && cat != QChar::Separator_Line && cat != QChar::Separator_Paragraph;
    });
    if (!clean)
        return bad;
    return Unit{};
}

Result<Unit, HubError> HubConnectionConfiguration::validatePassword(const QString &password)
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidPassword);
    // There is no lower bound, so an empty password passes this check.
    if (HubText::utf8Length(password) > maximumPasswordBytes)
        return bad;
    if (!HubText::allScalars(password, [](char32_t c) { return !HubText::isControl(c) && c != U'|'; }))
        return bad;
    return Unit{};
}

Result<HubConnectionConfiguration, HubError> HubConnectionConfiguration::validated() const
{
    using R = Result<HubConnectionConfiguration, HubError>;
    if (auto r = validateNickname(m_nickname); !r)
        return R::failure(r.error());
    if (auto r = validatePassword(m_password); !r)
        return R::failure(r.error());
    if (auto r = HubTextEncodings::validate(m_encoding, m_nickname); !r)
        return R::failure(r.error());
    if (auto r = HubTextEncodings::validate(m_encoding, m_password); !r)
        return R::failure(r.error());
    // The copy also carries the public-only flag and the judged endpoint.
    return *this;
}
