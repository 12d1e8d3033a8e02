// Client-to-client connections arranged through the hub: the user's own peer request, answers
// to users who asked us to call them, and the calls other users send. The application dials
// and accepts every connection itself; nothing here opens one.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace hubbrowser {

namespace {
// One call is kept per caller (its newest). Connect calls (on NMDC mostly nameless, known only by
// the address they name, which costs nothing to make up) and reverse calls (from a caller the hub
// names, who logged in) each hold at most `kShareKept` unread calls and share the replies between
// them: the application dials the one and answers the other within budgets of their own, so no
// stream of one kind costs a caller of the other anything.
constexpr std::size_t kShareKept = 16;
constexpr std::size_t kCallersKept = 2 * kShareKept;
// Answers waiting for room in the answer budget.
constexpr std::size_t kAnswersKept = 64;
// The line remembers this many callers' places; a place leaves once its caller has been silent
// this long (unless an answer for it still waits), and when the line is full the place of the
// caller silent longest makes room for a newcomer.
constexpr std::size_t kPlacesKept = 4096;
constexpr auto kPlaceKeptFor = std::chrono::seconds(20);
// Calls this close together make one wait, counted from its first call: honest clients waiting
// for us call every 5 to 15 s, or a minute and more apart (ours at most once per 15 s on a hub);
// a caller heard from only longer ago waits afresh.
constexpr auto kCallsAgainWithin = std::chrono::seconds(17);
// A call no reply carried within this long is given up: every client measured still takes an
// answer or a dial 10 s after its call, not all of them 30 s later. Its caller keeps its place
// for its next call, which no backlog of such calls then stands ahead of.
constexpr auto kCallTakenWithin = std::chrono::seconds(10);
// What one reply carries: at most 8 calls (the application refuses more) in at most 1,024 bytes.
constexpr std::size_t kCallsShown = 8;
constexpr std::size_t kCallWindowBytes = 1024;
// A call that replies have carried this long has been read by the application, which asks for
// the state every second: it leaves the table, making way for calls still waiting to be read.
constexpr auto kCallShownFor = std::chrono::seconds(1);
constexpr std::size_t kCallLineLimit = 512;
constexpr std::size_t kMaxIntents = 4096;
constexpr std::size_t kMaxAnswers = 8;
// An answer the budget has no room for yet waits at most this long: the application keeps
// what an answer opens for 30 s, and the caller needs time to come.
constexpr auto kAnswerWaits = std::chrono::seconds(20);
constexpr std::size_t kMaxTokens = 256;
constexpr auto kRequestWindow = std::chrono::seconds(15);
constexpr auto kAnswerWindow = std::chrono::seconds(10);

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool validIntent(std::string_view intent)
{
    if (intent.size() != 32)
        return false;
    for (char c : intent)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// What the application accepts as a call token: 1 to 64 printable ASCII characters, no blank.
bool usableToken(std::string_view token)
{
    if (token.empty() || token.size() > 64)
        return false;
    for (char c : token)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return true;
}

bool base32CID(std::string_view cid)
{
    return cid.size() == 39 && validTTH(cid);
}

bool usableKeyprint(std::string_view keyprint)
{
    return keyprint.size() > 7 && keyprint.size() <= 128 && startsWith(keyprint, "SHA256/")
        && cleanUTF8(keyprint) && keyprint.find(' ') == std::string_view::npos;
}

// An ADC user's announced address as a dialable endpoint address (first octet 1 to 223).
bool dialable(std::string_view address)
{
    std::string ip;
    std::uint16_t port = 0;
    return Browser::peerEndpoint(std::string(address) + ":1", ip, port);
}

std::string wireFor(const Browser &b, const std::string &nickname)
{
    const auto remembered = b.legacyWireNicks.find(nickname);
    return remembered != b.legacyWireNicks.end() ? remembered->second : b.encode(nickname);
}

void sendUnsupported(Browser &b, const AdcMessage &m, const std::string &protocol, const std::string &token)
{
    AdcMessage sta;
    sta.type = 'D';
    sta.command = "STA";
    sta.sender = b.ownSid;
    sta.recipient = m.sender;
    sta.params = {"141", "Protocol unsupported", "TO" + token, "PR" + protocol};
    const std::string line = sta.wire();
    if (!line.empty())
        b.enqueue(line + "\n");
}

// The TLS decision shared by requests and answers: whether the connection will be secure.
bool secureFor(const Browser &b, const std::string &nickname, const char *notSupported)
{
    const auto user = b.users.find(nickname);
    const bool secure = b.tlsCapable && user != b.users.end() && user->second.tls;
    require(b.tlsCapable || !b.tlsRequired, "TLS is required but is not available yet");
    require(!b.tlsRequired || secure, notSupported);
    return secure;
}
}

std::string Browser::peerName(std::string_view wire, bool &legacy)
{
    std::pair<std::string, bool> decoded;
    try {
        decoded = decodePeer(wire, false);
    } catch (const Invalid &) {
        return {};
    }
    if (!validNickname(decoded.first, 128) || decoded.first == nick)
        return {};
    rememberWire(decoded.first, wire, decoded.second);
    legacy = decoded.second;
    return decoded.first;
}

bool Browser::peerEndpoint(std::string_view text, std::string &address, std::uint16_t &portNumber)
{
    const auto parts = split(text, ':');
    if (parts.size() != 2 || parts[0].empty() || parts[0].size() > 15)
        return false;
    in_addr parsed{};
    if (inet_pton(AF_INET, parts[0].c_str(), &parsed) != 1)
        return false;
    char back[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &parsed, back, sizeof back) || parts[0] != back)
        return false;
    const std::uint32_t first = ntohl(parsed.s_addr) >> 24;
    if (first < 1 || first > 223)
        return false;
    std::uint64_t value = 0;
    try {
        value = number(parts[1], 65535);
    } catch (const Invalid &) {
        return false;
    }
    if (value == 0)
        return false;
    address = parts[0];
    portNumber = static_cast<std::uint16_t>(value);
    return true;
}

