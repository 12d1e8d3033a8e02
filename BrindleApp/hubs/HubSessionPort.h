#pragma once
// What a hub store needs of a hub helper session. The product's sessions are HubSession objects
// behind HubSessionAdapter; tests put scripted sessions here. Main thread only.
#include "BrindleApp/hublink/HubSession.h"

#include <functional>
#include <memory>

class HubSessionPort {
public:
    using Reply = Result<HubSnapshot, HubError>;
    virtual ~HubSessionPort() = default;

    virtual QCoro::Task<Reply> connect(HubConnectionConfiguration configuration, HubSession::ConnectOptions options) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual bool isRunning() const = 0;
    // Told once when the session fails on its own; an empty function detaches the listener.
    virtual void setOnFailure(std::function<void(const QString &)> handler) = 0;
    virtual std::optional<HubEndpoint> endpoint() const = 0;
    virtual std::shared_ptr<HubTransportReport> transport() const = 0;

    // A command whose reply carries only the state (status, settings, user commands' lines).
    virtual QCoro::Task<Reply> perform(HubCommand command) = 0;
    virtual QCoro::Task<Reply> search(HubSearchRequest request) = 0;
    virtual QCoro::Task<Reply> sendChat(QString text, std::optional<QString> recipient) = 0;
    virtual QCoro::Task<Reply> submitPassword(QString password) = 0;
    virtual QCoro::Task<Reply> requestPeerConnection(QString nickname, QUuid intentID) = 0;
    virtual QCoro::Task<Reply> cancelPeerConnection(QUuid intentID) = 0;
    virtual QCoro::Task<Reply> answerPeer(QString nickname, QString token) = 0;
    virtual QCoro::Task<Reply> sendSearchResults(QString nickname, std::vector<HubSearchAnswer> results, bool legacy) = 0;
    virtual QCoro::Task<Result<HubTracePage, HubError>> watchProtocol(bool watch) = 0;
    virtual QCoro::Task<Result<HubTracePage, HubError>> takeProtocol() = 0;
    virtual QCoro::Task<Result<HubSession::UsersAnswer, HubError>> users(qint64 since, qint64 skip) = 0;
    virtual QCoro::Task<Result<HubSession::CommandsAnswer, HubError>> userCommands() = 0;
    virtual QCoro::Task<Result<HubSession::SearchesAnswer, HubError>> takeSearches() = 0;
    // Writes a command that gets no reply (a datagram) without waiting; errors do not end the
    // session. A session that cannot take one refuses it.
    virtual Result<Unit, HubError> post(const HubCommand &) { return Result<Unit, HubError>::failure(HubError::Kind::stopped); }
};

// The product's session: a HubSession passed through unchanged.
class HubSessionAdapter final : public HubSessionPort {
public:
    explicit HubSessionAdapter(std::shared_ptr<HubSession> session) : m_session(std::move(session)) {}
    // A session made with the installed helper (or the given one, for tests and benchmarks).
    static std::shared_ptr<HubSessionPort> make(std::optional<QString> helperPath = std::nullopt,
                                                HubSession::Timing timing = HubSession::Timing());

    const std::shared_ptr<HubSession> &session() const { return m_session; }

    QCoro::Task<Reply> connect(HubConnectionConfiguration configuration, HubSession::ConnectOptions options) override
    {
        return m_session->connect(std::move(configuration), std::move(options));
    }
    QCoro::Task<> stop() override { return m_session->stop(); }
    bool isRunning() const override { return m_session->isRunning(); }
    void setOnFailure(std::function<void(const QString &)> handler) override { m_session->onFailure = std::move(handler); }
    std::optional<HubEndpoint> endpoint() const override { return m_session->endpoint(); }
    std::shared_ptr<HubTransportReport> transport() const override { return m_session->transport(); }
    QCoro::Task<Reply> perform(HubCommand command) override { return m_session->perform(std::move(command)); }
    QCoro::Task<Reply> search(HubSearchRequest request) override { return m_session->search(std::move(request)); }
    QCoro::Task<Reply> sendChat(QString text, std::optional<QString> recipient) override
    {
        return m_session->sendChat(std::move(text), std::move(recipient));
    }
    QCoro::Task<Reply> submitPassword(QString password) override { return m_session->submitPassword(std::move(password)); }
    QCoro::Task<Reply> requestPeerConnection(QString nickname, QUuid intentID) override
    {
        return m_session->requestPeerConnection(std::move(nickname), intentID);
    }
    QCoro::Task<Reply> cancelPeerConnection(QUuid intentID) override { return m_session->cancelPeerConnection(intentID); }
    QCoro::Task<Reply> answerPeer(QString nickname, QString token) override
    {
        return m_session->answerPeer(std::move(nickname), std::move(token));
    }
    QCoro::Task<Reply> sendSearchResults(QString nickname, std::vector<HubSearchAnswer> results, bool legacy) override
    {
        return m_session->sendSearchResults(std::move(nickname), std::move(results), legacy);
    }
    QCoro::Task<Result<HubTracePage, HubError>> watchProtocol(bool watch) override { return m_session->watchProtocol(watch); }
    QCoro::Task<Result<HubTracePage, HubError>> takeProtocol() override { return m_session->takeProtocol(); }
    QCoro::Task<Result<HubSession::UsersAnswer, HubError>> users(qint64 since, qint64 skip) override
    {
        return m_session->users(since, skip);
    }
    QCoro::Task<Result<HubSession::CommandsAnswer, HubError>> userCommands() override { return m_session->userCommands(); }
    QCoro::Task<Result<HubSession::SearchesAnswer, HubError>> takeSearches() override { return m_session->takeSearches(); }
    Result<Unit, HubError> post(const HubCommand &command) override { return m_session->post(command); }

private:
    std::shared_ptr<HubSession> m_session;
};
