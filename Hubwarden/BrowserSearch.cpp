// Own searches and their results (from the hub and from UDP datagrams the application
// forwards), other users' searches kept for the application to answer, and `sr`, which sends
// its answers through the hub.
#include "Hubwarden/Browser.h"

#include "Base32Codec/Base32Codec.h"
#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"
#include "Hubwarden/WireText.h"

#include <sys/random.h>

namespace hubbrowser {

namespace {
// Runs one search of our own at a time, gathers its answers into a bounded list and hands that
// list to replies, whole or in pages. startSearch sends the query in the NMDC or ADC dialect, and
// tickSearch sends a possible second pass and closes the collection. Results from both dialects
// end in admit, which filters, deduplicates and limits them. Other users' searches pass a flood
// check and wait in a queue. An ADC search also leaves its token under the searcher's name, and
// sendResults needs that entry before it will answer.
constexpr std::uint64_t kMaxSearchBytes = 8796093022208ULL; // 2^43
constexpr std::uint64_t kMaxFileSize = 9223372036854775807ULL;
constexpr auto kCollectWindow = std::chrono::seconds(10);
constexpr auto kFloodWindow = std::chrono::seconds(5);
constexpr auto kBlockTime = std::chrono::seconds(120);
constexpr auto kAnswerWindow = std::chrono::seconds(10);
constexpr std::size_t kFloodSearches = 7;
constexpr std::size_t kIncomingKept = 256;
constexpr std::size_t kMaxTokens = 256;
constexpr std::size_t kMaxTerms = 16;
// A plain search repeats its whole list in each reply, so the list itself is held to about one
// page. A paged search can store far more, because a reply carries just one page of it.
constexpr std::size_t kPlainResults = 100;
constexpr std::size_t kPlainBytes = 20000;
constexpr std::size_t kPagedResults = 20000;
constexpr std::size_t kPagedBytes = 16777216;
constexpr std::size_t kPageResults = 100;
constexpr std::size_t kPageBytes = 20000;
constexpr std::size_t kAnswersPer10s = 60;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A negative duration becomes zero; cast directly to unsigned it would turn into an enormous wait.
std::uint64_t wholeMs(Browser::Clock::duration d)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A space would end the field on the search line, so words are joined with `$`, the mark
// acceptSearch splits on.
std::string dollars(std::string text)
{
    for (char &c : text)
        if (c == ' ')
            c = '$';
    return text;
}

// Ten bytes are 80 bits, which is exactly 16 Base32 characters with no padding. If the random read
// fails or comes up short, the generation number is used instead, so generation 12 gives T12.
std::string newSearchToken(std::uint64_t nextGeneration)
{
    unsigned char bytes[10];
    if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes))
        return kestrix::Base32Codec::encode(bytes, sizeof bytes);
    return ("T" + std::to_string(nextGeneration)).substr(0, 16);
}

// Admission of one answer: the filter again, the identifier, duplicates and the limits.
void admit(Browser &b, Result r)
{
    if (!b.searchFilter.accepts(r.path, r.size, r.isDirectory, r.tth, r.freeSlots))
        return;
    // The zero bytes keep neighbouring fields apart, so "ab" and "c" do not give the same key as
    // "a" and "bc". Slot counts are left out: a repeat of a file with other slots is still a
    // duplicate, and the first one stays. The generation makes the same file a new result in a
    // later search.
    std::string key = std::to_string(b.searchGeneration);
    key.push_back('\0');
    key += r.nick;
    key.push_back('\0');
    key += r.path;
    key.push_back('\0');
    key += std::to_string(r.size);
    key.push_back('\0');
    key += r.tth;
    key.push_back('\0');
    key.push_back(r.isDirectory ? 'D' : 'F');
    r.id = digest(key);
    if (b.resultIds.count(r.id))
        return;
    const std::size_t length = r.jsonValue().size();
    const std::size_t maxResults = b.searchPaged ? kPagedResults : kPlainResults;
    const std::size_t maxBytes = b.searchPaged ? kPagedBytes : kPlainBytes;
    // Nothing is latched here. At 19,900 bytes in a plain search, a 150-byte result is refused and
    // marks the list truncated, but a later one of 90 bytes still goes in.
    if (b.results.size() >= maxResults || b.resultBytes + length > maxBytes) {
        b.searchTruncated = true;
        return;
    }
    b.resultBytes += length;
    b.resultIds.insert(r.id);
    b.results.push_back(std::move(r));
}

