#pragma once
// The one hub session of a helper process: its profile, its relay connection, the NMDC/ADC
// state machine, the user directory, the own advert and everything a reply reports.
//
// The implementation is split by concern:
//   Browser.cpp              connection lifecycle, socket service, tick, failures
//   BrowserText.cpp          hub text decoding, display form, encoding, NMDC unescaping
//   BrowserLogin.cpp         receive(): NMDC and ADC login and message dispatch
//   BrowserUsers.cpp         the user directory and its revision index
//   BrowserAdvert.cpp        own $MyINFO / BINF and the advertised settings commands
//   BrowserReply.cpp         the JSON reply
//   BrowserChat.cpp          chat log, hub chat intake, chat and private messages
//   BrowserSearch.cpp        own searches, results, incoming searches, datagrams
//   BrowserPeers.cpp         peer requests and peer calls
//   BrowserUserCommands.cpp  hub user commands (menu entries) and `run`
//   BrowserTrace.cpp         protocol trace
#include "Hubwarden/AdcMessage.h"
#include "Hubwarden/ChatMessage.h"
#include "Hubwarden/Filter.h"
#include "Hubwarden/HubMenuCommand.h"
#include "Hubwarden/HubUser.h"
#include "Hubwarden/IncomingSearch.h"
#include "Hubwarden/PeerCall.h"
#include "Hubwarden/PeerRequest.h"
#include "Hubwarden/Profile.h"
#include "Hubwarden/Result.h"
#include "Hubwarden/StartupOptions.h"
#include "Hubwarden/TraceLine.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hubbrowser {

// The text of commands whose behaviour this build does not carry yet.
inline constexpr const char *kUnsupportedCommand = "Unsupported read-only hub command";

class Browser {
public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    static constexpr std::size_t kReceiveLimit = 1048576;
    static constexpr std::size_t kSendLimit = 8192;
    static constexpr std::size_t kMaxUsers = 100000;
    static constexpr std::size_t kMaxDepartures = 20000;
    static constexpr std::size_t kMaxMapKeys = 100000;
    static constexpr std::size_t kReplyBound = 65536;
    static constexpr std::uint64_t kMaxRevision = 9007199254740991ULL; // 2^53 - 1

    // The remembered facts of an ADC user's connection.
    struct AdcEndpoint {
        std::string ip;
        std::uint16_t udpPort = 0;
        std::string cid;
        std::string keyprint;
        // The facts an NMDC-style client tag is made of; an INF update names only what changed.
        std::string client;
        std::string version;
        std::string hubCounts[3];
        std::string slots;
        bool modeKnown = false;
    };

    explicit Browser(const StartupOptions &options);
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // The monotonic clock; tests move it forward with `clockSkew`, or hold it still with
    // `clockFrozenAt` so that bounds can be tested to the millisecond.
    Time now() const { return (clockFrozenAt ? *clockFrozenAt : Clock::now()) + clockSkew; }

    // ---- lifecycle (Browser.cpp)
    void connect(const std::string &nickText, std::optional<std::string> password, std::optional<std::string> pid);
    void answerPassword(std::string password);
    void serveSocket(short events);
    short pollEvents() const;
    void tick();
    void queueRelayGreeting();
    // Queues whole hub lines; throws Invalid for bytes that do not end with the hub's line end.
    void enqueue(std::string_view bytes);
    void fail(const std::string &text, const std::string &kind);
    void endWithPendingFailure();
    void closeSocket();
    void disconnect();

    // ---- hub text (BrowserText.cpp)
    std::string decode(std::string_view text, bool multiline) const;
    std::pair<std::string, bool> decodePeer(std::string_view text, bool multiline);
    std::string display(std::string_view text, std::size_t maximum, const std::string &fallback, bool peer,
                        bool multiline);
    std::string encode(std::string_view text) const;
    static std::string unescape(std::string_view text);
    void rememberWire(const std::string &nickname, std::string_view wire, bool legacy);
    void checkPassword(const std::string &password) const;

    // ---- hub messages (BrowserLogin.cpp)
    void receive(std::string_view message);
    void sendAdcPassword(const std::string &password);
    void sendNmdcPassword(const std::string &password);
    // Queues a line that carries a secret and wipes it, also when queueing throws.
    void enqueueSecret(std::string &line);

