#pragma once
// The error of getting a user's file list, or a connection to that user, through a hub.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

#include <optional>

class HubFileListError {
public:
    enum class Kind { refused, busy, sourceDisconnected, noOffer, invalidOffer };

    HubFileListError(Kind kind) : m_kind(kind) {} // NOLINT: a payload-free case reads as its kind
    // The hub helper's own refusal text, shown as it came.
    static HubFileListError refused(QString text) { return HubFileListError(Kind::refused, std::move(text)); }
    // What a failure text of the hub helper's peer request stands for; no text: no answer.
    static HubFileListError peerFailure(const std::optional<QString> &text);

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    QString errorDescription() const;

    friend bool operator==(const HubFileListError &, const HubFileListError &) = default;

private:
    HubFileListError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};
