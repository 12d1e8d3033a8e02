/*
 * Decodes the user's request to reach a peer, checks that its fields suit its phase, and checks
 * that each reply follows from the one before. Decoding throws on an unreadable reply, while the
 * two validations return invalidReply. validateTransition runs validate on the new state itself,
 * but takes the previous state as already checked. It keeps nothing between calls: the caller
 * supplies the previous state and whatever was requested or cancelled since.
 */
#include "BrindleApp/hublink/HubPeerRequest.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubPeerCall.h"
#include "BrindleApp/hublink/HubText.h"

namespace {

using Phase = HubPeerRequest::Phase;

// Matching is exact and case-sensitive; an unknown word gives nothing, which decode turns into
// Malformed.
std::optional<Phase> phaseFromRaw(QStringView t)
{
    if (t == u"waiting") return Phase::waiting;
    if (t == u"expecting") return Phase::expecting;
    if (t == u"offered") return Phase::offered;
    if (t == u"failed") return Phase::failed;
    if (t == u"cancelled") return Phase::cancelled;
    return std::nullopt;
}

Result<Unit, HubError> invalid() { return Result<Unit, HubError>::failure(HubError::Kind::invalidReply); }

} // namespace

HubPeerRequest HubPeerRequest::decode(const HubJson &json)
{
    HubPeerRequest r;
    r.id = json.stringAt(u"id");
    r.nick = json.stringAt(u"nick");
    const auto phase = phaseFromRaw(json.stringAt(u"phase"));
    if (!phase)
        throw HubJson::Malformed{};
    r.phase = *phase;
    r.remainingMs = json.int64At(u"remainingMs");
    if (const HubJson *e = json.optional(u"endpoint"))
        r.endpoint = decodeHubEndpoint(*e);
    r.error = json.optionalString(u"error");
    r.secure = json.optionalBool(u"secure").value_or(false);
    r.cid = json.optionalString(u"cid");
    return r;
}

Result<Unit, HubError> HubPeerRequest::validateNickname(const QString &nickname)
{
    // The general peer name rule does not settle the four characters refused here, so both tests
    // must pass.
    const bool ok = HubText::isPeerName(nickname, 128) &&
                    HubText::allScalars(nickname, [](char32_t c) { return c != U'$' && c != U'|' && c != U'<' && c != U'>'; });
    if (!ok)
        return Result<Unit, HubError>::failure(HubError::rejected(L10n::tr(ru("Некорректный ник источника."))));
    return Unit{};
}

// This must agree with the lower-case form validate demands of an id, because transitions compare
// the two as plain strings.
QString HubPeerRequest::intentText(const QUuid &id) { return id.toString(QUuid::Id128).toLower(); }

Result<Unit, HubError> HubPeerRequest::validate() const
{
    if (!hublink::isLowerHex(id, 32))
        return invalid();
    if (remainingMs < 0 || remainingMs > 15000)
        return invalid();
    if (secure && phase != Phase::offered)
        return invalid();
    if (cid && !hublink::isAdcCID(*cid))
        return invalid();
    if (!validateNickname(nick))
        return invalid();
    switch (phase) {
    case Phase::waiting:
        // The general range admits zero, but a waiting request must have time left. An expecting
        // one may stand at 0.
        if (remainingMs <= 0 || endpoint || error)
            return invalid();
        break;
    case Phase::expecting:
    case Phase::cancelled:
        if (endpoint || error)
            return invalid();
        break;
    case Phase::offered:
        if (!endpoint || error)
            return invalid();
        break;
    case Phase::failed:
        if (endpoint || !error || !HubText::bounded(*error, 500, false))
            return invalid();
        break;
    }
    return Unit{};
}

Result<Unit, HubError> HubPeerRequest::validateTransition(const std::optional<HubPeerRequest> &next,
                                                          const std::optional<HubPeerRequest> &previous,
                                                          const std::optional<Requested> &requested,
                                                          const std::optional<QUuid> &cancelled)
{
    if (next)
        if (auto r = next->validate(); !r)
            return r;
    // A fresh request takes precedence over a cancellation and over the previous state. The reply
    // must show exactly that request, still pending, under an id the previous one did not have.
    if (requested) {
        if (!next || next->id != intentText(requested->id) || next->nick != requested->nickname || !next->isPending())
            return invalid();
        if (previous && previous->id == next->id)
            return invalid();
        return Unit{};
    }
    // With nothing requested and nothing before, a request appearing in the reply is refused.
    if (!previous)
        return next ? invalid() : Result<Unit, HubError>(Unit{});
    // A known request may not vanish, change its identity or gain time: after 9000 ms left, 8000
    // or 9000 is accepted and 9500 is not.
    if (!next || next->id != previous->id || next->nick != previous->nick || next->remainingMs > previous->remainingMs)
        return invalid();
    if (cancelled) {
        if (intentText(*cancelled) != previous->id || next->endpoint)
            return invalid();
        const bool toCancelled = next->phase == Phase::cancelled;
        // A cancellation may cross with a failure, so failed is accepted too, but not after
        // offered or cancelled.
        const bool toFailed = next->phase == Phase::failed &&
                              (previous->phase == Phase::waiting || previous->phase == Phase::expecting ||
                               previous->phase == Phase::failed);
        if (!toCancelled && !toFailed)
            return invalid();
        // A failure keeps its error. As a cancelled state carries none, a request that failed with
        // an error cannot become cancelled afterwards.
        if (previous->phase == Phase::failed && next->error != previous->error)
            return invalid();
        return Unit{};
    }
    // Without a cancellation, waiting may stay, be offered or fail, and expecting may only stay or
    // fail. The last three phases are final: phase, endpoint and error are frozen, though the
    // remaining time may still fall.
    switch (previous->phase) {
    case Phase::waiting:
        if (next->phase != Phase::waiting && next->phase != Phase::offered && next->phase != Phase::failed)
            return invalid();
        break;
    case Phase::expecting:
        if (next->phase != Phase::expecting && next->phase != Phase::failed)
            return invalid();
        break;
    case Phase::offered:
    case Phase::failed:
    case Phase::cancelled:
        if (next->phase != previous->phase || next->endpoint != previous->endpoint || next->error != previous->error)
            return invalid();
        break;
    }
    return Unit{};
}