    // ---- user directory (BrowserUsers.cpp)
    std::string userName(std::string_view wire);
    static std::vector<std::string> names(std::string_view list);
    void updateUser(const std::string &nickname, bool legacy, bool markOp);
    void upsert(const std::string &nickname, const HubUser &record);
    void removeUser(const std::string &nickname);
    void acceptUserInfo(std::string_view line);
    void acceptUserIP(std::string_view payload);
    void acceptAdcUser(const AdcMessage &message);
    std::string adcNick(const std::string &sid) const;
    std::string adcSIDFor(const std::string &nickname) const;
    void clearDirectory();

    // ---- own advert and advertised settings (BrowserAdvert.cpp)
    char modeLetter() const;
    std::string promise() const;
    std::string myInfoTag() const;
    std::string myInfoSlots() const;
    std::string myInfoConnection() const;
    std::string myInfoShare() const;
    std::string myInfo() const;
    void noteInfoSent(const std::string &tagKey, const std::string &shareKey);
    std::vector<std::pair<std::string, std::string>> adcInfFields() const;
    std::string adcInf(bool full) const;
    void sendAdcInf(bool full, bool immediate = false);
    void republishTag();
    void setActive(const std::string &address, std::uint64_t port);
    void setListen(std::uint16_t port);
    void setPassive();
    void setTls(bool capable, bool required, const std::string &keyprint);
    void setShare(std::uint32_t slotCount, std::uint64_t bytes, std::uint64_t files);
    void setLimit(std::uint64_t kib);
    void setHubCounts(std::uint64_t normal, std::uint64_t registeredHubs, std::uint64_t opHubs);
    void setSearchInterval(std::uint64_t ms);
    void setTagTiming(std::uint64_t tagMs, std::uint64_t shareMs);

    // ---- replies (BrowserReply.cpp)
    std::string reply(std::uint64_t id, bool ok, const std::string &error, bool incoming,
                      std::optional<std::pair<std::uint64_t, std::uint64_t>> usersPage, bool commands, bool trace);
    std::string mode() const;

    // ---- chat (BrowserChat.cpp)
    bool hearsChat() const;
    std::string chatText(std::string_view text, const std::string &fallback);
    void record(const std::string &scope, const std::string &from, const std::string &text, bool own);
    void acceptRoomMessage(std::string_view line);
    void acceptPrivateMessage(std::string_view line);
    void acceptAdcRoomMessage(const AdcMessage &message);
    void acceptAdcPrivateMessage(const AdcMessage &message);
    void acceptAdcHubMessage(const AdcMessage &message);
    void say(const std::string &text);
    void privateMessage(const std::string &recipient, const std::string &text);

    // ---- searches (BrowserSearch.cpp)
    void startSearch(const std::string &type, const std::string &sizeMode, const std::string &bytesWord, bool onlyFree,
                     const std::string &query, bool paged);
    void acceptResult(std::string_view line);
    void acceptAdcResult(const AdcMessage &message, const std::string &nickname);
    void acceptSearch(std::string_view line);
    void acceptAdcSearch(const AdcMessage &message);
    void sendResults(const std::string &nickname, const std::string &results, bool legacy);
    void datagram(const std::string &payload);
    void tickSearch(Time at);
    void resetSearchConnection();
    void appendSearchPart(std::string &out);
    void afterReplySearch();
    std::string searchLine(const Filter &filter, const std::string &hubQuery) const;
    std::uint32_t remainingCooldown() const;

