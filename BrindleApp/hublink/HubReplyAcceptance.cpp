/*
 * Decides whether a line from the helper is dropped, rejected or accepted. The session's own
 * condition is looked at first, then the envelope, then the size and validity of the contents, and
 * last the search page is merged with what was already received. The first failing step ends the
 * run through reject, which logs the stage. The session is only read, so storing the merged search
 * is up to the caller.
 */
#include "BrindleApp/hublink/HubReplyAcceptance.h"

#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/platform/LogCategories.h"

KX_LOGGING_CATEGORY(lcHubValidation, "HubValidation")

namespace {

using Verdict = HubReplyAcceptance::Verdict;
using Outcome = HubReplyAcceptance::Outcome;

Verdict reject(const QString &stage, HubError cause, bool outputEnded = false)
{
    qCCritical(lcHubValidation, "Rejected helper reply: stage=%s", qUtf8Printable(stage));
    Verdict v;
    v.outcome = Outcome::rejected;
    v.cause = cause;
    // The session's error is reduced to two kinds, while cause keeps the finer one from the
    // failing check.
    v.error = outputEnded ? HubError(HubError::Kind::stopped) : HubError(HubError::Kind::invalidReply);
    v.stage = stage;
    return v;
}

// Dereferences the session's optionals without testing them, so accept must first have found them
// all set.
bool envelopeMatches(const HubReplyAcceptance::Session &s, const HubReply &r)
{
    return r.protocolVersion == 1 && r.kind == u"hub-browser" && r.id == *s.pendingId &&
           r.profile == *s.profilePath && r.host == s.address->host() && r.ip == *s.endpointIP &&
           r.port == s.address->port() && r.relayPort >= 1 && r.relayPort <= 65535 && r.relayPort == *s.relayPort &&
           r.encoding == *s.encoding && r.pid == *s.pid;
}

bool outcomeMatches(const HubReply &r)
{
    if (r.ok)
        return !r.error.has_value();
    // A failed command has to carry an error text within the bound, and a successful one must
    // carry none; either mismatch refuses the reply.
    return r.error && HubText::bounded(*r.error, 500, false);
}

} // namespace

HubReplyAcceptance::Incoming HubReplyAcceptance::Incoming::fromLine(QByteArrayView line)
{
    auto reply = HubReply::decode(line);
    return reply ? fromReply(std::move(*reply)) : malformed();
}

HubReplyAcceptance::Verdict HubReplyAcceptance::accept(const Session &session, Incoming incoming)
{
    const HubError invalid(HubError::Kind::invalidReply);
    // The default verdict is dropped, so nothing is logged or reported while the session is
    // stopping.
    if (session.stopping)
        return {};
    // An announced exit with no request waiting makes a read failure normal. A malformed line is
    // still rejected in that state.
    if (session.expectedExit && !session.pendingId && incoming.kind == Incoming::Kind::failure)
        return {};
    if (incoming.kind == Incoming::Kind::failure)
        return reject(QStringLiteral("decode"), incoming.outputEnded ? HubError(HubError::Kind::stopped) : invalid,
                      incoming.outputEnded);
    if (incoming.kind == Incoming::Kind::malformed || !incoming.reply)
        return reject(QStringLiteral("decode"), invalid);
    if (!session.pendingId)
        return reject(QStringLiteral("pending command"), invalid);
    // Must stay ahead of envelopeMatches, which relies on these values being present.
    if (!session.profilePath || !session.address || !session.endpointIP || !session.relayPort || !session.encoding ||
        !session.pid)
        return reject(QStringLiteral("pending command"), invalid);

    HubReply &reply = *incoming.reply;
    // Holds the reply by reference and works out the stage name only when called, so it must not
    // be used once the reply has been moved into the verdict.
    const auto refuse = [&reply](HubError cause) { return reject(reply.validationFailureSection(), cause); };
    if (!envelopeMatches(session, reply) || !outcomeMatches(reply))
        return refuse(invalid);
    if (reply.incomingSearches && reply.incomingSearches->size() > size_t(HubReply::maximumIncomingSearches))
        return refuse(invalid);
    if (reply.commands) {
        if (reply.commands->size() > size_t(HubReply::maximumCommands))
            return refuse(invalid);
        for (const HubUserCommandSnapshot &c : *reply.commands)
            if (auto r = c.validate(); !r)
                return refuse(r.error());
    }
    if (reply.trace) {
        auto page = reply.trace->validated();
        if (!page)
            return refuse(page.error());
        // Keep the page with hidden passwords and keys, never the raw lines.
        reply.trace = std::move(*page);
    }
    if (auto r = reply.state.validate(); !r)
        return refuse(r.error());
    if (reply.state.search) {
        // Merging follows state validation, so only a search that passed its own checks is joined
        // to the earlier results.
        auto merged = reply.state.search->mergingPage(session.receivedSearch);
        if (!merged)
            return reject(QStringLiteral("search result page"), merged.error());
        reply.state.search = std::move(*merged);
    }
    Verdict v;
    v.outcome = Outcome::accepted;
    v.reply = std::move(reply);
    return v;
}
