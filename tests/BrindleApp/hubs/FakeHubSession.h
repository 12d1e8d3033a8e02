/*
 * Plays the hub end of HubSessionPort from values a test sets beforehand or changes midway. Nearly
 * every request records its arguments and goes through answer(), which checks that the session is
 * running and free, waits the scripted time, runs the hooks and replies with a copy of the state.
 * connect(), stop() and post() bypass that gate: the first two flip the running flag around their
 * own waits, and post() replies at once. The events list ties it together, since tests read the
 * order of commands from it.
 */
#pragma once
// A scripted hub session for store tests and benchmarks: it answers every command with its
// current state (revision bumped), after a delay, refuses a second command while one is
// outstanding as the real session does, and records what it was asked, in order.
#include "BrindleApp/hubs/HubSessionPort.h"

#include <QCoroTimer>
#include <QHash>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class FakeHubSession final : public HubSessionPort {
public:
    using ms = std::chrono::milliseconds;

    // Tests edit this between commands, and the next successful reply carries the edit with a
    // revision one higher.
    HubSnapshot state;
    // Time each command takes, by its name; `delay` for the others.
    ms delay{0};
    // connect() looks itself up here too, under "connect"; stop() has its own delay instead.
    QHash<QString, ms> delays;
    ms stopDelay{0};
    // The error a command is answered with, by name (absent: the state).
    std::function<std::optional<HubError>(const QString &name)> refuse;
    // When set, connect() still waits its full delay before failing with this.
    std::optional<HubError> connectError;
    // Called when a command is answered, before its reply goes back (to change the state).
    std::function<void(const QString &name)> onCommand;
    // Called when a command reaches the session instead of recording it (long runs keep no log);
    // and, when set, the time each command takes.
    std::function<void(const QString &name)> onBegin;
    // Replaces both delays and delay for commands when set; connect() does not consult it.
    std::function<ms(const QString &name)> delayOf;
    // Used front first, one for each successful users() call; once empty, a default page is
    // returned.
    std::deque<HubUserPage> pages;
    std::vector<HubUserCommandSnapshot> commands;
    std::vector<HubIncomingSearch> incoming;
    QStringList answeredSearchers;

    std::shared_ptr<QStringList> stopLog; // shared by several sessions
    QStringList events; // "begin:<name>", "end:<name>", "connect", "stop:begin", "stop:end"
    // True from the moment connect() begins, not from when it succeeds. It falls on a failed
    // connect, on die(), and at the end of stop().
    bool running = false;
    // Owned by answer(): set when a command is accepted and cleared after its wait. It covers
    // neither connect() nor stop().
    bool outstanding = false;
    int stops = 0;
    std::function<void(const QString &)> failureHandler;
    // transport() hands out this same object, so a failure a test writes into it is what the store
    // finds there.
    std::shared_ptr<HubTransportReport> report = std::make_shared<HubTransportReport>();
    std::optional<HubEndpoint> resolved;
    std::optional<HubConnectionConfiguration> connectedWith;
    HubSession::ConnectOptions connectOptions;

    // Refused commands are left out because they are logged with another prefix. With onBegin set,
    // nothing is logged as begun and this stays empty.
    QStringList begun() const
    {
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(QStringLiteral("begin:")))
                out.append(e.mid(6));
        }
        return out;
    }
    // Names match in full, so a user command has to be counted as "userCommand:" plus its text.
    int count(const QString &name) const { return int(begun().count(name)); }

    // The helper dies on its own.
    void die(const QString &text)
    {
        running = false;
        if (failureHandler)
            failureHandler(text);
    }

    QCoro::Task<Reply> connect(HubConnectionConfiguration configuration, HubSession::ConnectOptions options) override
    {
        events.append(QStringLiteral("connect"));
        connectedWith = configuration;
        connectOptions = options;
        running = true;
        const ms wait = delays.value(QStringLiteral("connect"), delay);
        co_await QCoro::sleepFor(wait);
        if (connectError) {
            running = false;
            co_return Reply::failure(*connectError);
        }
        ++state.revision;
        // A copy first: QCoro 0.8 moves from any lvalue co_returned as a converted type, which
        // emptied the scripted state on every reply.
        HubSnapshot reply = state;
        co_return reply;
    }
    QCoro::Task<> stop() override
    {
        events.append(QStringLiteral("stop:begin"));
        if (stopLog)
            stopLog->append(QStringLiteral("begin"));
        ++stops;
        // The session still counts as running during this wait, so a command already out can
        // finish normally if its delay is shorter than stopDelay.
        co_await QCoro::sleepFor(stopDelay);
        running = false;
        events.append(QStringLiteral("stop:end"));
        if (stopLog)
            stopLog->append(QStringLiteral("end"));
    }
    bool isRunning() const override { return running; }
    Result<Unit, HubError> post(const HubCommand &command) override
    {
        // Other kinds of command are accepted and leave no trace. Neither the running flag nor an
        // outstanding command matters here.
        if (const auto *d = std::get_if<HubCommand::Datagram>(&command.value()))
            posted.append(d->bytes);
        return Unit{};
    }
    QList<QByteArray> posted; // datagrams written to the helper
    void setOnFailure(std::function<void(const QString &)> handler) override { failureHandler = std::move(handler); }
    std::optional<HubEndpoint> endpoint() const override { return resolved; }
    std::shared_ptr<HubTransportReport> transport() const override { return report; }

    QCoro::Task<Reply> perform(HubCommand command) override
    {
        // Recorded before the gate in answer(), so a command refused as busy or stopped appears
        // here as well.
        performed.push_back(command);
        return answer(nameOf(command));
    }
    std::vector<HubCommand> performed; // the state commands, with their values
    QCoro::Task<Reply> search(HubSearchRequest request) override
    {
        lastSearch = request;
        return answer(QStringLiteral("search"));
    }
    QCoro::Task<Reply> sendChat(QString text, std::optional<QString> recipient) override
    {
        lastChat = {text, recipient};
        return answer(QStringLiteral("sendChat"));
    }
    QCoro::Task<Reply> submitPassword(QString password) override
    {
        lastPassword = password;
        return answer(QStringLiteral("password"));
    }
    QCoro::Task<Reply> requestPeerConnection(QString nickname, QUuid) override
    {
        lastPeer = nickname;
        return answer(QStringLiteral("requestPeer"));
    }
    QCoro::Task<Reply> cancelPeerConnection(QUuid) override { return answer(QStringLiteral("cancelPeer")); }
    QCoro::Task<Reply> answerPeer(QString nickname, QString token) override
    {
        lastPeer = nickname;
        lastAnswerToken = token;
        return answer(QStringLiteral("answerPeer"));
    }
    QCoro::Task<Reply> sendSearchResults(QString nickname, std::vector<HubSearchAnswer>, bool) override
    {
        answeredSearchers.append(nickname);
        return answer(QStringLiteral("searchResults"));
    }
    QCoro::Task<Result<HubTracePage, HubError>> watchProtocol(bool watch) override
    {
        return trace(watch ? QStringLiteral("watchOn") : QStringLiteral("watchOff"), watch);
    }
    QCoro::Task<Result<HubTracePage, HubError>> takeProtocol() override { return trace(QStringLiteral("takeProtocol"), true); }
    QCoro::Task<Result<HubSession::UsersAnswer, HubError>> users(qint64, qint64) override
    {
        auto asking = answer(QStringLiteral("users"));
        auto reply = co_await std::move(asking);
        // Leaving before the page is taken keeps the scripted page for the next request that
        // succeeds.
        if (!reply.ok())
            co_return Result<HubSession::UsersAnswer, HubError>::failure(reply.error());
        HubUserPage page;
        if (!pages.empty()) {
            page = pages.front();
            pages.pop_front();
        }
        co_return HubSession::UsersAnswer{reply.value(), page};
    }
    QCoro::Task<Result<HubSession::CommandsAnswer, HubError>> userCommands() override
    {
        auto asking = answer(QStringLiteral("userCommands"));
        auto reply = co_await std::move(asking);
        if (!reply.ok())
            co_return Result<HubSession::CommandsAnswer, HubError>::failure(reply.error());
        co_return HubSession::CommandsAnswer{reply.value(), commands};
    }
    QCoro::Task<Result<HubSession::SearchesAnswer, HubError>> takeSearches() override
    {
        auto asking = answer(QStringLiteral("searches"));
        auto reply = co_await std::move(asking);
        if (!reply.ok())
            co_return Result<HubSession::SearchesAnswer, HubError>::failure(reply.error());
        // Each scripted search is handed over once: the exchange empties the list, and a failed
        // request leaves it untouched.
        co_return HubSession::SearchesAnswer{reply.value(), std::exchange(incoming, {})};
    }

    std::optional<HubSearchRequest> lastSearch;
    QString pendingIntent; // the peer request id the script reports
    std::pair<QString, std::optional<QString>> lastChat;
    QString lastPassword;
    QString lastPeer;
    QString lastAnswerToken;

