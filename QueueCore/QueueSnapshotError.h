#pragma once
// The one error of reading a queue snapshot file. Detail texts are in the interface language
// when the error is made, except the operating system's own texts.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

class QueueSnapshotError {
public:
    enum class Kind { unreadable, invalidFormat, invalidPriority, duplicateTarget, limitExceeded, forbiddenXML, cancelled };

    static QueueSnapshotError unreadable(QString detail) { return {Kind::unreadable, std::move(detail)}; }
    static QueueSnapshotError invalidFormat(QString detail) { return {Kind::invalidFormat, std::move(detail)}; }
    static QueueSnapshotError invalidPriority(QString text) { return {Kind::invalidPriority, std::move(text)}; }
    static QueueSnapshotError duplicateTarget(QString target) { return {Kind::duplicateTarget, std::move(target)}; }
    static QueueSnapshotError limitExceeded(QString detail) { return {Kind::limitExceeded, std::move(detail)}; }
    static QueueSnapshotError forbiddenXML() { return {Kind::forbiddenXML, {}}; }
    static QueueSnapshotError cancelled() { return {Kind::cancelled, {}}; }

    // Localize the detail at the moment the error is made.
    static QueueSnapshotError unreadable(const LocalizedMessage &detail);
    static QueueSnapshotError invalidFormat(const LocalizedMessage &detail);
    static QueueSnapshotError limitExceeded(const LocalizedMessage &detail);

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }

    LocalizedMessage message() const;
    // Looked up in the current interface language on every call.
    QString errorDescription() const;

    friend bool operator==(const QueueSnapshotError &, const QueueSnapshotError &) = default;

private:
    QueueSnapshotError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
};