    // ---- peer connections (BrowserPeers.cpp)
    void requestPeer(const std::string &intent, const std::string &nickname);
    void cancelPeer(const std::string &intent);
    // `token`: the one the peer's request carried (ADC); empty answers with the last one it sent.
    void answerPeer(const std::string &nickname, const std::string &token = {});
    bool acceptPeerOffer(std::string_view line);
    void acceptConnectCall(std::string_view line);
    void acceptReverseCall(std::string_view line);
    void acceptAdcConnect(const AdcMessage &message);
    void acceptAdcReverse(const AdcMessage &message);
    void tickPeerRequest(Time at);
    void resetPeerConnection();
    void appendPeerRequestPart(std::string &out);
    std::uint32_t peerRemaining() const;
    std::string peerName(std::string_view wire, bool &legacy);
    static bool peerEndpoint(std::string_view text, std::string &address, std::uint16_t &portNumber);
    int adcProtocol(const std::string &name) const;
    void relay(PeerCall call);
    // The callers' line: where a caller (by the address the hub names, then by itself) stands,
    // as the moments since which each waits; smaller waits longer.
    std::pair<Time, Time> placeInLine(const std::string &addressKey, const std::string &callerKey, Time at) const;
    void joinLine(const std::string &key, Time at);
    bool answerWaitsFor(const std::string &key) const;
    void forgetSilentPlaces(Time at);
    void forgetReadCalls(Time at);
    void orderUnreadCalls();
    void sendQueuedAnswers(Time at);
    void resetCallerLine();
    // `taken`: whether the application takes this reply (it takes no refusal's state).
    void appendPeerCallWindow(std::string &out, bool taken = true);

    // ---- hub user commands (BrowserUserCommands.cpp)
    void acceptUserCommand(std::string_view payload);
    void sendUserCommand(const std::string &text);
    void appendCommandsPart(std::string &out) const;

    // ---- protocol trace (BrowserTrace.cpp)
    void trace(bool outgoing, std::string_view text);
    void setTrace(bool on);

    // ======== state
    Profile profile; // first member: its handles hold the profile lock for the process's life

    // start-up values
    std::string host;
    std::string ip;
    std::uint16_t port = 0;
    std::uint16_t relayPort = 0;
    std::string token;
    std::string encoding;
    bool adcDialect = false;

    Clock::duration clockSkew{};
    std::optional<Time> clockFrozenAt;

    // connection
    int socketFd = -1;
    std::string phase = "disconnected";
    std::string message = "Ready for an explicit connection";
    bool connectionAttempted = false;
    bool connectPending = false;
    bool connectAfterFlush = false; // "login sent": become connected once the queue drains
    bool loginConfirmed = false;    // "info sent": the own advert went out after login
    bool passwordSent = false;
    bool lockReceived = false;
    std::string nick;
    std::string wireNick;
    std::vector<std::string> passwords; // the session's secrets, at most 3
    std::string inbound;
    std::string outbound;
    std::optional<Time> phaseStartedAt;
    std::optional<Time> lastReceivedAt;
    std::string pendingFailureText;
    std::string pendingFailureKind;
    std::optional<Time> pendingFailureAt;
    std::string failure;
    std::string redirect;
    bool banSeen = false;
    std::string banText;
    std::uint32_t unreadableLines = 0;
    std::string hubName;
    bool registered = false;
    bool op = false;
    std::string lastHubLine;
    // NMDC: a recent hub line that reads like a ban notice; it becomes the ban only when the
    // hub then closes the connection or refuses the login.
    std::string banCandidate;
    std::optional<Time> banCandidateAt;
    std::optional<Time> lastHubLineAt;

    // ADC identity
    std::string ownSid;
    std::string adcSalt;
    std::string ownPID;
    std::string ownCID;

    // advertised settings
    std::uint16_t listenPort = 0;
    std::uint16_t activePort = 0;
    std::string activeIP;
    std::string externalIP;
    std::optional<Time> pendingActiveUntil;
    bool tlsCapable = false;
    bool tlsRequired = false;
    std::string tlsKeyprint;
    std::uint32_t slots = 0;
    std::uint64_t shareBytes = 0;
    std::uint64_t shareFiles = 0;
    std::uint64_t uploadLimit = 0;
    std::uint64_t hubsNormal = 0;
    std::uint64_t hubsRegistered = 0;
    std::uint64_t hubsOp = 0;
    std::uint32_t tagIntervalMs = 120000;
    std::uint32_t shareIntervalMs = 900000;
    std::uint32_t searchIntervalMs = 15000;
    std::string lastTagConnection;
    std::string lastSlotsShare;
    std::string lastPromise;
    std::vector<std::pair<std::string, std::string>> lastAdcFields;
    std::optional<Time> lastAdvertAt;
    bool republishPending = false;
    std::string lastAdvert;