// Decides whether a search under this key may be kept, and records it. Seven searches within five
// seconds pass; the eighth starts a 120-second block. Both queues are in time order, so expired
// entries can be dropped from the front alone.
bool floodAllows(Browser &b, const std::string &key)
{
    const Browser::Time at = b.now();
    while (!b.recentSearchers.empty() && at - b.recentSearchers.front().second >= kFloodWindow)
        b.recentSearchers.pop_front();
    while (!b.blockedSearchers.empty() && at - b.blockedSearchers.front().second >= kBlockTime)
        b.blockedSearchers.pop_front();
    // A blocked key is refused before it is recorded, so searching on during a block does not
    // lengthen it.
    for (const auto &[blocked, since] : b.blockedSearchers)
        if (blocked == key)
            return false;
    // Recorded before counting, so the count below includes the current search.
    b.recentSearchers.emplace_back(key, at);
    std::size_t count = 0;
    for (const auto &[recent, since] : b.recentSearchers)
        count += recent == key;
    if (count > kFloodSearches) {
        b.blockedSearchers.emplace_back(key, at);
        return false;
    }
    return true;
}

void queueSearch(Browser &b, IncomingSearch search)
{
    b.incomingSearches.push_back(std::move(search));
    // When the application is slow to collect, the oldest searches are the ones lost.
    while (b.incomingSearches.size() > kIncomingKept)
        b.incomingSearches.pop_front();
}

// One line of an `sr` answer, checked before anything is sent.
struct Answer {
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    std::uint64_t total = 0;
    std::string root;
    std::string path;
};

// Turns one tab-separated line into an answer or refuses it. sendResults reads all its lines
// through here before building output, so one bad line stops the whole batch.
Answer readAnswer(const std::string &line)
{
    const auto fields = split(line, '\t');
    require(fields.size() == 5, "Expected size, free, total, root and path");
    Answer a;
    a.size = number(fields[0], kMaxSearchBytes);
    a.free = number(fields[1], 1000);
    a.total = number(fields[2], 1000);
    require(a.total >= 1 && a.total >= a.free, "Free slots cannot exceed total slots");
    require(validTTH(fields[3]), "Invalid result root");
    a.root = fields[3];
    // `$` and `|` are NMDC delimiters and would break the command this path is placed in. The path
    // is also known to be non-empty from here on, which sendResults relies on when it looks at the
    // first character.
    require(!fields[4].empty() && fields[4].size() <= 1024 && cleanUTF8(fields[4])
                && fields[4].find_first_of("$|") == std::string::npos,
            "Invalid result path");
    a.path = fields[4];
    return a;
}
}

// Milliseconds until another search may start, or 0. While a second pass is planned, the wait
// covers the time until it goes out plus a full interval after it. With an interval of 10,000 ms
// and 3,000 elapsed, that is 17,000. If the pass is due but no tick has sent it yet, the answer is
// one full interval.
std::uint32_t Browser::remainingCooldown() const
{
    if (searchGeneration == 0 || !searchFirstSentAt || !searchLastSentAt)
        return 0;
    const std::uint64_t c = searchIntervalMs;
    if (legacyPass == 1) {
        const std::uint64_t e = wholeMs(now() - *searchFirstSentAt);
        return static_cast<std::uint32_t>(e < c ? 2 * c - e : c);
    }
    const std::uint64_t e = wholeMs(now() - *searchLastSentAt);
    return static_cast<std::uint32_t>(e < c ? c - e : 0);
}

// Builds the NMDC line; `hubQuery` must already be in the hub's encoding. The address is our
// endpoint when active and `Hub:` with our nickname when passive, which brings the answers back
// through the hub.
std::string Browser::searchLine(const Filter &filter, const std::string &hubQuery) const
{
    const std::string address =
        activePort != 0 ? activeIP + ":" + std::to_string(activePort) : "Hub:" + wireNick;
    // The two flags read F?T for any size, T?F for at least and T?T for at most. acceptSearch
    // decodes them the same way.
    const char a = filter.sizeMode == "any" ? 'F' : 'T';
    const char b = filter.sizeMode == "atLeast" ? 'F' : 'T';
    return "$Search " + address + " " + a + "?" + b + "?" + std::to_string(filter.sizeBytes) + "?"
        + std::to_string(filter.wireType()) + "?" + dollars(hubQuery) + "|";
}

