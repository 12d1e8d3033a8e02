/*
 * Compares two successive snapshots and refuses a step that goes backwards or that no accepted
 * command explains. The revisions are checked first, then the peer request, then the search. An
 * accepted Search command must start exactly the next generation and returns early; in all other
 * cases the search has to stay the same one and may only progress. Nothing is kept between calls,
 * so the caller supplies the previous snapshot.
 */
#include "BrindleApp/hublink/HubSessionTransition.h"

namespace HubSessionTransition {

namespace {
using Checked = Result<Unit, HubError>;
Checked invalid() { return Checked::failure(HubError::Kind::invalidReply); }

constexpr qint64 maximumGeneration = 9007199254740991LL; // 2^53 - 1

// Compares what identifies a search; phase, results, cooldown and truncation may differ, and
// validate() checks those separately.
bool sameSearch(const HubSearchSnapshot &a, const HubSearchSnapshot &b)
{
    return a.generation == b.generation && a.request.query.toUtf8() == b.request.query.toUtf8() &&
           a.request.filter == b.request.filter && a.request.onlyFree == b.request.onlyFree;
}

// The new result list begins with the previous one.
bool extends(const HubSearchResults &next, const HubSearchResults &previous)
{
    if (next.size() < previous.size())
        return false;
    for (qsizetype i = 0; i < previous.size(); ++i) {
        if (!(next[i] == previous[i]))
            return false;
    }
    return true;
}
}

Result<Unit, HubError> validate(const HubSnapshot &next, const std::optional<HubSnapshot> &previous,
                                const HubCommand &command, bool accepted)
{
    if (!previous) {
        if (next.revision < 1)
            return invalid();
    } else {
        // An equal revision is allowed; only a fall is refused.
        if (next.revision < previous->revision)
            return invalid();
        // Once reported, the user revision may neither fall nor disappear.
        if (previous->userRevision && (!next.userRevision || *next.userRevision < *previous->userRevision))
            return invalid();
    }

    // Both stay empty when the command was refused, so the peer request is then judged as if
    // nothing had been asked.
    std::optional<HubPeerRequest::Requested> requested;
    std::optional<QUuid> cancelled;
    if (accepted) {
        if (const auto *r = std::get_if<HubCommand::RequestPeer>(&command.value()))
            requested = HubPeerRequest::Requested{r->nickname, r->intentID};
        if (const auto *c = std::get_if<HubCommand::CancelPeer>(&command.value()))
            cancelled = c->intentID;
    }
    if (auto peer = HubPeerRequest::validateTransition(next.peerRequest, previous ? previous->peerRequest : std::nullopt,
                                                       requested, cancelled);
        !peer)
        return peer;

    const std::optional<HubSearchSnapshot> &before = previous ? previous->search : std::nullopt;
    const auto *search = std::get_if<HubCommand::Search>(&command.value());
    if (search && accepted) {
        if (!next.search)
            return invalid();
        // The first search must carry generation 1, and one after generation 4 must carry 5. At
        // the maximum no further search is valid.
        const qint64 base = before ? before->generation : 0;
        if (base >= maximumGeneration || next.search->generation != base + 1)
            return invalid();
        const HubSearchRequest &sent = search->request;
        const HubSearchRequest &got = next.search->request;
        if (got.query.toUtf8() != sent.query.toUtf8() || !(got.filter == sent.filter) || got.onlyFree != sent.onlyFree)
            return invalid();
        // Returns before the comparisons below, since a new search need not keep the old one's
        // results, cooldown or truncation.
        return Unit{};
    }
    // Also reached when a Search command was refused: a search may not appear out of nowhere.
    if (!before)
        return next.search ? invalid() : Checked(Unit{});
    if (!next.search || !sameSearch(*next.search, *before))
        return invalid();
    if (before->phase == HubSearchSnapshot::Phase::complete && next.search->phase == HubSearchSnapshot::Phase::searching)
        return invalid();
    // Within one search the cooldown only runs down: after 3000, both 3000 and 0 pass, but 3001
    // does not.
    if (next.search->remainingCooldownMs > before->remainingCooldownMs)
        return invalid();
    if (before->truncated && !next.search->truncated)
        return invalid();
    // Results are only appended: [A, B] may become [A, B, C], but not [B, A] or [A].
    if (!extends(next.search->results, before->results))
        return invalid();
    return Unit{};
}

}
