#pragma once
// The one error of reading a file list. The payload texts are already in the interface
// language when the error is made (except the system's own texts for failed opens and reads).
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

class DCFileListError {
public:
    enum class Kind { unreadable, invalidFormat, decompression, limitExceeded, forbiddenXML, cancelled };

    static DCFileListError unreadable(QString reason) { return {Kind::unreadable, std::move(reason)}; }
    static DCFileListError invalidFormat(QString reason) { return {Kind::invalidFormat, std::move(reason)}; }
    static DCFileListError decompression(QString reason) { return {Kind::decompression, std::move(reason)}; }
    static DCFileListError limitExceeded(QString limitName) { return {Kind::limitExceeded, std::move(limitName)}; }
    static DCFileListError forbiddenXML() { return {Kind::forbiddenXML, {}}; }
    static DCFileListError cancelled() { return {Kind::cancelled, {}}; }

    // Localizes a reason or limit name at the moment the error is made.
    static DCFileListError unreadable(const LocalizedMessage &reason);
    static DCFileListError invalidFormat(const LocalizedMessage &reason);
    static DCFileListError decompression(const LocalizedMessage &reason);
    static DCFileListError limitExceeded(const LocalizedMessage &limitName);

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }

    LocalizedMessage message() const;
    // The user text, looked up in the current interface language on every call.
    QString errorDescription() const;

    friend bool operator==(const DCFileListError &, const DCFileListError &) = default;

private:
    DCFileListError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    QString m_payload;
};
