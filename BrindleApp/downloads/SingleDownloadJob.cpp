/*
 * Holds the state machine of one download. The methods are const and return a changed copy or an
 * error, so a refused change leaves the caller's job as it was. `applying` handles the ordinary
 * events, while `suspended`, `startingOver`, `progressing` and `rebound` make changes that need a
 * count, a source or a state rule of their own. The usual path is selected, authorized,
 * connecting, transferring, verifying, completed; a paused job goes back through connecting with
 * its byte count.
 */
#include "BrindleApp/downloads/SingleDownloadJob.h"

using Kind = SingleDownloadState::Kind;
using Event = SingleDownloadTransition::Kind;

SingleDownloadJob SingleDownloadJob::make(SingleDownloadSelection selection)
{
    return SingleDownloadJob{QUuid::createUuid(), std::move(selection), std::nullopt, SingleDownloadState::selected()};
}

// Does not look at the present state, unlike `applying`. The caller must have checked the
// destination first.
SingleDownloadJob SingleDownloadJob::authorizedFor(SingleDownloadDestination where) const
{
    SingleDownloadJob job = *this;
    job.destination = std::move(where);
    job.state = SingleDownloadState::authorized();
    return job;
}

SingleDownloadJob SingleDownloadJob::withState(SingleDownloadState next) const
{
    SingleDownloadJob job = *this;
    job.state = next;
    return job;
}

SingleDownloadError SingleDownloadJob::refused(const QString &via) const
{
    return SingleDownloadError::invalidTransition(state.name(), via);
}

// The events that stop a connecting or transferring job, alike in both states.
std::optional<SingleDownloadJob> SingleDownloadJob::stopping(const SingleDownloadTransition &t) const
{
    const qint64 r = state.received();
    switch (t.kind()) {
    case Event::pause: return withState(SingleDownloadState::paused(r, SingleDownloadPauseReason::user));
    case Event::restart: return withState(SingleDownloadState::paused(r, SingleDownloadPauseReason::restart));
    case Event::cancel: return withState(SingleDownloadState::cancelled());
    case Event::fail: return withState(SingleDownloadState::failed(t.failure()));
    default: return std::nullopt;
    }
}

// A `break` anywhere below leads to the refusal at the end, which names the current state and the
// event.
SingleDownloadJob::Changed SingleDownloadJob::applying(const SingleDownloadTransition &t) const
{
    const qint64 r = state.received();
    const qint64 size = selection.size;
    switch (state.kind()) {
    case Kind::selected:
        if (t.kind() == Event::cancel)
            return withState(SingleDownloadState::cancelled());
        break;
    case Kind::authorized:
        if (t.kind() == Event::start)
            return withState(SingleDownloadState::connecting(0));
        // Nothing is running yet, so an application restart leaves the job unchanged.
        if (t.kind() == Event::restart)
            return *this;
        if (t.kind() == Event::cancel)
            return withState(SingleDownloadState::cancelled());
        break;
    case Kind::connecting:
        // The count is carried over, so a resumed job goes on where it stopped: paused at 400,
        // connecting at 400, transferring at 400.
        if (t.kind() == Event::connected)
            return withState(SingleDownloadState::transferring(r));
        if (const auto stopped = stopping(t))
            return *stopped;
        break;
    case Kind::transferring:
        if (const auto stopped = stopping(t))
            return *stopped;
        switch (t.kind()) {
        case Event::received: {
            // `count` is the number of new bytes, not a total; zero or less is refused as an
            // illegal transition. With size 1000 and 900 received, 100 more gives 1000, while 101
            // is a `lengthMismatch`. An overflowing sum ends the same way.
            if (t.count() < 1)
                break;
            qint64 total = 0;
            if (__builtin_add_overflow(r, t.count(), &total) || total > size)
                return Changed::failure(SingleDownloadError::Kind::lengthMismatch);
            return withState(SingleDownloadState::transferring(total));
        }
        case Event::verify:
            // Checking starts only with the whole file received. An empty file passes at once,
            // with 0 equal to 0.
            if (r != size)
                return Changed::failure(SingleDownloadError::Kind::lengthMismatch);
            return withState(SingleDownloadState::verifying());
        default: break;
        }
        break;
    case Kind::paused:
        if (t.kind() == Event::resume)
            return withState(SingleDownloadState::connecting(r));
        // Keeps the original pause reason, so a user's pause is not turned into a restart pause.
        if (t.kind() == Event::restart)
            return *this;
        if (t.kind() == Event::cancel)
            return withState(SingleDownloadState::cancelled());
        break;
    case Kind::verifying:
        switch (t.kind()) {
        case Event::verified:
            // Exact comparison: a root in another letter case is another root.
            if (t.root() == selection.tth.base32())
                return withState(SingleDownloadState::completed());
            // A wrong root is a valid change into `failed`, not a refused one: the caller gets a
            // job, not an error.
            return withState(SingleDownloadState::failed(SingleDownloadFailure::hashMismatch));
        case Event::fail: return withState(SingleDownloadState::failed(t.failure()));
        case Event::restart:
            // `verify` was accepted only at full size, so the whole size is the received count
            // here.
            return withState(SingleDownloadState::paused(size, SingleDownloadPauseReason::restart));
        case Event::cancel: return withState(SingleDownloadState::cancelled());
        default: break;
        }
        break;
    case Kind::failed:
    case Kind::completed:
    case Kind::cancelled: break;
    }
    return Changed::failure(refused(t.word()));
}