private:
    // Gives the key that delays, refuse, the hooks and the event log share. A user command carries
    // its text, so a script can single out one entry.
    static QString nameOf(const HubCommand &command)
    {
        return std::visit(
            [](const auto &c) -> QString {
                using T = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<T, HubCommand::Status>)
                    return QStringLiteral("status");
                else if constexpr (std::is_same_v<T, HubCommand::HubCountsCase>)
                    return QStringLiteral("hubCounts");
                else if constexpr (std::is_same_v<T, HubCommand::Listen>)
                    return QStringLiteral("listen");
                else if constexpr (std::is_same_v<T, HubCommand::Share>)
                    return QStringLiteral("share");
                else if constexpr (std::is_same_v<T, HubCommand::Tls>)
                    return QStringLiteral("tls");
                else if constexpr (std::is_same_v<T, HubCommand::UploadLimit>)
                    return QStringLiteral("uploadLimit");
                else if constexpr (std::is_same_v<T, HubCommand::RunUserCommand>)
                    return QStringLiteral("userCommand:") + c.text;
                else
                    return QStringLiteral("other");
            },
            command.value());
    }

    // The name is taken by value because the coroutine uses it again after suspending, when a
    // caller's temporary would be gone.
    QCoro::Task<Reply> answer(QString name)
    {
        if (!running)
            co_return Reply::failure(HubError::Kind::stopped);
        // Returns without touching the flag, which still belongs to the command that set it. The
        // refusal is logged even when onBegin is set.
        if (outstanding) {
            events.append(QStringLiteral("refused:") + name);
            co_return Reply::failure(HubError::Kind::busy);
        }
        outstanding = true;
        if (onBegin)
            onBegin(name);
        else
            events.append(QStringLiteral("begin:") + name);
        // Into a named local first: g++ 12 miscompiles this conditional inside the co_await.
        const ms wait = delayOf ? delayOf(name) : delays.value(name, delay);
        co_await QCoro::sleepFor(wait);
        // Freed before onCommand runs, so by the time the hook is called another command would be
        // accepted.
        outstanding = false;
        if (!onBegin)
            events.append(QStringLiteral("end:") + name);
        if (onCommand)
            onCommand(name);
        // Checked again because stop() or die() may have run during the wait, or the hook may have
        // cleared the flag. It comes before refuse, so a refusal that itself clears running still
        // returns its own error.
        if (!running)
            co_return Reply::failure(HubError::Kind::stopped);
        if (refuse) {
            if (auto error = refuse(name))
                co_return Reply::failure(*error);
        }
        // Only successful replies advance the revision: from 4, a refused command leaves 4 and the
        // next good one returns 5.
        ++state.revision;
        HubSnapshot reply = state;
        co_return reply;
    }

    // Goes through the same gate as other commands; the page carries only the watching flag, with
    // the rest left at its defaults.
    QCoro::Task<Result<HubTracePage, HubError>> trace(QString name, bool watching)
    {
        auto asking = answer(name);
        auto reply = co_await std::move(asking);
        if (!reply.ok())
            co_return Result<HubTracePage, HubError>::failure(reply.error());
        HubTracePage page;
        page.watching = watching;
        co_return page;
    }
};