// Checks, sends, and only then replaces the previous search. A refusal or a failed enqueue
// therefore leaves the old results and generation as they were.
void Browser::startSearch(const std::string &type, const std::string &sizeMode, const std::string &bytesWord,
                          bool onlyFree, const std::string &query, bool paged)
{
    Filter filter;
    filter.type = type;
    filter.sizeMode = sizeMode;
    filter.onlyFree = onlyFree;
    filter.query = normalizeQuery(query);
    filter.sizeBytes = number(bytesWord, kMaxSearchBytes);
    require(phase == "connected", "Hub handshake is not complete");
    const std::uint32_t code = filter.validate();
    // Starting again would clear the list, so a paged search with results not yet delivered blocks
    // a new one.
    const bool pagesLeft = searchPaged && resultsOffset < results.size();
    require(!searchCollecting && !(searchGeneration != 0 && pagesLeft) && remainingCooldown() == 0,
            "Wait for the search window and cooldown");
    // While pending, it is not settled whether the line should carry our endpoint or our nickname.
    require(mode() != "pending", "Wait for the hub to name our address");
    require(searchGeneration < kMaxRevision, "Search generation limit reached");

    std::string token;
    if (adcDialect) {
        // The generation rises only after the send, so the token is made from the number it is
        // about to get.
        token = newSearchToken(searchGeneration + 1);
        AdcMessage m;
        m.command = "SCH";
        m.sender = ownSid;
        // An active searcher broadcasts to everyone. A passive one cannot be connected to, so it
        // addresses only clients that announce TCP4.
        if (activePort != 0) {
            m.type = 'B';
        } else {
            m.type = 'F';
            m.features.push_back("+TCP4");
        }
        m.params.push_back("TO" + token);
        // A root identifies the content by itself, so words, type and extensions are left out. The
        // size limit below still applies to both forms.
        if (code == 9) {
            m.params.push_back("TR" + filter.query);
        } else {
            for (const auto &word : split(filter.query, ' '))
                if (!word.empty())
                    m.params.push_back("AN" + word);
            // TY1 asks for files only; "any" takes folders too, as NMDC type 1 does.
            if (code != 1)
                m.params.push_back(code == 8 ? "TY2" : "TY1");
            for (const auto &extension : split(Filter::extensions(filter.type), ' '))
                if (!extension.empty())
                    m.params.push_back("EX" + extension);
        }
        if (filter.sizeMode == "atLeast")
            m.params.push_back("GE" + std::to_string(filter.sizeBytes));
        else if (filter.sizeMode == "atMost")
            m.params.push_back("LE" + std::to_string(filter.sizeBytes));
        // An empty wire text means the message could not be formed, and it must not reach the
        // queue as a bare line feed.
        const std::string line = m.wire();
        require(!line.empty(), "Invalid search text");
        enqueue(line + "\n");
    } else {
        enqueue(searchLine(filter, code == 9 ? "TTH:" + filter.query : encode(filter.query)));
    }

    // A second pass in the old Cyrillic code page for clients that still send it on a UTF-8 hub.
    legacyPass = 0;
    legacyQuery.clear();
    if (!adcDialect && encoding == "utf8" && code != 9 && legacyTextSeen) {
        bool wide = false;
        // Plain ASCII has the same bytes in both encodings, so a second pass would merely repeat
        // the first. One byte of 0x80 or above is enough to make it worthwhile.
        for (char c : filter.query)
            wide = wide || static_cast<unsigned char>(c) >= 0x80;
        if (wide) {
            std::string cp = kestrix::WireText::convert(filter.query, "UTF-8", "CP1251");
            // Converting back must give the same query. If a character has no place in the code
            // page, no second pass is planned.
            if (!cp.empty() && kestrix::WireText::convert(cp, "CP1251", "UTF-8") == filter.query) {
                legacyQuery = std::move(cp);
                // This only plans the pass; tickSearch sends it after the interval.
                legacyPass = 1;
            }
        }
    }

    // One reading of the clock serves both send times, so the cooldown and the collection window
    // start from the same moment.
    const Time at = now();
    searchFilter = std::move(filter);
    ++searchGeneration;
    searchToken = std::move(token);
    results.clear();
    resultIds.clear();
    resultBytes = 0;
    searchPaged = paged;
    resultsOffset = 0;
    searchTruncated = false;
    searchStrays = 0;
    searchCollecting = true;
    searchComplete = false;
    searchFirstSentAt = at;
    searchLastSentAt = at;
    message = "Collecting search results";
}

// Moves a collecting search along. With an interval of 3 s and a second pass planned, the pass
// goes out at 3 s and collection ends at 13 s. Without a second pass it ends 10 s after the first
// send.
void Browser::tickSearch(Time at)
{
    if (!searchCollecting)
        return;
    if (legacyPass == 1) {
        if (at - *searchFirstSentAt < std::chrono::milliseconds(searchIntervalMs))
            return;
        // Cleared before the attempt, so a refused line is not retried on each tick. The last send
        // time then stays at the first pass, and the next tick judges the window from there.
        legacyPass = 0;
        if (phase == "connected" && mode() != "pending") {
            try {
                enqueue(searchLine(searchFilter, legacyQuery));
                // Marked as sent only once the queue has taken the line; the new send time
                // restarts both the window and the cooldown.
                legacyPass = 2;
                searchLastSentAt = at;
            } catch (const Invalid &) {
            }
        }
        return;
    }
    if (at - *searchLastSentAt >= kCollectWindow) {
        searchCollecting = false;
        message = "Search collection finished";
    }
}

