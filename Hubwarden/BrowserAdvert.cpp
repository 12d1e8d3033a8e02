// The client's own advert ($MyINFO on NMDC, BINF on ADC) and the commands that change what it
// says. Changes that decide whether others can reach us go out at once; the rest wait for
// their interval so a busy application cannot flood the hub.
#include "Hubwarden/Browser.h"

#include "Base32Codec/Base32Codec.h"
#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

namespace hubbrowser {

namespace {
// Goes into the NMDC line twice, as the description and inside the tag, and into the ADC field AP.
constexpr const char *kClient = "KestrixDC++";
constexpr const char *kVersion = "0.25";
}

// An activePort alone gives 'A'. A listening port without one counts as 'A' only until
// pendingActiveUntil, so the letter can fall back to 'P' by time alone, with no setter called.
char Browser::modeLetter() const
{
    if (activePort != 0)
        return 'A';
    if (listenPort != 0 && pendingActiveUntil && now() < *pendingActiveUntil)
        return 'A';
    return 'P';
}

// Condenses what must not go stale into three characters, such as "AS-" for active, TLS capable
// and no slots. republishTag() skips the intervals when this differs from lastPromise.
std::string Browser::promise() const
{
    std::string out(1, modeLetter());
    out.push_back(tlsCapable ? 'S' : '-');
    out.push_back(slots != 0 ? 'U' : '-');
    return out;
}

std::string Browser::myInfoTag() const
{
    // This hub is added to exactly one of the three counts, op taking precedence over registered.
    // With 2/0/0 stored and a registered login the tag says H:2/1/0.
    const std::uint64_t normal = hubsNormal + (!op && !registered ? 1 : 0);
    const std::uint64_t reg = hubsRegistered + (!op && registered ? 1 : 0);
    const std::uint64_t ops = hubsOp + (op ? 1 : 0);
    std::string out = "$MyINFO $ALL " + wireNick + " " + kClient;
    if (slots == 0)
        out += " read-only";
    out += std::string("<") + kClient + " V:" + kVersion + ",M:" + modeLetter() + ",H:" + std::to_string(normal) + "/"
        + std::to_string(reg) + "/" + std::to_string(ops);
    return out;
}

std::string Browser::myInfoSlots() const
{
    return ",S:" + std::to_string(slots);
}

// The leading '>' closes the tag that myInfoTag() opened and myInfoSlots() continued, so these
// parts work only in the order myInfo() joins them.
std::string Browser::myInfoConnection() const
{
    std::string out = ">$ $";
    out += uploadLimit != 0 ? std::to_string(uploadLimit) + " KiB/s" : std::string("1");
    out.push_back(tlsCapable ? '\x11' : '\x01');
    out += "$$";
    return out;
}

std::string Browser::myInfoShare() const
{
    return std::to_string(shareBytes) + "$|";
}

// With nick ann, active, no TLS, no limit, 3 slots, 1024 bytes and no other hubs, this gives
// "$MyINFO $ALL ann KestrixDC++<KestrixDC++ V:0.25,M:A,H:1/0/0,S:3>$ $1", the flag byte, then
// "$$1024$|".
std::string Browser::myInfo() const
{
    return myInfoTag() + myInfoSlots() + myInfoConnection() + myInfoShare();
}

void Browser::noteInfoSent(const std::string &tagKey, const std::string &shareKey)
{
    lastTagConnection = tagKey;
    lastSlotsShare = shareKey;
    lastPromise = promise();
    // One timestamp serves both intervals, so sending for a share change also restarts the wait
    // for tag changes.
    lastAdvertAt = now();
    republishPending = false;
}

// Builds the complete current state, which sendAdcInf() compares with lastAdcFields. An empty
// value means the field is absent: a full INF omits it, while an update sends the bare name to
// clear one that was set earlier.
std::vector<std::pair<std::string, std::string>> Browser::adcInfFields() const
{
    const std::uint64_t normal = hubsNormal + (!op && !registered ? 1 : 0);
    const std::uint64_t reg = hubsRegistered + (!op && registered ? 1 : 0);
    const std::uint64_t ops = hubsOp + (op ? 1 : 0);
    std::string u4;
    if (activePort != 0)
        u4 = std::to_string(activePort);
    else if (listenPort != 0 && pendingActiveUntil && now() < *pendingActiveUntil)
        u4 = std::to_string(listenPort);
    std::string su;
    if (tlsCapable)
        su = "ADC0";
    // TLS while passive gives "ADC0", active without TLS "TCP4,UDP4", and both "ADC0,TCP4,UDP4".
    if (modeLetter() == 'A')
        su += su.empty() ? "TCP4,UDP4" : ",TCP4,UDP4";
    return {
        {"ID", ownCID},
        {"NI", nick},
        {"AP", kClient},
        {"VE", kVersion},
        {"SS", std::to_string(slots != 0 ? shareBytes : 0)},
        {"SF", std::to_string(slots != 0 ? shareFiles : 0)},
        {"SL", std::to_string(slots)},
        {"HN", std::to_string(normal)},
        {"HR", std::to_string(reg)},
        {"HO", std::to_string(ops)},
        {"US", uploadLimit != 0 ? std::to_string(uploadLimit * 1024) : std::string()},
        {"I4", "0.0.0.0"},
        {"U4", u4},
        {"SU", su},
        {"KP", tlsCapable ? tlsKeyprint : std::string()},
    };
}

std::string Browser::adcInf(bool full) const
{
    AdcMessage inf;
    inf.type = 'B';
    inf.command = "INF";
    inf.sender = ownSid;
    const auto fields = adcInfFields();
    if (full) {
        for (const auto &[name, value] : fields) {
            if (value.empty())
                continue;
            inf.params.push_back(name + value);
            // The PID goes out only in the full INF. It is kept out of adcInfFields(), so neither
            // lastAdcFields nor an update carries it.
            if (name == "ID")
                inf.params.push_back("PD" + kestrix::Base32Codec::encode(ownPID));
        }
    } else {
        for (const auto &[name, value] : fields) {
            std::string previous;
            for (const auto &[lastName, lastValue] : lastAdcFields)
                if (lastName == name)
                    previous = lastValue;
            if (previous != value)
                inf.params.push_back(name + value);
        }
        if (inf.params.empty())
            return {};
    }
    std::string line = inf.wire();
    // Comes after wire(), since the line is built from these params; in a full INF one of them
    // holds the PID.
    for (auto &p : inf.params)
        wipe(p);
    return line;
}

void Browser::sendAdcInf(bool full, bool immediate)
{
    if (full) {
        const std::string line = adcInf(true);
        if (line.empty()) {
            fail("This client could not describe itself to the hub", "protocol");
            return;
        }
        lastAdcFields = adcInfFields();
        lastAdvertAt = now();
        republishPending = false;
        lastAdvert = line;
        enqueue(line + "\n");
        return;
    }
    // Sorts the differences into share fields and tag fields, because each group has its own
    // interval.
    const auto fields = adcInfFields();
    bool share = false;
    bool tag = false;
    bool urgent = false;
    for (const auto &[name, value] : fields) {
        std::string previous;
        for (const auto &[lastName, lastValue] : lastAdcFields)
            if (lastName == name)
                previous = lastValue;
        if (previous == value)
            continue;
        if (name == "SS" || name == "SF" || name == "SL")
            share = true;
        else
            tag = true;
        // Slots matter at once only when they cross zero: 0 to 3 is urgent, 3 to 5 waits for the
        // share interval.
        if (name == "U4" || name == "SU" || name == "KP" || (name == "SL" && (previous == "0") != (value == "0")))
            urgent = true;
    }
    if (!share && !tag) {
        republishPending = false;
        return;
    }
    // With no advert sent yet, the maximum duration makes both intervals count as elapsed.
    const auto elapsed = lastAdvertAt ? now() - *lastAdvertAt : Clock::duration::max();
    const auto tagWait = std::chrono::milliseconds(tagIntervalMs);
    const auto shareWait = std::chrono::milliseconds(shareIntervalMs);
    if (!urgent && !immediate) {
        // When both groups changed, the shorter interval decides. With 120 s and 900 s, three
        // minutes after the last advert a lone slot change still waits, but a hub count change
        // goes out and takes the slot change along.
        const bool wait = (share && !tag && elapsed < shareWait) || (tag && !share && elapsed < tagWait)
            || (tag && share && elapsed < tagWait && elapsed < shareWait);
        if (wait) {
            republishPending = true;
            return;
        }
    }
    // Must be built before lastAdcFields is replaced, since the update is the difference from it.
    const std::string line = adcInf(false);
    lastAdcFields = fields;
    lastAdvertAt = now();
    republishPending = false;
    if (!line.empty()) {
        lastAdvert = line;
        enqueue(line + "\n");
    }
}

// The setters store their value first and then call this, so before login is complete a change is
// merely kept for the advert to come.
void Browser::republishTag()
{
    if (phase != "connected" || !loginConfirmed)
        return;
    if (adcDialect) {
        sendAdcInf(false);
        return;
    }
    // The keys group the parts by interval, not by their order in the line. The separator keeps
    // adjoining parts from running together.
    const std::string tagKey = myInfoTag() + '\x1f' + myInfoConnection();
    const std::string shareKey = myInfoSlots() + '\x1f' + myInfoShare();
    // A value changed and changed back before its interval ran out owes the hub nothing.
    if (tagKey == lastTagConnection && shareKey == lastSlotsShare) {
        republishPending = false;
        return;
    }
    const auto elapsed = lastAdvertAt ? now() - *lastAdvertAt : Clock::duration::max();
    bool send = promise() != lastPromise;
    if (!send) {
        if (tagKey != lastTagConnection && elapsed >= std::chrono::milliseconds(tagIntervalMs))
            send = true;
        else if (shareKey != lastSlotsShare && elapsed >= std::chrono::milliseconds(shareIntervalMs))
            send = true;
    }
    if (!send) {
        republishPending = true;
        return;
    }
    // Records both keys even if only one was due, because $MyINFO always carries the whole state.
    noteInfoSent(tagKey, shareKey);
    lastAdvert = myInfo();
    enqueue(lastAdvert);
}

void Browser::setActive(const std::string &address, std::uint64_t portNumber)
{
    require(usableIPv4(address), "Active endpoint must be one canonical IPv4 address");
    // Checked at full width before the cast, which would turn 65537 into port 1.
    require(portNumber >= 1 && portNumber <= 65535, "Active endpoint port is out of range");
    listenPort = static_cast<std::uint16_t>(portNumber);
    activeIP = address;
    activePort = static_cast<std::uint16_t>(portNumber);
    pendingActiveUntil.reset();
    republishTag();
}

void Browser::setListen(std::uint16_t portNumber)
{
    if (portNumber == listenPort)
        return;
    listenPort = portNumber;
    // A known external address makes the new port active at once. Without one activePort is
    // cleared, yet a pending window stays open unless the port is 0, so modeLetter() may still say
    // 'A'.
    if (portNumber != 0 && !externalIP.empty()) {
        activeIP = externalIP;
        activePort = portNumber;
    } else {
        activeIP.clear();
        activePort = 0;
        if (portNumber == 0)
            pendingActiveUntil.reset();
    }
    republishTag();
}

void Browser::setPassive()
{
    // The setters here never leave activePort set without listenPort, so a zero listenPort already
    // means passive.
    if (listenPort == 0)
        return;
    listenPort = 0;
    activeIP.clear();
    activePort = 0;
    pendingActiveUntil.reset();
    republishTag();
}

void Browser::setTls(bool capable, bool required, const std::string &keyprint)
{
    if (capable == tlsCapable && required == tlsRequired && keyprint == tlsKeyprint)
        return;
    tlsCapable = capable;
    tlsRequired = required;
    tlsKeyprint = keyprint;
    // The keyprint appears only in the ADC advert and `required` in neither, so on NMDC only a
    // change of `capable` alters the line.
    republishTag();
}

void Browser::setShare(std::uint32_t slotCount, std::uint64_t bytes, std::uint64_t files)
{
    // Accepts 0 slots with 0 bytes, or 3 with 1024, but not 3 with 0.
    require((slotCount == 0) == (bytes == 0), "Share must be slots and bytes together, or neither");
    if (slotCount == slots && bytes == shareBytes && files == shareFiles)
        return;
    slots = slotCount;
    shareBytes = bytes;
    shareFiles = bytes == 0 ? 0 : files;
    // With no slots left, the callers' places and the collected incoming searches are dropped
    // before the change is advertised.
    if (slots == 0) {
        resetCallerLine();
        incomingSearches.clear();
    }
    republishTag();
}

void Browser::setLimit(std::uint64_t kib)
{
    require(kib <= 1000000, "Upload limit is outside the supported range");
    if (kib == uploadLimit)
        return;
    uploadLimit = kib;
    republishTag();
}

// The counts leave out this hub, which the advert adds when it is built.
void Browser::setHubCounts(std::uint64_t normal, std::uint64_t registeredHubs, std::uint64_t opHubs)
{
    require(normal + registeredHubs + opHubs < 1000, "Hub count is outside the supported range");
    if (normal == hubsNormal && registeredHubs == hubsRegistered && opHubs == hubsOp)
        return;
    hubsNormal = normal;
    hubsRegistered = registeredHubs;
    hubsOp = opHubs;
    republishTag();
}

void Browser::setSearchInterval(std::uint64_t ms)
{
    require(ms >= 15000 && ms <= 600000, "Search interval is outside the supported range");
    searchIntervalMs = static_cast<std::uint32_t>(ms);
}

// Zero is allowed and lets a change go out without waiting. Nothing is sent from here; a pending
// change is judged by the new intervals at the next republishTag().
void Browser::setTagTiming(std::uint64_t tagMs, std::uint64_t shareMs)
{
    require(tagMs <= 900000 && shareMs <= 900000, "Tag timing is outside the supported range");
    tagIntervalMs = static_cast<std::uint32_t>(tagMs);
    shareIntervalMs = static_cast<std::uint32_t>(shareMs);
}

}