int Browser::adcProtocol(const std::string &name) const
{
    if (name == "ADCS/0.10" || name == "ADCS/1.0")
        return tlsCapable ? 1 : 2;
    if (name == "ADC/1.0")
        return tlsRequired ? 2 : 0;
    return 2;
}

namespace {
// A caller is the user that calls; a call that names no sender is known only by its address.
bool sameCaller(const PeerCall &a, const PeerCall &b)
{
    if (a.nick.empty() != b.nick.empty() || a.kind != b.kind)
        return false;
    return a.nick.empty() ? a.ip == b.ip : a.nick == b.nick;
}

std::string callerKeyOf(const std::string &nickname)
{
    return "n:" + nickname;
}

std::string addressKeyOf(const std::string &address)
{
    return "a:" + address;
}

// Where a caller stands in line: by the address the hub names for it where it names one (the
// callers of one address share that address's place), then by the caller itself. An NMDC call
// names one only where the hub told us its caller's ("$UserIP"); a nameless connect call is known
// only by its address.
std::string lineAddressKey(const PeerCall &call)
{
    if (call.nick.empty())
        return addressKeyOf(call.ip);
    if (!call.address.empty())
        return addressKeyOf(call.address);
    if (!call.cid.empty() && call.kind == "connect" && !call.ip.empty())
        return addressKeyOf(call.ip);
    return callerKeyOf(call.nick);
}

std::string lineCallerKey(const PeerCall &call)
{
    return call.nick.empty() ? addressKeyOf(call.ip) : callerKeyOf(call.nick);
}

// Who holds a call's place in its share: the caller the hub names, or the user at the address a
// nameless call names where the hub told us one; all other nameless calls together.
std::string callSource(const PeerCall &call)
{
    if (!call.nick.empty())
        return callerKeyOf(call.nick);
    return call.address.empty() ? std::string() : addressKeyOf(call.address);
}

// A call whose caller asks to be called back, as against one that names an endpoint to dial.
bool reverse(const PeerCall &call)
{
    return call.kind == "reverse";
}
}

std::pair<Browser::Time, Browser::Time> Browser::placeInLine(const std::string &addressKey, const std::string &callerKey,
                                                             Time at) const
{
    const auto address = callerLine.find(addressKey);
    const auto caller = callerLine.find(callerKey);
    return {address != callerLine.end() ? address->second.since : at,
            caller != callerLine.end() ? caller->second.since : at};
}