// Ends what depended on the connection but keeps the results, so they can still be read. With the
// token empty, a late ADC answer counts as a stray. The searchers' tokens go too, so their old
// searches can no longer be answered.
void Browser::resetSearchConnection()
{
    searchCollecting = false;
    if (legacyPass == 1)
        legacyPass = 0;
    searchToken.clear();
    searchStrays = 0;
    searchTokens.clear();
}

// Reads one NMDC result from the right end inward, because the path may itself hold spaces and
// brackets. The layout is `$SR nick path<05>size free/total<05>TTH:root (hub:port)`, where <05> is
// the byte 0x05. The line must start with the four characters of `$SR `, since the nickname is
// taken from offset 4.
void Browser::acceptResult(std::string_view input)
{
    if (input.size() > 8192) {
        searchTruncated = true;
        return;
    }
    std::string_view line = input;
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos)
        return;
    const std::string_view after = line.substr(close + 1);
    // A result relayed by the hub may end with our nickname as its target, and one by UDP ends at
    // the bracket. Anything else after it is meant for another user or is malformed.
    if (!after.empty() && after != "\x05" + wireNick)
        return;
    line = line.substr(0, close + 1);
    const std::size_t open = line.rfind(" (");
    if (open == std::string_view::npos)
        return;
    // The line now ends in `)`, so the three characters taken off are the space, the opening
    // bracket and the closing one.
    const std::string_view hubAddress = line.substr(open + 2, line.size() - open - 3);
    const std::string portText = ":" + std::to_string(port);
    // The hub named in the result must be this one, by address or by host name, which keeps out
    // answers to a search on another hub.
    if (hubAddress != ip + portText && hubAddress != host + portText)
        return;
    line = line.substr(0, open);
    const std::size_t lastMark = line.rfind('\x05');
    if (lastMark == std::string_view::npos)
        return;
    const std::string_view tail = line.substr(lastMark + 1);
    line = line.substr(0, lastMark);
    // The first space after the nickname and the last one before the slots enclose the path. If
    // they are the same space, there is no path between them.
    const std::size_t a = line.find(' ', 4);
    const std::size_t b = line.rfind(' ');
    if (a == std::string_view::npos || b == std::string_view::npos || a >= b)
        return;

    Result r;
    const std::string_view rawNick = line.substr(4, a - 4);
    std::tie(r.nick, r.nickLegacy) = decodePeer(rawNick, false);
    if (r.nick.empty() || r.nick.size() > 128 || nicknameWhitespace(r.nick))
        return;
    const auto slotsText = split(line.substr(b + 1), '/');
    if (slotsText.size() != 2)
        return;
    const std::uint64_t freeSlots = number(slotsText[0], 1000000);
    const std::uint64_t totalSlots = number(slotsText[1], 1000000);
    if (freeSlots > totalSlots)
        return;
    r.freeSlots = static_cast<std::uint32_t>(freeSlots);
    r.totalSlots = static_cast<std::uint32_t>(totalSlots);
    const std::string_view middle = line.substr(a + 1, b - a - 1);
    const std::size_t mark = middle.find('\x05');
    // The last 0x05 has been cut off already, so one still present separates a file's path from
    // its size. A folder has none.
    r.isDirectory = mark == std::string_view::npos;
    const std::string_view rawPath = r.isDirectory ? middle : middle.substr(0, mark);
    std::tie(r.path, r.pathLegacy) = decodePeer(rawPath, false);
    if (r.path.empty() || r.path.size() > 1024) {
        searchTruncated = true;
        return;
    }
    if (!r.isDirectory)
        r.size = number(middle.substr(mark + 1), kMaxFileSize);
    // A tail without this prefix is accepted, and the result simply carries no root.
    if (startsWith(tail, "TTH:")) {
        if (!validTTH(tail.substr(4)))
            return;
        r.tth = std::string(tail.substr(4));
    }
    // admit returns nothing, so the change in list size shows whether the result was kept. The
    // nickname and its flag are copied first because the result is moved away, while `rawNick`
    // still views the input.
    const std::size_t before = results.size();
    const std::string nickname = r.nick;
    const bool legacy = r.nickLegacy;
    admit(*this, std::move(r));
    if (results.size() != before)
        rememberWire(nickname, rawNick, legacy);
}

