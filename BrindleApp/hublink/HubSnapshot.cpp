/*
 * Turns the helper's JSON into a snapshot, checks its values and decides whether a new snapshot
 * looks different on screen. The work is split: decode() throws when the JSON cannot be read as a
 * snapshot, while validate() judges ranges and how fields fit together. decode() does not call
 * validate(), so a decoded snapshot still has to be validated before its numbers and texts are
 * relied on. Nested parts such as the search, peer request, peer calls and chat decode and
 * validate themselves, and their errors are passed on unchanged.
 */
#include "BrindleApp/hublink/HubSnapshot.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubHelperText.h"
#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubText.h"

namespace {

// The same 2^53 - 1 that limits search generations in HubSessionTransition.cpp; up to there a
// double holds each integer exactly.
constexpr qint64 kMaxCounter = 9007199254740991LL;

// Matching is exact and case-sensitive. Unknown text gives nothing, which decode() turns into
// Malformed instead of assuming a phase.
std::optional<HubSnapshot::Phase> phaseFromRaw(QStringView t)
{
    if (t == u"connecting") return HubSnapshot::Phase::connecting;
    if (t == u"connected") return HubSnapshot::Phase::connected;
    if (t == u"passwordRequired") return HubSnapshot::Phase::passwordRequired;
    if (t == u"disconnected") return HubSnapshot::Phase::disconnected;
    if (t == u"error") return HubSnapshot::Phase::error;
    return std::nullopt;
}

std::optional<HubConnectivityMode> modeFromRaw(QStringView t)
{
    if (t == u"active") return HubConnectivityMode::active;
    if (t == u"pending") return HubConnectivityMode::pending;
    if (t == u"passive") return HubConnectivityMode::passive;
    return std::nullopt;
}

Result<Unit, HubError> invalid() { return Result<Unit, HubError>::failure(HubError::Kind::invalidReply); }

// An absent value passes, and both bounds are inclusive. A field that must be present needs its
// own check, as userCount has in validate().
bool within(const std::optional<qint64> &v, qint64 lo, qint64 hi) { return !v || (*v >= lo && *v <= hi); }

} // namespace

// decode() keeps the failure as raw text and validate() only bounds it as text, so a word missing
// from this table can reach a valid snapshot and yields nothing here.
std::optional<HubFailure> hubFailureFromRawValue(QStringView t)
{
    static const std::pair<const char16_t *, HubFailure> names[] = {
        {u"transport", HubFailure::transport}, {u"protocol", HubFailure::protocol}, {u"password", HubFailure::password},
        {u"nickname", HubFailure::nickname},   {u"full", HubFailure::full},         {u"redirect", HubFailure::redirect},
        {u"banned", HubFailure::banned},       {u"refused", HubFailure::refused},   {u"helper", HubFailure::helper},
        {u"certificate", HubFailure::certificate}};
    for (const auto &[name, value] : names)
        if (t == QStringView(name))
            return value;
    return std::nullopt;
}

HubSnapshot HubSnapshot::decode(const HubJson &json)
{
    HubSnapshot s;
    s.revision = json.int64At(u"revision");
    const auto phase = phaseFromRaw(json.stringAt(u"phase"));
    if (!phase)
        throw HubJson::Malformed{};
    s.phase = *phase;
    s.hubName = json.stringAt(u"hubName");
    s.message = json.stringAt(u"message");
    // Optional while decoding, yet validate() refuses a snapshot without it.
    s.userCount = json.optionalInt64(u"userCount");
    s.userRevision = json.optionalInt64(u"userRevision");
    s.commandRevision = json.optionalInt64(u"commandRevision");
    s.externalIP = json.optionalString(u"externalIP");
    s.ownCID = json.optionalString(u"ownCID");
    s.registered = json.optionalBool(u"registered");
    s.op = json.optionalBool(u"op");
    // A missing mode is accepted, but one that is present and unknown rejects the whole snapshot.
    if (const HubJson *m = json.optional(u"mode")) {
        const auto mode = modeFromRaw(m->toString());
        if (!mode)
            throw HubJson::Malformed{};
        s.mode = mode;
    }
    if (const HubJson *e = json.optional(u"activeEndpoint"))
        s.activeEndpoint = HubActiveEndpoint{e->stringAt(u"ip"), e->int64At(u"port")};
    if (const HubJson *v = json.optional(u"search"))
        s.search = HubSearchSnapshot::decode(*v);
    if (const HubJson *v = json.optional(u"peerRequest"))
        s.peerRequest = HubPeerRequest::decode(*v);
    // The values are filled in by position, in the order of the struct's members. Slots and bytes
    // have the same type, so swapping them would still compile.
    if (const HubJson *v = json.optional(u"share"))
        s.share = HubShareAdvert{v->int64At(u"slots"), v->int64At(u"bytes"), v->optionalInt64(u"files")};
    s.uploadLimit = json.optionalInt64(u"uploadLimit");
    if (const HubJson *v = json.optional(u"peerCalls"))
        s.peerCalls = HubPeerCalls::decode(*v);
    if (const HubJson *v = json.optional(u"chat"))
        s.chat = HubChatSnapshot::decode(*v);
    // Capable and required are both bool and also go by position. A missing keyprint becomes the
    // empty string, which HubTLSState uses for none.
    if (const HubJson *v = json.optional(u"tls"))
        s.tls = HubTLSState{v->boolAt(u"capable"), v->boolAt(u"required"),
                            v->optionalString(u"keyprint").value_or(QString())};
    s.failure = json.optionalString(u"failure");
    s.redirect = json.optionalString(u"redirect");
    return s;
}

