#pragma once
// The settings of one hub connection. Built unchecked; validated() checks nickname, password
// and encoding before a connection uses them.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubTextEncoding.h"

class HubConnectionConfiguration {
public:
    static constexpr int maximumNicknameBytes = 64;
    static constexpr int maximumPasswordBytes = 256;

    // ADC hubs always speak UTF-8, whatever encoding the caller passes.
    HubConnectionConfiguration(HubAddress address, QString nickname, QString password, HubTextEncoding encoding);

    const HubAddress &address() const { return m_address; }
    const QString &nickname() const { return m_nickname; }
    const QString &password() const { return m_password; }
    HubTextEncoding encoding() const { return m_encoding; }

    Result<HubConnectionConfiguration, HubError> validated() const;

    // invalidNickname unless 1-64 UTF-8 bytes without white space, controls, $ | < >.
    static Result<Unit, HubError> validateNickname(const QString &nickname);
    // invalidPassword unless at most 256 UTF-8 bytes without controls and |.
    static Result<Unit, HubError> validatePassword(const QString &password);

    friend bool operator==(const HubConnectionConfiguration &, const HubConnectionConfiguration &) = default;

private:
    HubAddress m_address;
    QString m_nickname;
    QString m_password;
    HubTextEncoding m_encoding;
};