// Checks one ADC result and passes it to admit. An answer with the wrong token, an unusable
// nickname or a malformed field counts as a stray. One with a missing, overlong or empty path
// marks the list truncated instead.
void Browser::acceptAdcResult(const AdcMessage &m, const std::string &nickname)
{
    if (searchGeneration == 0)
        return;
    const auto to = m.value("TO");
    // The empty test matters after a reconnect: without it, an empty `TO` would match the cleared
    // token.
    if (!to || searchToken.empty() || *to != searchToken) {
        ++searchStrays;
        return;
    }
    if (nickname.empty() || nickname.size() > 128 || nicknameWhitespace(nickname) || !cleanUTF8(nickname)) {
        ++searchStrays;
        return;
    }
    const auto fn = m.value("FN");
    if (!fn || fn->empty() || fn->size() > 1024) {
        searchTruncated = true;
        return;
    }
    Result r;
    r.nick = nickname;
    r.path = *fn;
    // Paths are kept in the NMDC form, so `/Music/a.flac` becomes `Music\a.flac` and both dialects
    // look alike to the filter and to the application.
    for (char &c : r.path)
        if (c == '/')
            c = '\\';
    if (!r.path.empty() && r.path.front() == '\\')
        r.path.erase(0, 1);
    // A folder answer ends its name with "/" and may still carry a size and a dummy root:
    // a folder is reported without either.
    const bool folder = fn->back() == '/';
    try {
        if (const auto si = m.value("SI"); si && !folder) {
            r.size = number(*si, kMaxSearchBytes);
        } else {
            r.isDirectory = true;
            // `/Music/` has become `Music\` and now loses its last character. The length test
            // keeps a lone backslash from turning into an empty path.
            if (r.path.size() >= 2 && r.path.back() == '\\')
                r.path.pop_back();
        }
        if (const auto sl = m.value("SL")) {
            const auto count = static_cast<std::uint32_t>(number(*sl, 1000000));
            // `SL` gives just the free slots, so the same number stands in for the total.
            r.freeSlots = count;
            r.totalSlots = count;
        }
    } catch (const Invalid &) {
        ++searchStrays;
        return;
    }
    if (const auto tr = m.value("TR"); tr && !folder) {
        if (!validTTH(*tr)) {
            ++searchStrays;
            return;
        }
        r.tth = *tr;
    }
    // An unescaped FN may hold a line feed or other controls, which no path may show.
    if (r.path.empty()) {
        searchTruncated = true;
        return;
    }
    if (!cleanUTF8(r.path)) {
        ++searchStrays;
        return;
    }
    admit(*this, std::move(r));
}

// Reads another user's NMDC search and queues it if we could answer. Characters from offset 8 are
// used, so the caller must pass a line that starts with `$Search `. The flood check comes last, so
// a line dropped earlier is not counted against its sender.
void Browser::acceptSearch(std::string_view line)
{
    if (slots == 0 || line.size() > 4096)
        return;
    const std::string_view rest = line.substr(8);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0)
        return;
    const std::string searcher(rest.substr(0, blank));
    if (searcher.find("://") != std::string::npos)
        return;
    IncomingSearch s;
    if (startsWith(searcher, "Hub:")) {
        // A passive searcher cannot accept a connection, so it is of use only when we can.
        if (activePort == 0)
            return;
        const std::string_view wire = std::string_view(searcher).substr(4);
        if (wire == wireNick)
            return;
        s.passive = true;
        s.nick = peerName(wire, s.legacy);
        if (s.nick.empty())
            return;
    } else {
        const std::size_t colon = searcher.find(':');
        s.ip = searcher.substr(0, colon);
        if (!usableIPv4(s.ip))
            return;
        // Port 412 applies when the address has no colon. An explicit port of 0 is refused below.
        std::uint64_t udp = 412;
        if (colon != std::string::npos)
            udp = number(std::string_view(searcher).substr(colon + 1), 65535);
        if (udp == 0)
            return;
        s.port = static_cast<std::uint16_t>(udp);
        // The hub may send our own active search back to us; it is recognised by our endpoint.
        if (activePort != 0 && searcher == activeIP + ":" + std::to_string(activePort))
            return;
    }
    const std::string_view criteria = rest.substr(blank + 1);
    // The shortest head, `F?T?0?1?`, is eight characters, so the fixed positions tested here
    // exist.
    if (criteria.size() < 8 || criteria[1] != '?' || criteria[3] != '?' || (criteria[0] != 'T' && criteria[0] != 'F')
        || (criteria[2] != 'T' && criteria[2] != 'F'))
        return;
    // `T?F?1048576?1?abc` asks for files of at least 1 MiB. When the first flag is F, the second
    // is ignored.
    s.sizeMode = criteria[0] == 'F' ? "any" : criteria[2] == 'F' ? "atLeast" : "atMost";
    const std::size_t sizeEnd = criteria.find('?', 4);
    if (sizeEnd == std::string_view::npos)
        return;
    const std::size_t typeEnd = criteria.find('?', sizeEnd + 1);
    if (typeEnd == std::string_view::npos)
        return;
    s.size = number(criteria.substr(4, sizeEnd - 4), kMaxSearchBytes);
    const std::uint64_t type = number(criteria.substr(sizeEnd + 1, typeEnd - sizeEnd - 1), 10);
    if (type < 1)
        return;
    s.type = static_cast<std::uint32_t>(type);
    const std::string_view pattern = criteria.substr(typeEnd + 1);
    if (type == 9) {
        if (!startsWith(pattern, "TTH:") || !validTTH(pattern.substr(4)))
            return;
        s.tth = std::string(pattern.substr(4));
    } else {
        if (pattern.empty() || pattern.size() > 512)
            return;
        const auto decoded = decodePeer(unescape(pattern), false);
        // The nickname may already have set this flag, so the pattern can add to it but not clear
        // it.
        s.legacy = s.legacy || decoded.second;
        const std::string lower = kestrix::WireText::toLower(decoded.first);
        for (auto &term : split(lower, '$')) {
            // A CP1251 text grows when read; a word past 512 bytes is one the application drops.
            if (term.empty() || term.size() > 512)
                continue;
            // Further words are dropped and the search goes on with the first sixteen, so it may
            // match more than was asked.
            if (s.terms.size() == kMaxTerms)
                break;
            s.terms.push_back(std::move(term));
        }
        if (s.terms.empty())
            return;
    }
    if (floodAllows(*this, searcher))
        queueSearch(*this, std::move(s));
}

