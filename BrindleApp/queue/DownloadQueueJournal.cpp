/*
 * Translates between live job states, the coarse kinds that are stored, and the names those kinds
 * are stored under. The round trip loses detail on purpose of the coarse form: a transferring job
 * is stored as paused and comes back paused with the reason `restart`.
 */
#include "BrindleApp/queue/DownloadQueueJournal.h"

using Kind = SingleDownloadState::Kind;

QString DownloadQueueJournal::rawValue(StateKind kind)
{
    switch (kind) {
    case StateKind::queued: return QStringLiteral("queued");
    case StateKind::paused: return QStringLiteral("paused");
    case StateKind::completed: return QStringLiteral("completed");
    case StateKind::failed: return QStringLiteral("failed");
    case StateKind::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<DownloadQueueJournal::StateKind> DownloadQueueJournal::stateKindFromRaw(const QString &raw)
{
    // Searches through `rawValue`, so each name is spelled once. A new kind must also join this
    // list, or its stored name would not be recognised.
    for (auto k : {StateKind::queued, StateKind::paused, StateKind::completed, StateKind::failed, StateKind::cancelled})
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

std::optional<DownloadQueueJournal::StateKind> DownloadQueueJournal::kind(const SingleDownloadState &state)
{
    switch (state.kind()) {
    case Kind::selected:
    case Kind::authorized: return StateKind::queued;
    // Work in progress is stored as paused, and so is a job being verified.
    case Kind::connecting:
    case Kind::transferring:
    case Kind::paused:
    case Kind::verifying: return StateKind::paused;
    case Kind::completed: return StateKind::completed;
    case Kind::failed: return StateKind::failed;
    case Kind::cancelled: return std::nullopt;
    }
    return std::nullopt;
}

SingleDownloadState DownloadQueueJournal::restored(StateKind kind,
                                                                 const std::optional<QString> &failure,
                                                                 qint64 received)
{
    // `received` matters only to a paused job. A job stored while merely `selected` comes back
    // `authorized`, since both are stored as queued.
    switch (kind) {
    case StateKind::queued: return SingleDownloadState::authorized();
    case StateKind::paused: return SingleDownloadState::paused(received, SingleDownloadPauseReason::restart);
    case StateKind::completed: return SingleDownloadState::completed();
    case StateKind::failed:
    case StateKind::cancelled:
        // The failure text decides here, not the kind: `failed` without a text comes back as
        // cancelled, and `cancelled` with one comes back as failed.
        if (!failure)
            return SingleDownloadState::cancelled();
        // A failure this version does not name still comes back as a failure, never as a
        // download that could start again on its own.
        return SingleDownloadState::failed(failureFromRaw(*failure).value_or(SingleDownloadFailure::writeFailed));
    }
    return SingleDownloadState::cancelled();
}
