// The hub's user list with its revision index: every real change gets a new revision, every
// departure a tombstone, so the application can fetch changes in pages.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <algorithm>

namespace hubbrowser {

namespace {
constexpr std::uint64_t kLastIssuable = 9007199254740990ULL; // 2^53 - 2
constexpr std::uint64_t kMaxShare = 8796093022208ULL;        // 2^43

// A share beyond the bound the application shows is reported at the bound: a user with a
// very large share is still a user we can list and ask for a connection.
std::uint64_t clampedShare(std::string_view text)
{
    bool digits = !text.empty() && (text.size() == 1 || text.front() != '0');
    for (char c : text)
        digits = digits && c >= '0' && c <= '9';
    require(digits, "Invalid canonical integer");
    return text.size() > 13 ? kMaxShare : std::min(number(text, UINT64_MAX), kMaxShare);
}

// A tag piece: commas and angle brackets would split or end the tag that readers take apart.
std::string tagPiece(std::string text)
{
    for (char &c : text)
        if (c == ',' || c == '<' || c == '>')
            c = ' ';
    return text;
}

// A count for the tag: canonical decimal of at most six digits, else nothing.
std::string tagCount(std::string_view text)
{
    try {
        return std::to_string(number(text, 999999));
    } catch (const Invalid &) {
        return {};
    }
}

// The client tag of an ADC user, in the form NMDC clients advertise, so the user table reads
// client, mode, hub counts and slots the same way for both: at most 125 bytes,
// "<client V:version,M:mode,H:normal/registered/operator,S:slots>".
std::string adcTag(const Browser::AdcEndpoint &e, bool passive)
{
    if (e.client.empty() && e.version.empty() && !e.modeKnown && e.slots.empty() && e.hubCounts[0].empty()
        && e.hubCounts[1].empty() && e.hubCounts[2].empty())
        return {};
    // A client names itself by AP and VE together, or by VE alone ("ncdc 1.23.1").
    std::string client = e.client;
    std::string version = e.version;
    if (client.empty()) {
        const std::size_t blank = version.rfind(' ');
        client = blank == std::string::npos ? version : version.substr(0, blank);
        version = blank == std::string::npos ? std::string() : version.substr(blank + 1);
    }
    std::string tag = "<" + client;
    if (!version.empty())
        tag += " V:" + version;
    if (e.modeKnown)
        tag += passive ? ",M:P" : ",M:A";
    if (!e.hubCounts[0].empty() || !e.hubCounts[1].empty() || !e.hubCounts[2].empty()) {
        tag += ",H:";
        for (int i = 0; i < 3; ++i)
            tag += (i ? "/" : "") + (e.hubCounts[i].empty() ? std::string("0") : e.hubCounts[i]);
    }
    if (!e.slots.empty())
        tag += ",S:" + e.slots;
    return tag + ">";
}

template <typename Map, typename Value>
void putBounded(Map &map, const std::string &key, Value value, std::size_t limit)
{
    auto found = map.find(key);
    if (found != map.end())
        found->second = std::move(value);
    else if (map.size() < limit)
        map.emplace(key, std::move(value));
}
}

std::string Browser::userName(std::string_view wire)
{
    std::pair<std::string, bool> decoded;
    try {
        decoded = decodePeer(wire, false);
    } catch (const Invalid &) {
        return {};
    }
    const std::string &name = decoded.first;
    if (name.empty() || name.size() > 128 || nicknameWhitespace(name))
        return {};
    rememberWire(name, wire, decoded.second);
    return name;
}

std::vector<std::string> Browser::names(std::string_view list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t at = list.find("$$", start);
        if (at == std::string_view::npos) {
            out.emplace_back(list.substr(start));
            break;
        }
        out.emplace_back(list.substr(start, at - start));
        start = at + 2;
    }
    return out;
}

void Browser::upsert(const std::string &nickname, const HubUser &record)
{
    if (nickname.empty())
        return;
    auto present = users.find(nickname);
    if (present == users.end()) {
        if (users.size() >= kMaxUsers || userRevision > kLastIssuable)
            return;
        if (auto gone = departedUsers.find(nickname); gone != departedUsers.end()) {
            departures.erase(gone->second);
            userChanges.erase(gone->second);
            departedUsers.erase(gone);
        }
        present = users.emplace(nickname, record).first;
    } else {
        if (present->second.sameAs(record) || userRevision > kLastIssuable)
            return;
        userChanges.erase(present->second.revision);
        present->second = record;
    }
    ++userRevision;
    present->second.revision = userRevision;
    userChanges[userRevision] = UserChange{&*present, {}};
}

void Browser::updateUser(const std::string &nickname, bool legacy, bool markOp)
{
    if (nickname.empty())
        return;
    const auto present = users.find(nickname);
    HubUser record = present == users.end() ? HubUser{} : present->second;
    record.legacy = legacy;
    if (markOp)
        record.op = true;
    upsert(nickname, record);
}