    // user directory
    std::map<std::string, HubUser> users;
    std::uint64_t userRevision = 0;
    // One entry per present user (pointing at its record, so a users page needs no lookups)
    // and one per remembered departure (holding the nickname).
    struct UserChange {
        const std::pair<const std::string, HubUser> *user = nullptr;
        std::string goneNick;
        const std::string &nick() const { return user ? user->first : goneNick; }
    };
    std::map<std::uint64_t, UserChange> userChanges;
    std::map<std::uint64_t, std::string> departures;
    std::unordered_map<std::string, std::uint64_t> departedUsers;
    std::uint64_t departureFloor = 0;
    std::unordered_map<std::string, std::string> legacyWireNicks;
    std::unordered_map<std::string, std::string> sidNicks;
    std::unordered_map<std::string, std::string> cidNicks;
    std::unordered_map<std::string, AdcEndpoint> adcEndpoints;
    bool legacyTextSeen = false;

    // replies
    std::uint64_t replyRevision = 0;
    // Reused between replies so a full users page allocates nothing once warmed up.
    std::string usersPageScratch;

    // chat
    std::deque<ChatMessage> chat;
    std::uint64_t chatSeq = 0;
    std::optional<Time> lastMessageAt;

    // searches (own and incoming)
    std::uint64_t searchGeneration = 0;
    std::deque<IncomingSearch> incomingSearches;
    Filter searchFilter;
    std::string searchToken;
    bool searchCollecting = false;
    bool searchPaged = false;
    std::vector<Result> results;
    std::set<std::string> resultIds;
    std::size_t resultBytes = 0;
    std::size_t resultsOffset = 0;
    bool searchComplete = false;
    bool searchTruncated = false;
    std::uint64_t searchStrays = 0;
    std::optional<Time> searchFirstSentAt;
    std::optional<Time> searchLastSentAt;
    std::string legacyQuery; // CP1251 form of the query for the second pass
    int legacyPass = 0;      // 0 none, 1 planned, 2 sent
    std::size_t pageTaken = 0;  // results the reply being built carries
    bool pageComplete = false;  // the reply being built reports "complete"
    std::deque<Time> resultSendTimes;
    std::unordered_map<std::string, std::string> searchTokens; // ADC nickname -> last search or RCM token
    std::deque<std::pair<std::string, Time>> recentSearchers;
    std::deque<std::pair<std::string, Time>> blockedSearchers;

    // peer connections
    bool peerRequestMade = false;
    PeerRequest peerRequest;
    std::set<std::string> usedIntents;
    std::deque<Time> peerAnswerTimes;
    std::deque<PeerCall> peerCalls;
    // Each caller's place: since when it waits to be answered (its last answer, or its first
    // call while never answered), when it last called, and since when it waits for a reply to
    // carry one of its calls (none while a reply carried its last); and the answers the
    // application asked for that wait for room in the answer budget, sent in the order of their
    // callers' places.
    struct LinePlace {
        Time since;
        Time lastCall;
        std::optional<Time> unreadSince;
    };
    struct QueuedAnswer {
        std::string nick;
        std::string addressKey;
        std::string callerKey;
        std::string line;
        Time askedAt;
    };
    std::unordered_map<std::string, LinePlace> callerLine;
    std::deque<QueuedAnswer> queuedAnswers;
    std::uint64_t peerCallSeq = 0;

    // hub user commands
    std::vector<HubMenuCommand> hubCommands;
    std::uint64_t commandRevision = 0;
    std::optional<Time> lastCommandAt;

    // protocol trace
    bool traceWatching = false;
    std::uint64_t traceDropped = 0;
    std::uint64_t traceSeq = 0;
    std::deque<TraceLine> traceLines;

private:
    void receiveNmdc(std::string_view message);
    void adoptBanCandidate();
    void receiveAdc(std::string_view message);
    void adcStatus(const AdcMessage &message);
    void adcQuit(const AdcMessage &message);
    void nmdcLock(std::string_view message);
    void nmdcHello(std::string_view message);
    void nmdcGetPass();
    void nmdcForceMove(std::string_view message);
    void adcSid(const AdcMessage &message);
    void adcGetPassword(const AdcMessage &message);
    void readSocket();
    void writeSocket();
    void appendUsersPage(std::string &out, std::uint64_t since, std::uint64_t skip);
};

}