// A caller silent for `kCallsAgainWithin` waits afresh from this call.
void Browser::joinLine(const std::string &key, Time at)
{
    if (const auto place = callerLine.find(key); place != callerLine.end()) {
        if (at - place->second.lastCall >= kCallsAgainWithin) {
            place->second.since = at;
            place->second.unreadSince.reset();
        }
        place->second.lastCall = at;
        return;
    }
    forgetSilentPlaces(at);
    if (callerLine.size() >= kPlacesKept) {
        // Full of callers that all called a moment ago: the one silent longest makes room, so a
        // newcomer always has a place of its own. Places with an answer waiting stay.
        auto given = callerLine.end();
        for (auto place = callerLine.begin(); place != callerLine.end(); ++place)
            if (!answerWaitsFor(place->first) && (given == callerLine.end() || place->second.lastCall < given->second.lastCall))
                given = place;
        if (given != callerLine.end())
            callerLine.erase(given);
    }
    callerLine.emplace(key, LinePlace{at, at, std::nullopt});
}

bool Browser::answerWaitsFor(const std::string &key) const
{
    return std::any_of(queuedAnswers.begin(), queuedAnswers.end(), [&](const QueuedAnswer &queued) {
        return queued.addressKey == key || queued.callerKey == key;
    });
}

// A caller's place leaves a while after its last call, and calls the application has read, or
// that waited too long to be taken, leave the table: with nobody calling, both are empty again
// within a minute.
void Browser::forgetSilentPlaces(Time at)
{
    std::erase_if(callerLine, [&](const auto &item) {
        return at - item.second.lastCall >= kPlaceKeptFor && !answerWaitsFor(item.first);
    });
}

void Browser::forgetReadCalls(Time at)
{
    std::erase_if(peerCalls, [&](const PeerCall &kept) {
        return kept.shownAt ? at - *kept.shownAt >= kCallShownFor : at - kept.calledAt >= kCallTakenWithin;
    });
}

void Browser::resetCallerLine()
{
    peerCalls.clear();
    callerLine.clear();
    queuedAnswers.clear();
}

// The calls no reply has carried yet, in the order replies will carry them: reverse and connect
// calls in turn, each kind by when its caller's wait for a reply began (its first call no reply
// carried, however often it called since). A caller that calls again gains no place by it over one
// that waits. The application has seen none of these numbers, so they are handed out again in
// that order.
void Browser::orderUnreadCalls()
{
    const auto unread = std::stable_partition(peerCalls.begin(), peerCalls.end(),
                                              [](const PeerCall &kept) { return kept.shownAt.has_value(); });
    std::vector<std::uint64_t> numbers;
    for (auto kept = unread; kept != peerCalls.end(); ++kept)
        numbers.push_back(kept->seq);
    std::sort(numbers.begin(), numbers.end());
    const auto waits = [](const PeerCall &a, const PeerCall &b) { return std::tie(a.waitsFrom, a.seq) < std::tie(b.waitsFrom, b.seq); };
    std::vector<PeerCall> reverses;
    std::vector<PeerCall> connects;
    for (auto kept = unread; kept != peerCalls.end(); ++kept)
        (reverse(*kept) ? reverses : connects).push_back(std::move(*kept));
    std::sort(reverses.begin(), reverses.end(), waits);
    std::sort(connects.begin(), connects.end(), waits);
    auto kept = unread;
    std::size_t i = 0;
    for (std::size_t n = 0, a = 0; n < reverses.size() || a < connects.size(); ++i, ++kept) {
        const bool takeReverse = a == connects.size() || (n < reverses.size() && n <= a);
        *kept = std::move(takeReverse ? reverses[n++] : connects[a++]);
        kept->seq = numbers[i];
    }
}

