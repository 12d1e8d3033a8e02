/*
 * Holds a request to the helper as one value: a small struct for its kind, kept in a std::variant.
 * The static factories wrap their arguments in the matching struct and check nothing, so a command
 * can exist with values that cannot be sent. A caller builds a command, may look at it through
 * value(), and then calls encoded() with a request id; a refusal shows up at that point and not at
 * construction.
 */
#pragma once
// The requests the application sends to its hub helper, each written as one exact, bounded
// command line: printable ASCII words, decimal numbers and lower-case hex of UTF-8 texts.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/hublink/HubSearchAnswer.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubSnapshotParts.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QUuid>

#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

class HubCommand {
public:
    // Up to this bound a double holds each integer exactly; 2^53 + 1 would already round to 2^53,
    // and two ids could then be read as the same one.
    static constexpr qint64 maximumRequestID = 9007199254740991LL; // 2^53 - 1
    static constexpr qsizetype lineCap = 2000;
    // Hex spends two characters on each UTF-8 byte, so a line of 9216 bytes has room for fewer
    // than 4608 bytes of text once the command word is counted.
    static constexpr qsizetype chatLineCap = 9216;
    static constexpr qsizetype datagramLineCap = 3300;

    struct Connect { QString nickname; QString password; QString privateID; };
    struct Password { QString password; };
    struct Search { HubSearchRequest request; };
    struct RequestPeer { QString nickname; QUuid intentID; };
    // Carries no nickname, so the caller has to keep the QUuid it gave to RequestPeer to name that
    // request again.
    struct CancelPeer { QUuid intentID; };
    struct Say { QString text; };
    struct HubCount { qint64 count = 0; };
    // The suffix keeps the outer type HubCounts visible: a nested struct of that same name would
    // hide it in its own member declaration.
    struct HubCountsCase { HubCounts counts; };
    struct SearchInterval { qint64 milliseconds = 0; };
    struct TagPace { HubTagPace pace; };
    struct Listen { qint64 port = 0; };
    // An empty optional stays distinct from an advert with zero contents, so code reading the case
    // must test it before use.
    struct Share { std::optional<HubShareAdvert> advert; };
    struct UploadLimit { qint64 kibPerSecond = 0; };
    struct Tls { HubTLSState state; };
    struct AnswerPeer { QString nickname; QString token; };
    struct WatchProtocol { bool watch = false; };
    struct RunUserCommand { QString text; };
    struct Users { qint64 since = 0; qint64 skip = 0; };
    struct SearchResults { QString nickname; std::vector<HubSearchAnswer> results; bool legacy = false; };
    struct Datagram { QByteArray bytes; };
    struct PrivateMessage { QString nickname; QString text; };
    // The structs without fields carry their meaning in the type alone; the variant tells them
    // apart by which alternative it holds.
    struct Status {};
    struct Searches {};
    struct UserCommands {};
    struct TakeProtocol {};
    struct Disconnect {};
    struct Quit {};

    using Case = std::variant<Connect, Password, Search, RequestPeer, CancelPeer, Say, HubCount, HubCountsCase,
                              SearchInterval, TagPace, Listen, Share, UploadLimit, Tls, AnswerPeer, WatchProtocol,
                              RunUserCommand, Users, SearchResults, Datagram, PrivateMessage, Status, Searches,
                              UserCommands, TakeProtocol, Disconnect, Quit>;

    // Left implicit so that the factories can return a bare case struct. The constraint turns away
    // unrelated types at overload resolution, which keeps std::is_constructible on HubCommand
    // truthful instead of failing inside the body.
    template <typename T>
        requires std::is_constructible_v<Case, T>
    HubCommand(T c) : m_case(std::move(c)) // NOLINT: every case reads as a command
    {
    }

    // Like the other factories with texts or lists, takes its arguments by value and moves them
    // on, so a caller that passes temporaries pays for no deep copy.
    static HubCommand connect(QString nickname, QString password, QString privateID)
    {
        return Connect{std::move(nickname), std::move(password), std::move(privateID)};
    }
    static HubCommand password(QString password) { return Password{std::move(password)}; }
    static HubCommand search(HubSearchRequest request) { return Search{std::move(request)}; }
    static HubCommand requestPeer(QString nickname, QUuid intentID) { return RequestPeer{std::move(nickname), intentID}; }
    static HubCommand cancelPeer(QUuid intentID) { return CancelPeer{intentID}; }
    static HubCommand say(QString text) { return Say{std::move(text)}; }
    static HubCommand hubCount(qint64 count) { return HubCount{count}; }
    static HubCommand hubCounts(HubCounts counts) { return HubCountsCase{counts}; }
    // Counts in milliseconds, while HubFavorite::searchInterval is in seconds: a stored 30 has to
    // be passed as 30000.
    static HubCommand searchInterval(qint64 ms) { return SearchInterval{ms}; }
    static HubCommand tagPace(HubTagPace pace) { return TagPace{pace}; }
    static HubCommand listen(qint64 port) { return Listen{port}; }
    static HubCommand share(std::optional<HubShareAdvert> advert) { return Share{std::move(advert)}; }
    static HubCommand uploadLimit(qint64 kibPerSecond) { return UploadLimit{kibPerSecond}; }
    static HubCommand tls(HubTLSState state) { return Tls{std::move(state)}; }
    // `token`: the ADC request's own, answered with it; empty for NMDC.
    static HubCommand answerPeer(QString nickname, QString token = {})
    {
        return AnswerPeer{std::move(nickname), std::move(token)};
    }
    static HubCommand watchProtocol(bool watch) { return WatchProtocol{watch}; }
    static HubCommand runUserCommand(QString text) { return RunUserCommand{std::move(text)}; }
    // Both arguments are qint64, so swapping them still compiles: users(0, 50) has a skip of 50,
    // users(50, 0) a since of 50.
    static HubCommand users(qint64 since, qint64 skip) { return Users{since, skip}; }
    static HubCommand searchResults(QString nickname, std::vector<HubSearchAnswer> results, bool legacy)
    {
        return SearchResults{std::move(nickname), std::move(results), legacy};
    }
    static HubCommand datagram(QByteArray bytes) { return Datagram{std::move(bytes)}; }
    static HubCommand privateMessage(QString nickname, QString text)
    {
        return PrivateMessage{std::move(nickname), std::move(text)};
    }
    static HubCommand status() { return Status{}; }
    static HubCommand searches() { return Searches{}; }
    static HubCommand userCommands() { return UserCommands{}; }
    static HubCommand takeProtocol() { return TakeProtocol{}; }
    static HubCommand disconnect() { return Disconnect{}; }
    static HubCommand quit() { return Quit{}; }

    // The reference points into this command, so don't keep it from a temporary such as
    // HubCommand::quit().value().
    const Case &value() const { return m_case; }

    // The exact bytes of the command line with the given request id, line feed included, or
    // the error of the first check that fails; nothing is written for a refused command.
    Result<QByteArray, HubError> encoded(qint64 id) const;

private:
    // There is no default constructor, so a command starts out with a case its creator chose, not
    // with an empty Connect.
    Case m_case;
};