void Browser::removeUser(const std::string &nickname)
{
    const auto present = users.find(nickname);
    if (present == users.end() || userRevision > kLastIssuable)
        return;
    legacyWireNicks.erase(nickname);
    userChanges.erase(present->second.revision);
    users.erase(present);
    ++userRevision;
    departedUsers[nickname] = userRevision;
    departures[userRevision] = nickname;
    userChanges[userRevision] = UserChange{nullptr, nickname};
    while (departures.size() > kMaxDepartures) {
        const auto oldest = departures.begin();
        departureFloor = oldest->first;
        userChanges.erase(oldest->first);
        departedUsers.erase(oldest->second);
        departures.erase(oldest);
    }
}

void Browser::acceptUserInfo(std::string_view line)
{
    if (line.size() < 13 || line.size() > 4096)
        return;
    const std::string_view rest = line.substr(13);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0)
        return;
    const std::string name = userName(rest.substr(0, blank));
    if (name.empty())
        return;
    const auto pieces = split(rest.substr(blank + 1), '$');
    if (pieces.size() < 5)
        return;

    const std::string first = unescape(pieces[0]);
    std::string description = first;
    std::string rawTag;
    if (!first.empty() && first.back() == '>') {
        const std::size_t open = first.rfind('<');
        if (open != std::string::npos) {
            rawTag = first.substr(open);
            description = first.substr(0, open);
        }
    }
    const std::string &connectionPiece = pieces[2];
    const unsigned char flagByte =
        connectionPiece.empty() ? 0 : static_cast<unsigned char>(connectionPiece.back());
    const std::string connectionText =
        connectionPiece.empty() ? std::string() : connectionPiece.substr(0, connectionPiece.size() - 1);

    std::uint64_t share = 0;
    const std::string &sharePiece = pieces[4];
    bool digits = !sharePiece.empty() && sharePiece.size() <= 20;
    for (char c : sharePiece)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        if (sharePiece.size() <= 16) {
            for (char c : sharePiece)
                share = share * 10 + static_cast<std::uint64_t>(c - '0');
            share = std::min(share, kMaxRevision);
        } else {
            share = kMaxRevision;
        }
    }

    const auto present = users.find(name);
    HubUser record;
    record.op = present != users.end() && present->second.op;
    if (present != users.end())
        record.address = present->second.address;
    record.description = display(description, 256, "", true, false);
    record.tag = display(rawTag, 128, "", true, false);
    record.connection = display(connectionText, 64, "", true, false);
    record.email = display(unescape(pieces[3]), 128, "", true, false);
    record.share = share;
    record.bot = connectionText.empty();
    record.tls = (flagByte & 0x10) != 0;
    record.away = (flagByte & 0x02) != 0;
    const std::size_t modeAt = rawTag.find(",M:");
    record.passive = modeAt != std::string::npos && modeAt + 3 < rawTag.size() && rawTag[modeAt + 3] == 'P';
    record.legacy = legacyWireNicks.count(name) != 0;
    upsert(name, record);
}

void Browser::acceptUserIP(std::string_view payload)
{
    if (payload.size() > 4096)
        return;
    for (const auto &piece : names(payload)) {
        const std::size_t blank = piece.rfind(' ');
        if (blank == std::string::npos)
            continue;
        const std::string address = piece.substr(blank + 1);
        if (std::string_view(piece).substr(0, blank) != wireNick) {
            // Another user's address, as the hub sees it: kept while the user is present (and told
            // to the application with the user), so a greeting under its nickname can be told
            // from one by someone else. One nobody could dial at is no address of the user's.
            const std::string name = userName(std::string_view(piece).substr(0, blank));
            const auto present = users.find(name);
            if (name.empty() || present == users.end())
                continue;
            std::string ip;
            std::uint16_t port = 0;
            HubUser record = present->second;
            record.address = usableIPv4(address) && peerEndpoint(address + ":1", ip, port) ? address : std::string();
            upsert(name, record);
            continue;
        }
        if (!usableIPv4(address))
            continue;
        externalIP = address;
        if (listenPort != 0) {
            activeIP = address;
            activePort = listenPort;
        }
        pendingActiveUntil.reset();
        republishTag();
    }
}