// Calls are kept in the order of their numbers, one per caller: a caller's new call replaces its
// older one, so no caller, however often it calls, holds more than one place. A call no reply
// has carried yet keeps its caller's wait; one that a reply carried gives up its number, and the
// new call waits afresh. A call leaves once the application has read it, or once it is too old
// to be taken. When a kind's share of the table is full, a call of the source holding most of
// it goes, the newcomer's own included: the one whose wait began last, whose caller's place in
// line still counts from its first call when it calls again. So a stream of nameless calls
// naming made-up addresses never takes the place of a user's own call. When the whole table is still full, a call a
// reply already carried goes first.
void Browser::relay(PeerCall call)
{
    const Time at = now();
    forgetReadCalls(at);
    const std::string addressKey = lineAddressKey(call);
    const std::string callerKey = lineCallerKey(call);
    forgetSilentPlaces(at);
    joinLine(addressKey, at);
    if (callerKey != addressKey)
        joinLine(callerKey, at);
    auto &place = callerLine.find(callerKey)->second;
    if (!place.unreadSince)
        place.unreadSince = at;
    call.calledAt = at;
    call.waitsFrom = *place.unreadSince;
    auto previous = std::find_if(peerCalls.begin(), peerCalls.end(),
                                 [&](const PeerCall &kept) { return sameCaller(kept, call); });
    if (previous != peerCalls.end() && !previous->shownAt) {
        call.seq = previous->seq;
        *previous = std::move(call);
        orderUnreadCalls();
        return;
    }
    // "nextSeq" (the last number plus one) must itself stay an exact JSON number.
    if (peerCallSeq >= kMaxRevision - 1)
        return;
    if (previous != peerCalls.end())
        peerCalls.erase(previous);
    call.seq = ++peerCallSeq;
    const bool kind = reverse(call);
    peerCalls.push_back(std::move(call));
    const auto unreadOfKind = [&](const PeerCall &kept) { return !kept.shownAt && reverse(kept) == kind; };
    if (std::size_t(std::count_if(peerCalls.begin(), peerCalls.end(), unreadOfKind)) > kShareKept) {
        // The source holding most of the share gives up its call whose wait began last: a
        // caller the hub names, or a user at an address the hub told, is a source of its own;
        // nameless calls naming addresses nobody is known at are one source together.
        std::unordered_map<std::string, std::size_t> held;
        for (const PeerCall &kept : peerCalls)
            if (unreadOfKind(kept))
                ++held[callSource(kept)];
        const auto last = std::max_element(peerCalls.begin(), peerCalls.end(), [&](const PeerCall &a, const PeerCall &b) {
            if (unreadOfKind(a) != unreadOfKind(b))
                return !unreadOfKind(a);
            return std::make_tuple(held[callSource(a)], a.waitsFrom, a.seq) < std::make_tuple(held[callSource(b)], b.waitsFrom, b.seq);
        });
        peerCalls.erase(last);
    }
    if (peerCalls.size() > kCallersKept) {
        const auto carried = std::find_if(peerCalls.begin(), peerCalls.end(), [](const PeerCall &kept) { return kept.shownAt.has_value(); });
        if (carried != peerCalls.end())
            peerCalls.erase(carried);
    }
    orderUnreadCalls();
}

// Sends the answers the application asked for while the budget has room, the caller that has
// waited longest first; the others wait for room (a while at most: what an answer opens at the
// application does not live for ever).
void Browser::sendQueuedAnswers(Time at)
{
    while (!peerAnswerTimes.empty() && at - peerAnswerTimes.front() >= kAnswerWindow)
        peerAnswerTimes.pop_front();
    std::erase_if(queuedAnswers, [&](const QueuedAnswer &queued) { return at - queued.askedAt >= kAnswerWaits; });
    forgetReadCalls(at);
    forgetSilentPlaces(at);
    auto order = [&](const QueuedAnswer &queued) {
        return std::make_pair(placeInLine(queued.addressKey, queued.callerKey, at), queued.askedAt);
    };
    while (phase == "connected" && peerAnswerTimes.size() < kMaxAnswers && !queuedAnswers.empty()) {
        const auto next = std::min_element(queuedAnswers.begin(), queuedAnswers.end(),
                                           [&](const QueuedAnswer &a, const QueuedAnswer &b) { return order(a) < order(b); });
        // A hub that does not read what we send gets its answers once it reads again.
        if (outbound.size() + next->line.size() > kSendLimit)
            return;
        enqueue(next->line);
        peerAnswerTimes.push_back(at);
        // Answered: the caller, and the callers of its address, wait again from now.
        const std::string addressKey = next->addressKey;
        const std::string callerKey = next->callerKey;
        queuedAnswers.erase(next);
        for (const std::string *key : {&addressKey, &callerKey}) {
            joinLine(*key, at);
            if (const auto place = callerLine.find(*key); place != callerLine.end())
                place->second.since = at;
        }
    }
}