bool HubSnapshot::validShare(const HubShareAdvert &share)
{
    // Slots and bytes are either both zero or both positive: 0 slots with 0 bytes passes, while 3
    // slots with 0 bytes or 0 slots with 500 bytes fails.
    return share.slotCount >= 0 && share.slotCount <= 20 && share.bytes >= 0 && share.bytes <= HubSearchFilter::maximumBytes &&
           (share.slotCount == 0) == (share.bytes == 0);
}

bool HubSnapshot::validTLS(const HubTLSState &tls) { return hublink::isAdvertisedKeyprint(tls.keyprint); }

bool HubSnapshot::validActiveEndpoint(const HubActiveEndpoint &endpoint)
{
    return HubAddress::isUsableIPv4(endpoint.ip) && endpoint.port >= 1 && endpoint.port <= 65535;
}

Result<Unit, HubError> HubSnapshot::validate() const
{
    if (revision < 1 || revision > kMaxCounter)
        return invalid();
    if (!HubText::bounded(hubName, 256, true) || !HubText::bounded(message, 500, true))
        return invalid();
    if (externalIP && !HubAddress::isUsableIPv4(*externalIP))
        return invalid();
    // An endpoint must be present exactly when the mode is active. An empty mode compares unequal
    // to active, so a snapshot without a mode must not carry an endpoint either.
    if ((mode == HubConnectivityMode::active) != activeEndpoint.has_value())
        return invalid();
    // Tested without within(), because here a missing count is an error too.
    if (!userCount || *userCount < 0 || *userCount > 100000)
        return invalid();
    if (!within(userRevision, 0, kMaxCounter) || !within(commandRevision, 0, kMaxCounter) ||
        !within(uploadLimit, 0, 1000000))
        return invalid();
    if (failure && !HubText::bounded(*failure, 32, true))
        return invalid();
    if (redirect && !HubText::bounded(*redirect, 1024, true))
        return invalid();
    // The mode check above has settled whether an endpoint may be here; this one looks at its
    // address and port.
    if (activeEndpoint && !validActiveEndpoint(*activeEndpoint))
        return invalid();
    // The nested error is returned as it is, so a caller may see a kind other than invalidReply.
    if (search)
        if (auto r = search->validate(); !r)
            return r;
    if (peerRequest)
        if (auto r = peerRequest->validate(); !r)
            return r;
    if (share && !validShare(*share))
        return invalid();
    if (peerCalls)
        if (auto r = peerCalls->validate(); !r)
            return r;
    if (chat)
        if (auto r = chat->validate(); !r)
            return r;
    if (tls && !validTLS(*tls))
        return invalid();
    return Unit{};
}

QString HubSnapshot::displayMessage() const { return HubHelperText::display(message); }

bool HubSnapshot::differsOnScreen(const std::optional<HubSnapshot> &previous, const std::optional<HubSnapshot> &next)
{
    if (!previous && !next)
        return false;
    // A snapshot that appears or disappears counts as a change, whatever it contains.
    if (!previous || !next)
        return true;
    const HubSnapshot &a = *previous;
    const HubSnapshot &b = *next;
    // Reduces the chat to its cooldown. A chat that appears with cooldown 0 still counts as a
    // change, because no chat gives an empty optional rather than 0.
    const auto chatShown = [](const HubSnapshot &s) {
        return s.chat ? std::optional<qint64>(s.chat->cooldownMs) : std::nullopt;
    };
    // Unlike the defaulted operator==, this list is kept by hand: a new snapshot field that is
    // shown must be added here, or a change in it alone goes unnoticed.
    return a.phase != b.phase || a.hubName != b.hubName || a.message != b.message || a.userCount != b.userCount ||
           a.externalIP != b.externalIP || a.ownCID != b.ownCID || a.mode != b.mode ||
           a.activeEndpoint != b.activeEndpoint || a.search != b.search || a.peerRequest != b.peerRequest ||
           a.share != b.share || a.uploadLimit != b.uploadLimit || a.peerCalls != b.peerCalls ||
           chatShown(a) != chatShown(b) || a.tls != b.tls || a.failure != b.failure || a.redirect != b.redirect ||
           a.registered != b.registered || a.op != b.op;
}

LocalizedMessage HubSnapshot::phaseTitle(Phase phase)
{
    // Without a default case the compiler can warn when a phase is added but not named here.
    switch (phase) {
    case Phase::connecting: return ru("Подключение");
    case Phase::connected: return ru("Подключён");
    case Phase::passwordRequired: return ru("Нужен пароль");
    case Phase::disconnected: return ru("Отключён");
    case Phase::error: return ru("Ошибка подключения");
    }
    // Reached only with a value outside the enumeration, which is then shown as disconnected.
    return ru("Отключён");
}