// The ADC counterpart of acceptSearch. It also keeps the searcher's token for sendResults. The
// sender's SID is the flood key here, in place of an address.
void Browser::acceptAdcSearch(const AdcMessage &m)
{
    if (slots == 0 || m.sender.empty() || m.sender == ownSid)
        return;
    if (m.type == 'F') {
        // Unlike mode(), this counts a pending listener as reachable, so a search for TCP4 clients
        // is kept while our address is still being confirmed.
        const bool listening = activePort != 0 || (listenPort != 0 && pendingActiveUntil && now() < *pendingActiveUntil);
        for (const auto &feature : m.features) {
            if (feature.size() != 5)
                return;
            const std::string name = feature.substr(1);
            const bool supported = (name == "ADC0" && tlsCapable) || ((name == "TCP4" || name == "UDP4") && listening);
            // Each feature must agree with its sign: `+TCP4` needs us listening and `-TCP4` needs
            // us not to be. One mismatch means the search is not meant for us.
            if ((feature[0] == '+') != supported)
                return;
        }
    }
    const std::string name = adcNick(m.sender);
    // Only a searcher the application can answer by name is kept.
    if (!validNickname(name, 128))
        return;
    IncomingSearch s;
    s.passive = true;
    s.nick = name;
    // Judged as a peer request judges a user, and only once its INF said so: TCP4 among its
    // connections and an address to dial when it invites us.
    if (const auto user = users.find(name); user != users.end() && !user->second.passive) {
        const auto endpoint = adcEndpoints.find(m.sender);
        s.reachable = endpoint != adcEndpoints.end() && endpoint->second.modeKnown && !endpoint->second.ip.empty();
    }
    std::string token;
    for (const auto &p : m.params) {
        if (p.size() < 2)
            continue;
        const std::string_view key = std::string_view(p).substr(0, 2);
        const std::string_view value = std::string_view(p).substr(2);
        if (key == "TO") {
            if (value.empty() || value.size() > 64)
                return;
            token = std::string(value);
        } else if (key == "TR") {
            if (!validTTH(value))
                return;
            s.tth = std::string(value);
            s.type = 9;
        } else if (key == "AN") {
            // An unusable word is skipped without dropping the search, whereas a bad token or root
            // ends it.
            if (value.empty() || value.size() > 256 || s.terms.size() >= kMaxTerms)
                continue;
            std::string lower = kestrix::WireText::toLower(value);
            if (!lower.empty())
                s.terms.push_back(std::move(lower));
        } else if (key == "GE" || key == "LE") {
            // One size limit is held, so when both keys are present the later one wins.
            s.size = number(value, kMaxSearchBytes);
            s.sizeMode = key == "GE" ? "atLeast" : "atMost";
        } else if (key == "TY" && value == "2" && s.type != 9) {
            s.type = 8;
        }
    }
    // A search by root is answered by root; its words would only make it unreadable.
    if (!s.tth.empty())
        s.terms.clear();
    // The token is optional: ncdc, for one, searches without it and reads results without it.
    if (s.tth.empty() && s.terms.empty())
        return;
    if (!floodAllows(*this, m.sender))
        return;
    queueSearch(*this, std::move(s));
    // A full table is emptied when a new name arrives. Searchers lost that way cannot be answered
    // until they search again; a known name just replaces its own token.
    if (searchTokens.size() >= kMaxTokens && searchTokens.count(name) == 0)
        searchTokens.clear();
    // An empty token is stored as well, because sendResults tells a search without a token from no
    // search at all by whether the entry exists.
    searchTokens[name] = token;
}