// The calls one reply carries, in the order they wait, as many as fit. A call stays in the replies until
// they have carried it for a second (the application asks every second, so it has read it
// then), and leaves the table after that. The calls not carried all have higher numbers than
// the last one carried, so the application, which takes the calls numbered above the last it
// handled, still comes to each of them. The reply to a refused command is not taken (the
// application keeps the state of the replies it accepts): the calls it carries count as carried
// by none, and wait for the next reply, or a stream of refused answers would take every call
// from the application unread.
void Browser::appendPeerCallWindow(std::string &out, bool taken)
{
    const Time at = now();
    forgetReadCalls(at);
    forgetSilentPlaces(at);
    orderUnreadCalls();
    out.push_back('[');
    std::size_t total = 0;
    std::size_t shown = 0;
    for (PeerCall &kept : peerCalls) {
        // A caller whose wait began with a call no reply carried is told how long it waited; one
        // calling afresh is counted from when the application reads it.
        if (!kept.shownAt && kept.waitsFrom < kept.calledAt)
            kept.waited = std::chrono::duration_cast<std::chrono::milliseconds>(at - kept.waitsFrom);
        const std::string text = kept.jsonValue();
        if (shown == kCallsShown || total + text.size() + 1 > kCallWindowBytes)
            break;
        if (shown != 0)
            out.push_back(',');
        out += text;
        total += text.size() + 1;
        ++shown;
        if (!kept.shownAt && taken) {
            kept.shownAt = at;
            // Carried: its caller's wait for a reply ends, and the application counts the rest.
            if (const auto place = callerLine.find(lineCallerKey(kept)); place != callerLine.end())
                place->second.unreadSince.reset();
        }
    }
    out.push_back(']');
}

void Browser::requestPeer(const std::string &intent, const std::string &nickname)
{
    require(phase == "connected", "Hub handshake is not complete");
    require(validIntent(intent), "Invalid peer request identity");
    require(validNickname(nickname, 128) && nickname != nick, "Invalid peer nickname");
    const Time at = now();
    if (peerRequestMade) {
        const bool pending = peerRequest.phase == "waiting" || peerRequest.phase == "expecting";
        require(!pending && at - peerRequest.startedAt >= kRequestWindow, "Wait for the peer request and cooldown");
    }
    require(usedIntents.size() < kMaxIntents && usedIntents.count(intent) == 0,
            "Peer request identity was already used or limit reached");
    require(mode() != "pending", "Wait for the hub to name our address");
    const auto user = users.find(nickname);
    if (user == users.end())
        require(users.size() >= kMaxUsers, "No such user on this hub");
    else
        require(activePort != 0 || !user->second.passive, "Both are passive: neither can reach the other");
    const bool secure = secureFor(*this, nickname, "The source does not support TLS, and TLS is required");

    PeerRequest next;
    next.intent = intent;
    next.nick = nickname;
    if (adcDialect) {
        next.sid = adcSIDFor(nickname);
        require(!next.sid.empty(), "No such user on this hub");
        const auto endpoint = adcEndpoints.find(next.sid);
        // Only a CID of the Base32 alphabet is one the application can take.
        require(endpoint != adcEndpoints.end() && base32CID(endpoint->second.cid), "That user has not named an identity");
        next.cid = endpoint->second.cid;
        AdcMessage m;
        m.type = 'D';
        m.command = activePort != 0 ? "CTM" : "RCM";
        m.sender = ownSid;
        m.recipient = next.sid;
        m.params.push_back(secure ? "ADCS/0.10" : "ADC/1.0");
        if (activePort != 0)
            m.params.push_back(std::to_string(activePort));
        m.params.push_back(intent);
        const std::string line = m.wire();
        require(!line.empty(), "Could not write the invitation");
        enqueue(line + "\n");
    } else {
        next.wireNick = wireFor(*this, nickname);
        if (activePort != 0)
            enqueue("$ConnectToMe " + next.wireNick + " " + activeIP + ":" + std::to_string(activePort)
                    + (secure ? "S" : "") + "|");
        else
            enqueue("$RevConnectToMe " + wireNick + " " + next.wireNick + "|");
    }
    next.phase = activePort != 0 ? "expecting" : "waiting";
    next.startedAt = at;
    peerRequest = std::move(next);
    peerRequestMade = true;
    usedIntents.insert(intent);
}