// Pauses with a count given by the caller, which may be lower than the state's own. Unlike the
// pause event it also works while verifying. Both 0 and the full size are allowed.
SingleDownloadJob::Changed SingleDownloadJob::suspended(qint64 received, SingleDownloadPauseReason reason) const
{
    const bool running = state.kind() == Kind::connecting || state.kind() == Kind::transferring ||
                         state.kind() == Kind::verifying;
    if (!running || !destination || received < 0 || received > selection.size)
        return Changed::failure(refused(QStringLiteral("pause")));
    return withState(SingleDownloadState::paused(received, reason));
}

// Returns to `authorized` with the destination kept, so the next start event connects from byte 0.
SingleDownloadJob::Changed SingleDownloadJob::startingOver() const
{
    if (state.kind() != Kind::verifying || !destination)
        return Changed::failure(refused(QStringLiteral("restart")));
    return withState(SingleDownloadState::authorized());
}

// Sets the total, where the `received` event adds to it; the value may therefore also go down.
SingleDownloadJob::Changed SingleDownloadJob::progressing(qint64 received) const
{
    if (received < 0 || received > selection.size)
        return Changed::failure(refused(QStringLiteral("received")));
    if (state.kind() == Kind::connecting)
        return withState(SingleDownloadState::connecting(received));
    if (state.kind() == Kind::transferring)
        return withState(SingleDownloadState::transferring(received));
    return Changed::failure(refused(QStringLiteral("received")));
}

// The rest of the source, such as its connection, may differ and is replaced whole. The job stays
// paused; a resume event has to follow.
SingleDownloadJob::Changed SingleDownloadJob::rebound(const RemoteFileListSource &source) const
{
    if (state.kind() != Kind::paused)
        return Changed::failure(refused(QStringLiteral("resume")));
    // Byte-for-byte: QString equality compares UTF-16 units, which is the same for well-formed text.
    if (source.address != selection.source.address || source.nickname != selection.source.nickname)
        return Changed::failure(SingleDownloadError::Kind::sourceSessionMismatch);
    SingleDownloadJob job = *this;
    job.selection.source = source;
    return job;
}

qint64 SingleDownloadJob::bytesOnDisk() const
{
    if (state.hasReceived())
        return state.received();
    if (state.kind() == SingleDownloadState::Kind::verifying || state.kind() == SingleDownloadState::Kind::completed)
        return selection.size;
    return 0;
}