// Sends up to five answers to one searcher as a single queue entry. All checks come before the
// send, and answers that cannot be written in the wire encoding are left out without an error.
void Browser::sendResults(const std::string &nickname, const std::string &resultsText, bool legacy)
{
    require(phase == "connected", "Hub handshake is not complete");
    // An NMDC passive searcher needs us to be active. In ADC this is not demanded here.
    require(slots != 0 && (adcDialect || activePort != 0), "Only an active, sharing session answers passive searches");
    require(validNickname(nickname, 128) && nickname != nick, "Invalid searcher nickname");
    const auto lines = split(resultsText, '\n');
    require(!lines.empty() && lines.size() <= 5, "Between one and five results are allowed");
    const Time at = now();
    while (!resultSendTimes.empty() && at - resultSendTimes.front() >= kAnswerWindow)
        resultSendTimes.pop_front();
    // The batch is admitted or refused as a whole: with 58 answers sent in the last ten seconds,
    // two more pass but three do not.
    require(resultSendTimes.size() + lines.size() <= kAnswersPer10s, "Too many search results in a short time");

    std::string sid;
    std::string token;
    std::string target;
    if (adcDialect) {
        sid = adcSIDFor(nickname);
        require(!sid.empty() && sid != ownSid, "No such user on this hub");
        const auto found = searchTokens.find(nickname);
        require(found != searchTokens.end(), "That user has not searched here");
        token = found->second;
    } else {
        // A full user list may be missing someone who is present, so an unknown name is let
        // through then.
        require(users.count(nickname) != 0 || users.size() >= kMaxUsers, "No such user on this hub");
        const auto remembered = legacyWireNicks.find(nickname);
        // The hub must get the nickname in the bytes its owner used, so a remembered wire form is
        // preferred to encoding it again.
        target = remembered != legacyWireNicks.end() ? remembered->second : encode(nickname);
    }
    std::vector<Answer> answers;
    for (const auto &line : lines)
        answers.push_back(readAnswer(line));

    std::string out;
    std::size_t sent = 0;
    for (const auto &a : answers) {
        if (adcDialect) {
            // The reverse of the change made in acceptAdcResult: `Music\a.flac` goes out as
            // `/Music/a.flac`.
            std::string path = a.path;
            for (char &c : path)
                if (c == '\\')
                    c = '/';
            if (path.front() != '/')
                path.insert(path.begin(), '/');
            AdcMessage res;
            res.type = 'D';
            res.command = "RES";
            res.sender = ownSid;
            res.recipient = sid;
            res.params = {"FN" + path, "SI" + std::to_string(a.size), "SL" + std::to_string(a.free), "TR" + a.root};
            if (!token.empty())
                res.params.push_back("TO" + token);
            const std::string line = res.wire();
            if (line.empty())
                continue;
            out += line + "\n";
        } else {
            std::string path;
            if (legacy && encoding == "utf8") {
                path = kestrix::WireText::convert(a.path, "UTF-8", "CP1251");
                // A path that does not survive the round trip would name a file we do not have, so
                // that answer is skipped.
                if (path.empty() || kestrix::WireText::convert(path, "CP1251", "UTF-8") != a.path)
                    continue;
            } else {
                try {
                    path = encode(a.path);
                } catch (const Invalid &) {
                    continue;
                }
            }
            // The field order is the one acceptResult reads. The last field names the searcher, so
            // the hub knows whom to pass it to.
            out += "$SR " + wireNick + " " + path + '\x05' + std::to_string(a.size) + " " + std::to_string(a.free) + "/"
                + std::to_string(a.total) + '\x05' + "TTH:" + a.root + " (" + ip + ":" + std::to_string(port) + ")"
                + '\x05' + target + "|";
        }
        ++sent;
    }
    if (out.empty())
        return;
    enqueue(out);
    // Only the answers written are charged to the limit, so skipped ones use up none of it.
    for (std::size_t i = 0; i < sent; ++i)
        resultSendTimes.push_back(at);
}

