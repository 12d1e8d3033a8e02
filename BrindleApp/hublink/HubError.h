#pragma once
// The one error of hub input, hub connections and the hub helper, with its user text.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

class HubError {
public:
    enum class Kind {
        unavailable,
        rejected,
        invalidAddress,
        unsupportedProtocol,
        invalidNickname,
        invalidPassword,
        unsupportedEncoding,
        invalidQuery,
        invalidSize,
        fractionalByte,
        resolutionFailed,
        invalidReply,
        busy,
        stopped,
        timeout,
        unsafeProfile,
        invalidKeyprint,
        // The helper is there but could not be started (the sandbox's probe failed, no
        // descriptor or process to spare): a passing failure, tried again like a lost connection.
        launchFailed,
    };

    HubError(Kind kind) : m_kind(kind) {} // NOLINT: a payload-free case reads as its kind
    // The hub or the helper cannot be used; the reason is shown after a fixed prefix.
    static HubError unavailable(QString reason) { return HubError(Kind::unavailable, std::move(reason)); }
    // A refusal; the text is the complete user text (helper refusals are translated when known).
    static HubError rejected(QString text) { return HubError(Kind::rejected, std::move(text)); }

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }

    // The text before localization. A refusal that has no translation comes back as a message
    // whose rendering is the payload itself, untouched by any table.
    LocalizedMessage message() const;
    // The user text in the current language.
    QString errorDescription() const;

    friend bool operator==(const HubError &a, const HubError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload;
    }
    friend bool operator!=(const HubError &a, const HubError &b) { return !(a == b); }

private:
    HubError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
};