void Browser::cancelPeer(const std::string &intent)
{
    require(validIntent(intent) && peerRequestMade && intent == peerRequest.intent, "Peer request identity does not match");
    if (peerRequest.phase != "failed") {
        peerRequest.phase = "cancelled";
        peerRequest.error.clear();
    }
    peerRequest.ip.clear();
    peerRequest.port = 0;
    peerRequest.secure = false;
}

// An answer goes out at once while the budget of answers has room; otherwise it waits in line,
// and the caller that waited longest is answered first when room comes.
void Browser::answerPeer(const std::string &nickname, const std::string &token)
{
    require(phase == "connected", "Hub handshake is not complete");
    require(activePort != 0 && slots != 0, "Only an active, sharing session can ask a peer to dial it");
    require(validNickname(nickname, 128) && nickname != nick, "Invalid peer nickname");
    const Time at = now();
    const bool secure = secureFor(*this, nickname, "The peer does not support TLS, and TLS is required");
    QueuedAnswer answer;
    answer.nick = nickname;
    answer.callerKey = callerKeyOf(nickname);
    answer.addressKey = answer.callerKey;
    answer.askedAt = at;
    if (adcDialect) {
        const std::string sid = adcSIDFor(nickname);
        require(!sid.empty() && sid != ownSid, "No such user on this hub");
        // Each request is answered with its own token, so the peer can tell its connections apart.
        require(token.empty() || usableToken(token), "Invalid peer token");
        const auto remembered = searchTokens.find(nickname);
        const std::string answered = !token.empty()                  ? token
                                     : remembered != searchTokens.end() ? remembered->second
                                                                        : "T" + std::to_string(searchGeneration + 1);
        AdcMessage m;
        m.type = 'D';
        m.command = "CTM";
        m.sender = ownSid;
        m.recipient = sid;
        m.params = {secure ? "ADCS/0.10" : "ADC/1.0", std::to_string(activePort), answered};
        const std::string line = m.wire();
        require(!line.empty(), "Could not write the invitation");
        answer.line = line + "\n";
        if (const auto endpoint = adcEndpoints.find(sid); endpoint != adcEndpoints.end() && dialable(endpoint->second.ip))
            answer.addressKey = addressKeyOf(endpoint->second.ip);
    } else {
        require(users.count(nickname) != 0 || users.size() >= kMaxUsers, "No such user on this hub");
        if (const auto told = users.find(nickname); told != users.end() && !told->second.address.empty())
            answer.addressKey = addressKeyOf(told->second.address);
        answer.line = "$ConnectToMe " + wireFor(*this, nickname) + " " + activeIP + ":" + std::to_string(activePort)
                      + (secure ? "S" : "") + "|";
    }
    std::erase_if(queuedAnswers, [&](const QueuedAnswer &queued) { return at - queued.askedAt >= kAnswerWaits; });
    const auto same = std::find_if(queuedAnswers.begin(), queuedAnswers.end(),
                                   [&](const QueuedAnswer &queued) { return queued.nick == nickname; });
    if (same != queuedAnswers.end()) {
        *same = std::move(answer);
    } else {
        if (queuedAnswers.size() >= kAnswersKept) {
            // Full: the address holding the most waiting answers gives up the one that would go
            // out last; a caller with none waiting is never the one refused.
            std::unordered_map<std::string, std::size_t> held;
            for (const QueuedAnswer &queued : queuedAnswers)
                ++held[queued.addressKey];
            auto rank = [&](const QueuedAnswer &queued) {
                return std::make_pair(held[queued.addressKey],
                                      std::make_pair(placeInLine(queued.addressKey, queued.callerKey, at), queued.askedAt));
            };
            queuedAnswers.erase(std::max_element(queuedAnswers.begin(), queuedAnswers.end(),
                                                 [&](const QueuedAnswer &a, const QueuedAnswer &b) { return rank(a) < rank(b); }));
        }
        queuedAnswers.push_back(std::move(answer));
    }
    sendQueuedAnswers(at);
}