void Browser::acceptAdcUser(const AdcMessage &m)
{
    const std::string &sid = m.sender;
    std::string name;
    if (const auto ni = m.value("NI")) {
        name = display(*ni, 128, "Hub sent text with unsupported characters", false, false);
        if (name.empty() || nicknameWhitespace(name))
            return;
        const auto mapped = sidNicks.find(sid);
        if (mapped != sidNicks.end() && mapped->second != name) {
            const std::string previous = mapped->second;
            sidNicks.erase(mapped);
            removeUser(previous);
        }
        putBounded(sidNicks, sid, name, kMaxMapKeys);
        if (sidNicks.count(sid) == 0)
            return;
    } else {
        name = adcNick(sid);
        if (name.empty())
            return;
    }

    AdcEndpoint endpoint;
    if (const auto found = adcEndpoints.find(sid); found != adcEndpoints.end())
        endpoint = found->second;

    const auto present = users.find(name);
    HubUser record = present == users.end() ? HubUser{} : present->second;
    if (const auto de = m.value("DE"))
        record.description = display(*de, 256, "Hub sent text with unsupported characters", false, false);
    if (const auto ss = m.value("SS"))
        record.share = clampedShare(*ss);
    if (const auto ap = m.value("AP"))
        endpoint.client = tagPiece(display(*ap, 44, {}, false, false));
    if (const auto ve = m.value("VE"))
        endpoint.version = tagPiece(display(*ve, 40, {}, false, false));
    // An unreadable count leaves the one known before.
    static constexpr const char *counts[] = {"HN", "HR", "HO"};
    for (int i = 0; i < 3; ++i)
        if (const auto value = m.value(counts[i]); value && !tagCount(*value).empty())
            endpoint.hubCounts[i] = tagCount(*value);
    if (const auto sl = m.value("SL"); sl && !tagCount(*sl).empty())
        endpoint.slots = tagCount(*sl);
    if (const auto em = m.value("EM"))
        record.email = display(*em, 128, "Hub sent text with unsupported characters", false, false);
    std::optional<std::uint64_t> ct;
    if (const auto ctText = m.value("CT")) {
        ct = number(*ctText, 64);
        record.op = *ct > 3;
    }
    if (const auto su = m.value("SU")) {
        record.tls = su->find("ADC0") != std::string::npos;
        record.passive = su->find("TCP4") == std::string::npos;
        endpoint.modeKnown = true;
    }
    record.tag = adcTag(endpoint, record.passive);
    if (const auto aw = m.value("AW"))
        record.away = !aw->empty() && aw->front() != '0';
    record.legacy = legacyWireNicks.count(name) != 0;
    upsert(name, record);

    if (const auto i4 = m.value("I4"); i4 && usableIPv4(*i4))
        endpoint.ip = *i4;
    if (const auto u4 = m.value("U4")) {
        try {
            if (const auto udp = number(*u4, 65535); udp != 0)
                endpoint.udpPort = static_cast<std::uint16_t>(udp);
        } catch (const Invalid &) {
        }
    }
    if (const auto id = m.value("ID"); id && id->size() == 39) {
        putBounded(cidNicks, *id, name, kMaxMapKeys);
        endpoint.cid = *id;
    }
    if (const auto kp = m.value("KP"); kp && kp->size() <= 128 && kp->size() > 6 && kp->rfind("SHA256/", 0) == 0)
        endpoint.keyprint = *kp;
    putBounded(adcEndpoints, sid, endpoint, kMaxMapKeys);

    if (sid != ownSid || ownSid.empty())
        return;
    if (const auto i4 = m.value("I4"); i4 && usableIPv4(*i4) && *i4 != externalIP) {
        externalIP = *i4;
        if (listenPort != 0) {
            activeIP = *i4;
            activePort = listenPort;
        }
        pendingActiveUntil.reset();
        republishTag();
    }
    if (ct) {
        const bool ownOp = (*ct & (4 | 8 | 16)) != 0;
        if (ownOp != op) {
            op = ownOp;
            if (phase == "connected")
                republishTag();
        }
    }
    if (phase != "connected") {
        phase = "connected";
        loginConfirmed = true;
        message = "Connected; read-only search is available";
        lastReceivedAt = now();
        phaseStartedAt = now();
        // Our first advert went out before the hub asked for a password or named our rights:
        // its hub counts still say "normal user here". Hubs that judge clients by their hub
        // counts must see the corrected ones at once.
        sendAdcInf(false, true);
    }
}

std::string Browser::adcNick(const std::string &sid) const
{
    const auto found = sidNicks.find(sid);
    return found == sidNicks.end() ? std::string() : found->second;
}

std::string Browser::adcSIDFor(const std::string &nickname) const
{
    for (const auto &[sid, name] : sidNicks)
        if (name == nickname)
            return sid;
    return {};
}

void Browser::clearDirectory()
{
    users.clear();
    userChanges.clear();
    departures.clear();
    departedUsers.clear();
    legacyWireNicks.clear();
    sidNicks.clear();
    cidNicks.clear();
    adcEndpoints.clear();
    if (userRevision < kMaxRevision)
        ++userRevision;
    departureFloor = userRevision;
}

}
