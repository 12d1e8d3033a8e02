#pragma once
// The settings of one hub connection. Built unchecked; validated() checks nickname, password
// and encoding before a connection uses them.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubEndpoint.h"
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
    // For hubs the user did not choose (a redirect's target, a discovered hub): only a hub
    // outside this computer and the private networks is reached. The address the session looks
    // the name up to, the one it connects to, is judged, not an earlier answer.
    bool publicOnly() const { return m_publicOnly; }
    HubConnectionConfiguration onlyPublic() const
    {
        HubConnectionConfiguration c = *this;
        c.m_publicOnly = true;
        return c;
    }
    // The address the caller looked the host name up to and judged: the session connects there
    // and looks nothing up again.
    const std::optional<HubEndpoint> &endpoint() const { return m_endpoint; }
    HubConnectionConfiguration at(const HubEndpoint &endpoint) const
    {
        HubConnectionConfiguration c = *this;
        c.m_endpoint = endpoint;
        return c;
    }
    // This configuration with the judgement of `other` (public-only, the judged address) kept,
    // for one rebuilt with another password.
    HubConnectionConfiguration judgedAs(const HubConnectionConfiguration &other) const
    {
        HubConnectionConfiguration c = *this;
        c.m_publicOnly = other.m_publicOnly;
        c.m_endpoint = other.m_endpoint;
        return c;
    }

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
    bool m_publicOnly = false;
    std::optional<HubEndpoint> m_endpoint;
};
