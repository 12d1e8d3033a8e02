/*
 * Turns the kind of a job's state and the kind of its events into fixed English words. Both
 * switches list every kind and have no default, so a compiler that checks enum switches can point
 * out a kind added without a word. Payloads such as byte counts and failures do not appear in the
 * words.
 */
#include "BrindleApp/downloads/SingleDownloadState.h"

QString SingleDownloadState::name() const
{
    switch (m_kind) {
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::transferring: return QStringLiteral("transferring");
    case Kind::paused: return QStringLiteral("paused");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::selected: return QStringLiteral("selected");
    case Kind::authorized: return QStringLiteral("authorized");
    case Kind::verifying: return QStringLiteral("verifying");
    case Kind::completed: return QStringLiteral("completed");
    case Kind::cancelled: return QStringLiteral("cancelled");
    }
    // Reached only if the kind holds none of the listed values; the null string keeps the function
    // defined.
    return {};
}

QString SingleDownloadTransition::word() const
{
    switch (m_kind) {
    case Kind::received: return QStringLiteral("received");
    case Kind::verified: return QStringLiteral("verified");
    case Kind::fail: return QStringLiteral("fail");
    case Kind::authorize: return QStringLiteral("authorize");
    case Kind::start: return QStringLiteral("start");
    case Kind::pause: return QStringLiteral("pause");
    case Kind::resume: return QStringLiteral("resume");
    case Kind::cancel: return QStringLiteral("cancel");
    case Kind::connected: return QStringLiteral("connected");
    case Kind::verify: return QStringLiteral("verify");
    case Kind::restart: return QStringLiteral("restart");
    }
    return {};
}
