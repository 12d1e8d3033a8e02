/*
 * Models a download job's position and the events that move it as two small value types, each a
 * kind plus the few payload fields that some kinds need. Named factories fill in the matching
 * payload and leave the other fields at their defaults, so a reader checks the kind before using a
 * payload. Nothing here decides which event is allowed in which state; these types only carry the
 * values.
 */
#pragma once
// Where a job stands in its life. `failed`, `completed` and `cancelled` are final.
#include "BrindleApp/downloads/SingleDownloadFailure.h"
#include "BrindleApp/downloads/SingleDownloadPauseReason.h"

#include <QString>

// The constructor is private and there are no setters, so a new position is a new value from one
// of the factories.
class SingleDownloadState {
public:
    enum class Kind : unsigned char {
        connecting,
        transferring,
        paused,
        failed,
        selected,
        authorized,
        verifying,
        completed,
        cancelled,
    };

    static SingleDownloadState connecting(qint64 received) { return {Kind::connecting, received}; }
    static SingleDownloadState transferring(qint64 received) { return {Kind::transferring, received}; }
    static SingleDownloadState paused(qint64 received, SingleDownloadPauseReason reason)
    {
        SingleDownloadState s(Kind::paused, received);
        s.m_reason = reason;
        return s;
    }
    // The count is set to 0, so a failed state does not keep how much had arrived.
    static SingleDownloadState failed(SingleDownloadFailure failure)
    {
        SingleDownloadState s(Kind::failed, 0);
        s.m_failure = failure;
        return s;
    }
    static SingleDownloadState selected() { return {Kind::selected, 0}; }
    static SingleDownloadState authorized() { return {Kind::authorized, 0}; }
    static SingleDownloadState verifying() { return {Kind::verifying, 0}; }
    static SingleDownloadState completed() { return {Kind::completed, 0}; }
    static SingleDownloadState cancelled() { return {Kind::cancelled, 0}; }

    Kind kind() const { return m_kind; }
    // Bytes already on disk; meaningful while connecting, transferring or paused.
    qint64 received() const { return m_received; }
    // Meaningful while paused.
    SingleDownloadPauseReason reason() const { return m_reason; }
    // Meaningful while failed.
    SingleDownloadFailure failure() const { return m_failure; }

    // True for the three kinds whose factories take a byte count. For the others received()
    // returns a 0 that says nothing about the disk.
    bool hasReceived() const
    {
        return m_kind == Kind::connecting || m_kind == Kind::transferring || m_kind == Kind::paused;
    }
    // Not failed, completed or cancelled: the one rule of an unfinished queue entry.
    bool isUnfinished() const
    {
        return m_kind != Kind::failed && m_kind != Kind::completed && m_kind != Kind::cancelled;
    }
    // The word error texts show for the state.
    QString name() const;

    // Compares a payload only where the kind gives it meaning: paused with 10 bytes differs from
    // paused with 20 for the same reason, while two completed states are equal.
    friend bool operator==(const SingleDownloadState &a, const SingleDownloadState &b)
    {
        if (a.m_kind != b.m_kind)
            return false;
        switch (a.m_kind) {
        case Kind::connecting:
        case Kind::transferring: return a.m_received == b.m_received;
        case Kind::paused: return a.m_received == b.m_received && a.m_reason == b.m_reason;
        case Kind::failed: return a.m_failure == b.m_failure;
        // The kinds already match here, and the remaining ones carry no payload.
        default: return true;
        }
    }

private:
    SingleDownloadState(Kind kind, qint64 received) : m_received(received), m_kind(kind) {}
    qint64 m_received = 0;
    Kind m_kind;
    // A placeholder until paused() sets it, as the failure below is until failed() does; neither
    // default means that such a thing happened.
    SingleDownloadPauseReason m_reason = SingleDownloadPauseReason::user;
    SingleDownloadFailure m_failure = SingleDownloadFailure::hashMismatch;
};

// The events a job accepts through `SingleDownloadJob::applying`.
class SingleDownloadTransition {
public:
    enum class Kind : unsigned char {
        received,
        verified,
        fail,
        authorize,
        start,
        pause,
        resume,
        cancel,
        connected,
        verify,
        restart,
    };

    // Implicit, so a bare Kind::pause can be passed where an event is expected. A kind with a
    // payload needs its factory: Kind::received passed this way carries count 0, and
    // Kind::verified an empty root.
    SingleDownloadTransition(Kind kind) : m_kind(kind) {} // NOLINT: a payload-free event reads as its kind
    static SingleDownloadTransition received(qint64 count)
    {
        SingleDownloadTransition t(Kind::received);
        t.m_count = count;
        return t;
    }
    // The root is stored as text and is not checked here.
    static SingleDownloadTransition verified(QString root)
    {
        SingleDownloadTransition t(Kind::verified);
        t.m_root = std::move(root);
        return t;
    }
    static SingleDownloadTransition fail(SingleDownloadFailure failure)
    {
        SingleDownloadTransition t(Kind::fail);
        t.m_failure = failure;
        return t;
    }

    Kind kind() const { return m_kind; }
    // The payload getters do not check the kind; for an event of another kind they return the
    // field's default.
    qint64 count() const { return m_count; }
    const QString &root() const { return m_root; }
    SingleDownloadFailure failure() const { return m_failure; }
    // The word error texts show for the event.
    QString word() const;

private:
    Kind m_kind;
    qint64 m_count = 0;
    QString m_root;
    SingleDownloadFailure m_failure = SingleDownloadFailure::hashMismatch;
};