// Splits a UDP payload into at most eight results and sends each to the parser for the dialect in
// use.
void Browser::datagram(const std::string &payload)
{
    // Results are only taken while a search of this session exists, in active mode.
    if (phase != "connected" || searchGeneration == 0 || activePort == 0 || payload.empty())
        return;
    if (adcDialect) {
        const auto lines = split(payload, '\n');
        for (std::size_t i = 0; i < lines.size() && i < 8; ++i) {
            // A payload that ends in a line feed yields one last empty piece, which is no result.
            if (lines[i].empty() && i + 1 == lines.size())
                break;
            std::string error;
            auto parsed = AdcMessage::parse(lines[i], error);
            if (!parsed || parsed->command != "RES" || parsed->params.empty())
                continue;
            // The first field of a UDP result is the sender's CID; the named fields follow it.
            const std::string cid = parsed->params.front();
            parsed->params.erase(parsed->params.begin());
            std::string nickname;
            // A CID is 192 bits, or 39 Base32 characters. An unknown one leaves the nickname
            // empty, and acceptAdcResult then counts the result as a stray.
            if (cid.size() == 39)
                if (const auto found = cidNicks.find(cid); found != cidNicks.end())
                    nickname = found->second;
            acceptAdcResult(*parsed, nickname);
        }
        return;
    }
    const auto pieces = split(payload, '|');
    for (std::size_t i = 0; i < pieces.size() && i < 8; ++i) {
        if (!startsWith(pieces[i], "$SR "))
            continue;
        try {
            // A malformed result is dropped by itself, and the pieces after it are still read.
            acceptResult(pieces[i]);
        } catch (const Invalid &) {
        }
    }
}

// Writes the search object and notes how many results it took, without moving the offset.
// afterReplySearch does that once the reply has passed its size check.
void Browser::appendSearchPart(std::string &out)
{
    pageTaken = 0;
    std::string list = "[";
    std::size_t first = 0;
    if (searchPaged) {
        first = std::min(resultsOffset, results.size());
        std::size_t total = 0;
        for (std::size_t i = first; i < results.size() && pageTaken < kPageResults; ++i) {
            const std::string item = results[i].jsonValue();
            // The result that would bring the page to 20,000 bytes is left for the next page.
            // Commas are not counted.
            if (total + item.size() >= kPageBytes)
                break;
            if (pageTaken)
                list.push_back(',');
            list += item;
            total += item.size();
            ++pageTaken;
        }
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (i)
                list.push_back(',');
            list += results[i].jsonValue();
        }
    }
    list.push_back(']');
    // With 250 stored results and no byte limit met, pages start at 0, 100 and 200, and the third
    // is complete because 200 + 50 reaches the end. While collecting, the answer stays "searching"
    // even if the list is exhausted, since more may arrive.
    const bool complete =
        !searchCollecting && (searchComplete || !searchPaged || first + pageTaken == results.size());
    pageComplete = complete;

    out += "{\"generation\":" + std::to_string(searchGeneration) + ",\"query\":";
    appendJson(out, searchFilter.query);
    out += ",\"type\":";
    appendJson(out, searchFilter.type);
    out += ",\"sizeMode\":";
    appendJson(out, searchFilter.sizeMode);
    out += ",\"sizeBytes\":" + std::to_string(searchFilter.sizeBytes);
    out += searchFilter.onlyFree ? ",\"onlyFree\":true" : ",\"onlyFree\":false";
    out += complete ? ",\"phase\":\"complete\"" : ",\"phase\":\"searching\"";
    out += ",\"remainingCooldownMs\":" + std::to_string(remainingCooldown());
    // The second pass is reported only while results are being collected: the application
    // takes "legacyPass" with a searching phase alone.
    if (searchCollecting && legacyPass == 1)
        out += ",\"legacyPass\":\"planned\"";
    else if (searchCollecting && legacyPass == 2)
        out += ",\"legacyPass\":\"sent\"";
    out += ",\"results\":" + list;
    if (searchPaged)
        out += ",\"resultOffset\":" + std::to_string(first) + ",\"resultCount\":" + std::to_string(results.size());
    out += searchTruncated ? ",\"truncated\":true" : ",\"truncated\":false";
    if (searchStrays != 0)
        out += ",\"strays\":" + std::to_string(searchStrays);
    out += "}";
}

// Commits the page just sent, so the next reply starts after it. It must follow appendSearchPart
// in the same reply, whose counts it uses. A plain search has no offset to move and sends its full
// list again.
void Browser::afterReplySearch()
{
    if (searchGeneration == 0)
        return;
    if (searchPaged)
        resultsOffset = std::min(results.size(), resultsOffset + pageTaken);
    // Once a page has been reported complete, later replies for this search stay complete.
    searchComplete = pageComplete;
    pageTaken = 0;
}

}
