/*
 * Holds the values of the connect form and keeps them in step with the favorites as the user types
 * or picks. prepare(), choose() and selectRecent() replace the form's values and renew the
 * request, while addressDidChange() adopts a favorite's nickname and encoding when the address
 * comes to match it. m_typedFavorite remembers the values so replaced, to be put back when the
 * address moves away; the methods that set the form outright clear it.
 */
#include "BrindleApp/hubwindow/HubConnectionDraft.h"

#include "BrindleApp/hublink/HubAddress.h"

HubConnectionDraft::HubConnectionDraft(QObject *parent)
    : QObject(parent)
{
}

void HubConnectionDraft::setAddress(const QString &address) { assign(m_address, address); }
void HubConnectionDraft::setNickname(const QString &nickname) { assign(m_nickname, nickname); }
void HubConnectionDraft::setEncoding(HubTextEncoding encoding) { assign(m_encoding, encoding); }
void HubConnectionDraft::setSelectedFavorite(const std::optional<QString> &address) { assign(m_selectedFavorite, address); }
void HubConnectionDraft::setError(const std::optional<QString> &error) { assign(m_error, error); }
void HubConnectionDraft::renewFocusToken()
{
    m_focusToken = QUuid::createUuid();
    emit changed();
}
void HubConnectionDraft::renewRequest()
{
    m_requestID = QUuid::createUuid();
    emit changed();
}

HubTextEncoding HubConnectionDraft::encoding(const QString &text)
{
    // A stored encoding that is not recognized falls back to UTF-8.
    return hubTextEncodingFromRawValue(text).value_or(HubTextEncoding::utf8);
}

void HubConnectionDraft::prepare(const std::optional<HubFavorite> &favorite, const QString &defaultNick)
{
    defaultNickname = defaultNick;
    // With the form already open and no favorite given, only focus is renewed, so what the user
    // has typed stays.
    if (isPresented && !favorite) {
        renewFocusToken();
        return;
    }
    // Forgotten first, or a later address change could put back a nickname from before this form
    // was filled.
    m_typedFavorite.reset();
    setAddress(favorite ? favorite->address : QString());
    setNickname(favorite ? favorite->nickname : defaultNickname);
    setEncoding(favorite ? encoding(favorite->encoding) : HubTextEncoding::utf8);
    setSelectedFavorite(favorite ? std::optional(favorite->address) : std::nullopt);
    setError(std::nullopt);
    renewRequest();
    renewFocusToken();
}

void HubConnectionDraft::selectRecent(const QString &address, const std::vector<HubFavorite> &favorites)
{
    for (const HubFavorite &f : favorites)
        if (f.address == address) {
            choose(f);
            return;
        }
    m_typedFavorite.reset();
    setAddress(address);
    setNickname(defaultNickname);
    setEncoding(HubTextEncoding::utf8);
    setSelectedFavorite(std::nullopt);
    setError(std::nullopt);
    renewRequest();
}

void HubConnectionDraft::choose(const HubFavorite &favorite)
{
    m_typedFavorite.reset();
    setAddress(favorite.address);
    setNickname(favorite.nickname);
    setEncoding(encoding(favorite.encoding));
    setSelectedFavorite(favorite.address);
    setError(std::nullopt);
    renewRequest();
}

void HubConnectionDraft::selectFavorite(const HubFavorite &favorite)
{
    // The comparison uses the canonical address, so a differently typed form of the same address
    // still counts as this favorite.
    const auto validated = HubAddress::validating(m_address);
    // Already standing for it: nothing is written, so a typed password survives.
    if (validated && validated->canonicalURL() == favorite.address && m_nickname == favorite.nickname &&
        rawValue(m_encoding) == favorite.encoding)
        return;
    choose(favorite);
}

void HubConnectionDraft::didSaveFavorite(const HubFavorite &favorite)
{
    // The saved values are now the user's own: leaving this address later must not restore the
    // earlier nickname and encoding.
    m_typedFavorite.reset();
    setSelectedFavorite(favorite.address);
    setError(std::nullopt);
}

void HubConnectionDraft::addressDidChange(const std::vector<HubFavorite> &favorites)
{
    const auto validated = HubAddress::validating(m_address);
    // An address that does not validate has no canonical form, so it also drops the selection and
    // undoes an adoption.
    const std::optional<QString> canonical = validated ? std::optional(validated->canonicalURL()) : std::nullopt;
    if (m_selectedFavorite && canonical && *canonical == *m_selectedFavorite)
        return;
    if (m_selectedFavorite)
        setSelectedFavorite(std::nullopt);
    if (m_typedFavorite) {
        const TypedFavorite typed = *m_typedFavorite;
        m_typedFavorite.reset();
        // Restored only if both adopted values are untouched. If "ann" was replaced by "bob",
        // leaving the address brings "ann" back, but a nickname since edited to "carl" stays, and
        // so does the encoding.
        if (m_nickname == typed.nickname && m_encoding == typed.encoding) {
            setNickname(typed.formerNickname);
            setEncoding(typed.formerEncoding);
        }
    }
    if (!canonical)
        return;
    for (const HubFavorite &f : favorites) {
        if (f.address != *canonical)
            continue;
        const HubTextEncoding adopted = encoding(f.encoding);
        // Recorded before the setters below overwrite the current values. Because the undo above
        // has already run, moving straight from one favorite to another still remembers the user's
        // own untouched values.
        m_typedFavorite = TypedFavorite{f.nickname, adopted, m_nickname, m_encoding};
        setNickname(f.nickname);
        setEncoding(adopted);
        setSelectedFavorite(*canonical);
        return;
    }
}

void HubConnectionDraft::didClose()
{
    isPresented = false;
    m_typedFavorite.reset();
    // Closing renews the request too, while the address, nickname and encoding keep their values
    // until the form is filled again.
    renewRequest();
    setError(std::nullopt);
}

bool HubConnectionDraft::canSubmit() const { return HubAddress::validating(m_address).ok() && !m_nickname.isEmpty(); }