bool Browser::acceptPeerOffer(std::string_view line)
{
    if (!peerRequestMade || peerRequest.phase != "waiting" || peerRequest.intent.empty() || phase != "connected"
        || now() - peerRequest.startedAt >= kRequestWindow || line.size() > kCallLineLimit)
        return false;
    const auto parts = split(line.substr(13), ' ');
    if (parts.size() == 3) {
        if (parts[0] != peerRequest.wireNick || parts[1] != wireNick)
            return false;
    } else if (parts.size() != 2 || parts[0] != wireNick) {
        return false;
    }
    std::string endpoint = parts.back();
    const bool secure = !endpoint.empty() && endpoint.back() == 'S';
    if (secure)
        endpoint.pop_back();
    std::string address;
    std::uint16_t portNumber = 0;
    if (!peerEndpoint(endpoint, address, portNumber))
        return false;
    if (!secure && tlsRequired) {
        peerRequest.phase = "failed";
        peerRequest.error = "The source offered an unencrypted connection, and TLS is required";
        return true;
    }
    if (secure && !tlsCapable)
        return false;
    peerRequest.phase = "offered";
    peerRequest.ip = address;
    peerRequest.port = portNumber;
    peerRequest.secure = secure;
    return true;
}

void Browser::acceptConnectCall(std::string_view line)
{
    if (slots == 0 || line.size() > kCallLineLimit)
        return;
    const auto parts = split(line.substr(13), ' ');
    PeerCall call;
    call.kind = "connect";
    if (parts.size() == 3) {
        if (parts[1] != wireNick || parts[0] == wireNick)
            return;
        call.nick = peerName(parts[0], call.legacy);
        if (call.nick.empty())
            return;
    } else if (parts.size() != 2 || parts[0] != wireNick) {
        return;
    }
    std::string endpoint = parts.back();
    call.secure = !endpoint.empty() && endpoint.back() == 'S';
    if (call.secure)
        endpoint.pop_back();
    if (!peerEndpoint(endpoint, call.ip, call.port))
        return;
    if ((call.secure && !tlsCapable) || (!call.secure && tlsRequired))
        return;
    // A nameless call naming the address the hub told us a present user is at carries it: the
    // application counts that user's calls apart from those naming addresses nobody is known at.
    if (call.nick.empty() && std::any_of(users.begin(), users.end(), [&](const auto &user) { return user.second.address == call.ip; }))
        call.address = call.ip;
    relay(std::move(call));
}

void Browser::acceptReverseCall(std::string_view line)
{
    if (slots == 0 || activePort == 0 || line.size() > kCallLineLimit)
        return;
    const auto parts = split(line.substr(16), ' ');
    if (parts.size() != 2 || parts[1] != wireNick || parts[0] == wireNick)
        return;
    PeerCall call;
    call.kind = "reverse";
    call.nick = peerName(parts[0], call.legacy);
    if (call.nick.empty())
        return;
    // Where the hub told us the caller's address, the application expects its connection from there.
    if (const auto told = users.find(call.nick); told != users.end() && !told->second.address.empty())
        call.address = told->second.address;
    if (tlsRequired) {
        const auto user = users.find(call.nick);
        if (!tlsCapable || user == users.end() || !user->second.tls)
            return;
    }
    relay(std::move(call));
}

void Browser::acceptAdcConnect(const AdcMessage &m)
{
    if (m.params.size() < 3)
        return;
    const std::string name = adcNick(m.sender);
    // A name the application would refuse must never reach a reply.
    if (!validNickname(name, 128))
        return;
    const std::string &protocol = m.params[0];
    const std::string &token = m.params[2];
    const int kind = adcProtocol(protocol);
    if (kind == 2) {
        sendUnsupported(*this, m, protocol, token);
        return;
    }
    std::uint64_t portNumber = 0;
    try {
        portNumber = number(m.params[1], 65535);
    } catch (const Invalid &) {
        return;
    }
    const auto endpoint = adcEndpoints.find(m.sender);
    if (portNumber == 0 || endpoint == adcEndpoints.end() || !dialable(endpoint->second.ip))
        return;
    if (peerRequestMade && peerRequest.phase == "waiting" && now() - peerRequest.startedAt < kRequestWindow
        && m.sender == peerRequest.sid && token == peerRequest.intent) {
        peerRequest.phase = "offered";
        peerRequest.ip = endpoint->second.ip;
        peerRequest.port = static_cast<std::uint16_t>(portNumber);
        peerRequest.secure = kind == 1;
        return;
    }
    if (!usableToken(token))
        return;
    PeerCall call;
    call.kind = "connect";
    call.nick = name;
    call.ip = endpoint->second.ip;
    call.port = static_cast<std::uint16_t>(portNumber);
    call.secure = kind == 1;
    call.token = token;
    if (base32CID(endpoint->second.cid))
        call.cid = endpoint->second.cid;
    if (usableKeyprint(endpoint->second.keyprint))
        call.keyprint = endpoint->second.keyprint;
    relay(std::move(call));
}

void Browser::acceptAdcReverse(const AdcMessage &m)
{
    if (slots == 0 || activePort == 0 || m.params.size() < 2)
        return;
    const std::string name = adcNick(m.sender);
    if (!validNickname(name, 128))
        return;
    const std::string &protocol = m.params[0];
    const std::string &token = m.params[1];
    if (adcProtocol(protocol) == 2) {
        sendUnsupported(*this, m, protocol, token);
        return;
    }
    if (!usableToken(token))
        return;
    if (searchTokens.size() >= kMaxTokens && searchTokens.count(name) == 0)
        searchTokens.clear();
    searchTokens[name] = token;
    PeerCall call;
    call.kind = "reverse";
    call.nick = name;
    call.token = token;
    if (const auto endpoint = adcEndpoints.find(m.sender); endpoint != adcEndpoints.end()) {
        if (base32CID(endpoint->second.cid))
            call.cid = endpoint->second.cid;
        // The application counts the invitations of one address together, however many
        // identities ask from there.
        if (dialable(endpoint->second.ip))
            call.address = endpoint->second.ip;
    }
    relay(std::move(call));
}

void Browser::tickPeerRequest(Time at)
{
    if (!peerRequestMade || peerRequest.phase != "waiting")
        return;
    if (phase != "connected" || at - peerRequest.startedAt >= kRequestWindow) {
        peerRequest.phase = "failed";
        peerRequest.error = "The source did not provide a reachable endpoint within fifteen seconds";
    }
}

void Browser::resetPeerConnection()
{
    if (peerRequestMade && (peerRequest.phase == "waiting" || peerRequest.phase == "expecting")) {
        peerRequest.phase = "failed";
        peerRequest.error = "The hub connection ended before the source replied";
        peerRequest.ip.clear();
        peerRequest.port = 0;
        peerRequest.secure = false;
    }
    searchTokens.clear();
}

std::uint32_t Browser::peerRemaining() const
{
    if (!peerRequestMade || peerRequest.intent.empty() || phase != "connected")
        return 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - peerRequest.startedAt).count();
    if (elapsed >= 15000)
        return 0;
    return static_cast<std::uint32_t>(15000 - std::max<long long>(0, elapsed));
}

void Browser::appendPeerRequestPart(std::string &out)
{
    const std::uint32_t remaining = peerRemaining();
    // The window may close between the tick and this moment; a waiting request is never
    // reported with no time left.
    if (peerRequest.phase == "waiting" && remaining == 0)
        tickPeerRequest(peerRequest.startedAt + kRequestWindow);
    const bool offered = peerRequest.phase == "offered";
    out += "{\"id\":";
    appendJson(out, peerRequest.intent);
    out += ",\"nick\":";
    appendJson(out, peerRequest.nick);
    out += ",\"phase\":";
    appendJson(out, peerRequest.phase);
    out += ",\"remainingMs\":" + std::to_string(remaining) + ",\"endpoint\":";
    if (offered && peerRequest.port != 0) {
        out += "{\"ip\":";
        appendJson(out, peerRequest.ip);
        out += ",\"port\":" + std::to_string(peerRequest.port) + "}";
    } else {
        out += "null";
    }
    out += offered && peerRequest.secure ? ",\"secure\":true" : ",\"secure\":false";
    out += ",\"cid\":";
    if (peerRequest.cid.empty())
        out += "null";
    else
        appendJson(out, peerRequest.cid);
    out += ",\"error\":";
    if (peerRequest.error.empty())
        out += "null";
    else
        appendJson(out, peerRequest.error);
    out += "}";
}

}
