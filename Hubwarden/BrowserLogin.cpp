// Every hub message enters through receive(): the NMDC and ADC logins, refusals, bans and
// redirects, and the hand-over of all other traffic to the feature handlers.
#include "Hubwarden/Browser.h"

#include "Hubwarden/AdcIdentity.h"
#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"
#include "Hubwarden/NmdcLock.h"

#include <algorithm>

namespace hubbrowser {

namespace {
// One limit for three waits: how old a ban notice may be in adoptBanCandidate(), how old the hub's
// last line may be in nmdcForceMove(), and how far ahead pendingActiveUntil is set at login.
constexpr auto kTenSeconds = std::chrono::seconds(10);
constexpr auto kPendingFailureDelay = std::chrono::seconds(2);

// substr() clamps to the text's length, so a line shorter than the prefix compares unequal and
// needs no size check. A true result also means that cutting the prefix off with substr() cannot
// run past the end.
bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Works on raw bytes before any decoding, so it also finds the word in a line whose encoding
// cannot be read. Only ASCII capitals are folded, without a locale; bytes of other alphabets are
// compared as they are.
bool containsBannedWord(std::string_view bytes)
{
    static constexpr std::string_view word = "banned";
    if (bytes.size() < word.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= bytes.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < word.size() && match; ++k) {
            char c = bytes[i + k];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            match = c == word[k];
        }
        if (match)
            return true;
    }
    return false;
}
}

// Returns on an empty message, which is what lets both dialect handlers call line.front()
// unchecked. The trace comes before parsing, so messages dropped later are traced too. Only
// Invalid is swallowed, and whatever a handler changed before the throw stays changed; other
// exceptions reach the caller.
void Browser::receive(std::string_view messageBytes)
{
    if (messageBytes.empty())
        return;
    trace(false, messageBytes);
    try {
        if (adcDialect)
            receiveAdc(messageBytes);
        else
            receiveNmdc(messageBytes);
    } catch (const Invalid &) {
        // A message that fails a check is dropped; the session goes on.
    }
}

// ---------------------------------------------------------------- NMDC

void Browser::receiveNmdc(std::string_view line)
{
    const bool command = line.front() == '$';
    const bool refusal = startsWith(line, "$ValidateDenide") || startsWith(line, "$ValidateDenied")
        || line == "$HubIsFull" || startsWith(line, "$ForceMove ");
    // This must run before the ban watch below, which may set a new candidate from this same line.
    // A refusal leaves the candidate alone, because adoptBanCandidate() reads it further down.
    // "$BadPass" is not among the refusals, so it clears the candidate like ordinary traffic.
    if (!refusal)
        banCandidate.clear();

    // Ban watch. A hub's greeting may well say "spammers will be banned"; that is no ban of
    // ours. A line only counts as a ban notice when the hub then closes on us or refuses the
    // login, so the text is kept as a candidate here and promoted by the refusal itself.
    if (!command && phase != "connected" && !banSeen) {
        bool notice = containsBannedWord(line);
        if (!notice) {
            std::string decoded;
            try {
                decoded = decode(line, false);
            } catch (const Invalid &) {
            }
            // The five Cyrillic letters searched for take two bytes each in UTF-8, so nothing
            // under 10 bytes can hold them. containsBannedWord() folds ASCII only, hence the
            // separate spellings. A line that cannot be decoded leaves the string empty and is no
            // notice.
            notice = decoded.size() >= 10
                && (decoded.find("забан") != std::string::npos || decoded.find("Забан") != std::string::npos
                    || decoded.find("ЗАБАН") != std::string::npos);
        }
        // Only a notice immediately followed by the refusal or the hub closing can explain it.
        if (notice) {
            banCandidate = display(line, 500, "The hub banned this client", false, false);
            banCandidateAt = now();
        }
    }

    // Keeps the last line that may be the hub's own words, which nmdcForceMove() shows as the
    // reason for a redirect. Text without an author in angle brackets counts as the hub's. This
    // runs ahead of the dispatch because the branches below return.
    if (!command && line.size() <= 65536) {
        bool remember = true;
        if (line.front() == '<') {
            const std::size_t close = line.find("> ", 1);
            // For "<Bot> hi" the closing mark is found at 4, so the author is the 3 bytes from
            // position 1, "Bot". Without a closing mark the author stays empty and the line is not
            // remembered.
            const std::string_view author =
                close == std::string_view::npos ? std::string_view() : line.substr(1, close - 1);
            if (author.empty()) {
                remember = false;
            } else {
                std::string name;
                try {
                    name = userName(author);
                } catch (const Invalid &) {
                }
                const auto found = name.empty() ? users.end() : users.find(name);
                // Chat from an ordinary listed user must not pass for the hub's explanation.
                // Operators and bots count, and so does a name not in the user list, since a hub
                // may speak under a name it never lists. A name that cannot be decoded is treated
                // as unlisted.
                remember = found == users.end() || found->second.op || found->second.bot;
            }
        }
        if (remember) {
            lastHubLine = std::string(line);
            lastHubLineAt = now();
        }
    }

    if (startsWith(line, "$Lock ")) {
        // The lock is accepted once, and only while connecting. A second one would otherwise send
        // the key and the nickname again in the middle of a session.
        if (lockReceived || phase != "connecting") {
            fail("Unexpected repeated hub handshake", "protocol");
            return;
        }
        nmdcLock(line);
        return;
    }
    if (startsWith(line, "$Hello ")) {
        nmdcHello(line);
        return;
    }
    if (line == "$GetPass") {
        // A password request makes sense only between the lock and the login confirmation; outside
        // that span it ends the session instead of sending a password.
        if (!lockReceived || loginConfirmed) {
            fail("Unexpected hub password request", "protocol");
            return;
        }
        nmdcGetPass();
        return;
    }
    if (line == "$BadPass") {
        fail("The hub rejected the password", "password");
        return;
    }
    if (startsWith(line, "$ValidateDenide") || startsWith(line, "$ValidateDenied")) {
        // Comes before fail(), so that banSeen and banText are already set when the failure is
        // reported. The other two refusals keep the same order.
        adoptBanCandidate();
        fail("The hub rejected the nickname", "nickname");
        return;
    }
    if (line == "$HubIsFull") {
        adoptBanCandidate();
        fail("The hub is full", "full");
        return;
    }
    if (startsWith(line, "$ForceMove ")) {
        adoptBanCandidate();
        nmdcForceMove(line);
        return;
    }
    if (line == "$ZOn") {
        fail("Compressed hub streams are not supported by this read-only browser", "protocol");
        return;
    }
    if (startsWith(line, "$HubName ")) {
        hubName = display(line.substr(9), 256, "", false, false);
        return;
    }
    if (startsWith(line, "$HubTopic ")) {
        message = display(line.substr(10), 500, "Hub sent text with unsupported characters", false, false);
        return;
    }
    if (startsWith(line, "$NickList ")) {
        for (const auto &piece : names(line.substr(10))) {
            const std::string name = userName(piece);
            updateUser(name, legacyWireNicks.count(name) != 0, false);
        }
        return;
    }
    if (startsWith(line, "$OpList ")) {
        bool ownListed = false;
        for (const auto &piece : names(line.substr(8))) {
            const std::string name = userName(piece);
            updateUser(name, legacyWireNicks.count(name) != 0, true);
            ownListed = ownListed || (!name.empty() && name == nick);
        }
        // Testing op makes this happen once: later lists naming us again change nothing and send
        // no new tag. It stands after the loop, so the whole list is applied before the tag goes
        // out.
        if (ownListed && !op) {
            op = true;
            republishTag();
        }
        return;
    }
    if (startsWith(line, "$MyINFO $ALL ")) {
        acceptUserInfo(line);
        return;
    }
    if (startsWith(line, "$Quit ")) {
        removeUser(userName(line.substr(6)));
        return;
    }
    if (startsWith(line, "$UserIP ")) {
        acceptUserIP(line.substr(8));
        return;
    }
    // Results are taken only once a search has been made in this session; searchGeneration is 0
    // until then.
    if (startsWith(line, "$SR ") && phase == "connected" && searchGeneration != 0) {
        acceptResult(line);
        return;
    }
    if (startsWith(line, "$Search ") && phase == "connected") {
        acceptSearch(line);
        return;
    }
    if (startsWith(line, "$ConnectToMe ") && phase == "connected") {
        // The user's own waiting request has first claim on the line. acceptPeerOffer() returns
        // true when it used the line, even if only to mark the request failed over TLS; otherwise
        // the line is handled as another user's call.
        if (!acceptPeerOffer(line))
            acceptConnectCall(line);
        return;
    }
    if (startsWith(line, "$RevConnectToMe ") && phase == "connected") {
        acceptReverseCall(line);
        return;
    }
    if (startsWith(line, "$To: ")) {
        acceptPrivateMessage(line);
        return;
    }
    if (startsWith(line, "$UserCommand ")) {
        acceptUserCommand(line.substr(13));
        return;
    }
    if (line.front() == '<') {
        acceptRoomMessage(line);
        return;
    }
    // Unknown commands end here, and so do known ones whose condition above failed, such as
    // "$Search" before the session is connected. Without this return their raw text would become
    // the status message.
    if (command)
        return;
    message = display(line, 500, "Hub sent text with unsupported characters", false, false);
}

// Turns the remembered notice into a ban. A notice 9 seconds old still counts, one exactly 10
// seconds old does not, and a ban already recorded keeps its text.
void Browser::adoptBanCandidate()
{
    // The hub is refusing us or sending us away: a ban notice it showed a moment ago
    // explains why.
    if (banSeen || banCandidate.empty() || !banCandidateAt || now() - *banCandidateAt >= kTenSeconds)
        return;
    banSeen = true;
    banText = banCandidate;
}

// Answers the hub's lock with the key and our nickname. lockReceived is set only for a lock of
// acceptable length, and nmdcHello() and "$GetPass" depend on it. The features are offered only to
// a hub whose lock announces the extended protocol, and go ahead of the key in the same write.
void Browser::nmdcLock(std::string_view line)
{
    std::string_view lock = line.substr(6);
    const std::size_t blank = lock.find(' ');
    // What follows the first blank, in NMDC usually the "Pk=" field, is not part of the lock;
    // leaving it in would give a wrong key.
    if (blank != std::string_view::npos)
        lock = lock.substr(0, blank);
    if (lock.size() < 3 || lock.size() > 512) {
        fail("Invalid hub lock", "protocol");
        return;
    }
    lockReceived = true;
    std::string out;
    if (extendedLock(lock)) {
        out = "$Supports UserCommand NoGetINFO NoHello UserIP2 TTHSearch";
        if (tlsCapable)
            out += " TLS";
        out += "|";
    }
    out += "$Key " + lockKey(lock) + "|$ValidateNick " + wireNick + "|";
    enqueue(out);
}

// Any user's "$Hello" adds that user to the list; only our own nickname confirms the login. A
// confirmation before the lock, or a second one, ends the session. The phase is not changed here:
// connectAfterFlush is set and the first information is queued.
void Browser::nmdcHello(std::string_view line)
{
    const std::string name = userName(line.substr(7));
    if (!name.empty())
        updateUser(name, legacyWireNicks.count(name) != 0, false);
    if (name.empty() || name != nick)
        return;
    if (!lockReceived || loginConfirmed) {
        fail("Unexpected hub login confirmation", "protocol");
        return;
    }
    loginConfirmed = true;
    connectAfterFlush = true;
    if (listenPort != 0 && activePort == 0)
        pendingActiveUntil = now() + kTenSeconds;
    lastAdvert = myInfo();
    // The separator keeps neighbouring fields distinct: without it "ab" and "c" would join to the
    // same text as "a" and "bc", and a change between them would go unnoticed.
    noteInfoSent(myInfoTag() + '\x1f' + myInfoConnection(), myInfoSlots() + '\x1f' + myInfoShare());
    enqueue("$Version 1,0091|$GetNickList|" + lastAdvert);
}

// The stored password is tried once. If the hub asks again, passwordSent is already true, so the
// phase changes to "passwordRequired" and the user is asked instead of the same password being
// repeated. The same happens at the first request when no password is stored.
void Browser::nmdcGetPass()
{
    registered = true;
    if (!passwordSent && !passwords.empty()) {
        passwordSent = true;
        sendNmdcPassword(passwords.front());
        message = "Waiting for hub authentication";
        return;
    }
    phase = "passwordRequired";
    message = "The hub requires a password";
    phaseStartedAt = now();
}

void Browser::nmdcForceMove(std::string_view line)
{
    redirect = display(line.substr(11), 256, "", false, false);
    std::string text = "The hub redirected to another address";
    if (!lastHubLine.empty() && lastHubLineAt && now() - *lastHubLineAt < kTenSeconds) {
        const std::string shown = display(lastHubLine, 500, "", false, false);
        if (!shown.empty())
            text = shown;
    }
    // An address that displays as empty gives nothing to follow, so the failure is then reported
    // as a protocol error and not as a redirect.
    fail(text, redirect.empty() ? "protocol" : "redirect");
}

// ---------------------------------------------------------------- ADC

void Browser::receiveAdc(std::string_view line)
{
    std::string error;
    const auto parsed = AdcMessage::parse(line, error);
    if (!parsed) {
        // Lines of the types other users send (B, D, E, F) are only passed on by the hub: a
        // user who sends garbage must not be able to end our session, so only the hub's own
        // lines count.
        const char first = line.front();
        if (first == 'B' || first == 'D' || first == 'E' || first == 'F')
            return;
        // Counts over the session and is not reset by readable lines: 32 unreadable lines are
        // tolerated, the 33rd ends the session.
        ++unreadableLines;
        if (unreadableLines >= 33)
            fail("The hub kept sending messages this client could not read", "protocol");
        return;
    }
    const AdcMessage &m = *parsed;
    const char type = m.type;
    const std::string &cmd = m.command;
    if (type == 'I' && cmd == "SUP") {
        if (phase == "connecting") {
            // In ADC "AD" adds a feature, so these are the features BASE and BAS0; either one will
            // do.
            const bool base = std::any_of(m.params.begin(), m.params.end(),
                                          [](const std::string &p) { return p == "ADBASE" || p == "ADBAS0"; });
            if (!base)
                fail("The hub does not speak the base ADC protocol", "protocol");
        }
        return;
    }
    if (type == 'I' && cmd == "SID") {
        adcSid(m);
        return;
    }
    if (type == 'I' && cmd == "INF") {
        if (const auto ni = m.value("NI"))
            hubName = display(*ni, 256, "Hub sent text with unsupported characters", false, false);
        // The description only stands in while no name is known. It is looked at after NI, so a
        // name in the same message wins.
        if (const auto de = m.value("DE"); de && hubName.empty())
            hubName = display(*de, 256, "Hub sent text with unsupported characters", false, false);
        return;
    }
    if (type == 'I' && cmd == "GPA") {
        adcGetPassword(m);
        return;
    }
    if (cmd == "STA") {
        // Only the hub speaks for our session; a status another user sends (BSTA to everyone,
        // DSTA/ESTA to us, e.g. a client refusing a plain connection) says nothing about it.
        if (type == 'I')
            adcStatus(m);
        return;
    }
    if (type == 'I' && cmd == "MSG") {
        acceptAdcHubMessage(m);
        return;
    }
    if (cmd == "QUI") {
        // Departures, ours included, are the hub's to announce.
        if (type == 'I')
            adcQuit(m);
        return;
    }
    if (type == 'B' && cmd == "INF") {
        acceptAdcUser(m);
        return;
    }
    if (type == 'B' && cmd == "MSG") {
        acceptAdcRoomMessage(m);
        return;
    }
    // Stands before the recipient check below because acceptAdcPrivateMessage() also takes
    // messages this session sent, whose recipient is the other user. It checks both ends itself.
    if ((type == 'D' || type == 'E') && cmd == "MSG") {
        acceptAdcPrivateMessage(m);
        return;
    }
    if (type == 'D' && m.recipient != ownSid)
        return;
    if (cmd == "RES") {
        acceptAdcResult(m, adcNick(m.sender));
        return;
    }
    if (cmd == "SCH") {
        acceptAdcSearch(m);
        return;
    }
    if (cmd == "CTM") {
        acceptAdcConnect(m);
        return;
    }
    if (cmd == "RCM")
        acceptAdcReverse(m);
}

// Takes the session's identity, once. Handlers compare senders and recipients with ownSid, so a
// second identity would make our own messages look like another user's. It is stored before our
// information is sent.
void Browser::adcSid(const AdcMessage &m)
{
    if (!ownSid.empty()) {
        fail("The hub gave this session a second identity", "protocol");
        return;
    }
    if (m.params.empty() || !AdcMessage::validSid(m.params[0])) {
        fail("The hub gave this session an invalid identity", "protocol");
        return;
    }
    ownSid = m.params[0];
    sidNicks[ownSid] = nick;
    message = "Telling the hub who we are";
    if (listenPort != 0 && activePort == 0)
        pendingActiveUntil = now() + kTenSeconds;
    sendAdcInf(true);
}

void Browser::adcGetPassword(const AdcMessage &m)
{
    std::string salt;
    if (!m.params.empty() && !m.params[0].empty() && m.params[0].size() <= 128)
        salt = AdcIdentity::fromBase32(m.params[0], m.params[0].size() * 5 / 8);
    if (salt.empty()) {
        fail("The hub asked for a password in a way this client could not read", "protocol");
        return;
    }
    wipe(adcSalt);
    adcSalt = std::move(salt);
    registered = true;
    // With no stored password the salt stays in adcSalt, where sendAdcPassword() finds it once the
    // user has supplied one.
    if (passwords.empty()) {
        phase = "passwordRequired";
        message = "The hub is asking for a password";
        phaseStartedAt = now();
        return;
    }
    sendAdcPassword(passwords.front());
}

void Browser::sendNmdcPassword(const std::string &password)
{
    std::string encoded = encode(password);
    std::string line = "$MyPass " + encoded + "|";
    wipe(encoded);
    enqueueSecret(line);
}

// Takes the line by reference so that the caller's own buffer is wiped, whether enqueue() succeeds
// or throws. The caller must not use the line afterwards.
void Browser::enqueueSecret(std::string &line)
{
    try {
        enqueue(line);
    } catch (...) {
        wipe(line);
        throw;
    }
    wipe(line);
}

void Browser::sendAdcPassword(const std::string &password)
{
    std::string answer = AdcIdentity::passwordAnswer(password, adcSalt);
    // A salt serves one answer. It is wiped even when the answer could not be made, so another
    // attempt needs a new request from the hub.
    wipe(adcSalt);
    if (answer.empty()) {
        fail("The hub's password request could not be answered", "protocol");
        return;
    }
    AdcMessage pas;
    pas.type = 'H';
    pas.command = "PAS";
    pas.params.push_back(answer);
    std::string line = pas.wire() + "\n";
    wipe(answer);
    // The parameter list holds a second copy of the answer, which has to be wiped as well. That
    // can happen only after wire() has read it.
    wipe(pas.params.front());
    enqueueSecret(line);
    // Leaves "passwordRequired" if the user had been asked, and restarts the phase's clock so that
    // time spent typing does not count against the hub's reply.
    phase = "connecting";
    message = "Waiting for hub authentication";
    phaseStartedAt = now();
}

// A status code is one severity digit and two digits for the cause: "223" is severity 2, fatal,
// with cause 23, a password problem. Severity 0 goes to the chat. Others are sorted by cause
// first, and then either end the session or are shown as chat.
void Browser::adcStatus(const AdcMessage &m)
{
    if (m.params.size() < 2)
        return;
    const std::string text = chatText(m.params[1], "The hub sent a status this client could not read");
    const std::string &code = m.params[0];
    if (code.size() != 3)
        return;
    auto toChat = [&] {
        if (!text.empty())
            record("", hubName.empty() ? host : hubName, text, false);
    };
    if (code[0] == '0') {
        toChat();
        return;
    }
    const std::string tail = code.substr(1);
    std::string kind = "protocol";
    std::string fallback;
    const bool ban = tail == "30" || tail == "31" || tail == "32";
    if (ban) {
        kind = "banned";
        banSeen = true;
        banText = text;
    } else if (tail == "23") {
        kind = "password";
        fallback = "The hub refused the password";
    } else if (tail == "22") {
        kind = "nickname";
        fallback = "That nickname is taken on this hub";
    } else if (tail == "21" || tail == "24" || tail == "26" || tail == "27") {
        kind = "refused";
        fallback = "The hub refused this client or nickname";
    } else if (tail == "11") {
        kind = "full";
        fallback = "The hub is full";
    } else if (tail == "43" || tail == "45" || tail == "46" || tail == "47") {
        kind = "refused";
        fallback = "The hub refused what this client told it";
    }
    // Severity 2 is always fatal. During login a lesser severity is fatal too when the cause
    // starts with 2, 3 or 4: "122" ends a login, but in a connected session it is only shown in
    // the chat.
    const bool fatal = code[0] == '2' || (phase != "connected" && (code[1] == '2' || code[1] == '3' || code[1] == '4'));
    if (fatal) {
        // The failure is held back because the hub's QUI for us may follow with a better text or a
        // redirect, which adcQuit() prefers. The first status is kept; later ones do not replace
        // it or extend the delay.
        if (pendingFailureText.empty()) {
            pendingFailureText = !text.empty() ? text : !fallback.empty() ? fallback : "The hub ended the session";
            pendingFailureKind = kind;
            pendingFailureAt = now() + kPendingFailureDelay;
        }
        return;
    }
    // Reached only by a connected session, for a ban status below severity 2 such as "130". It
    // ends the session at once, without waiting for a QUI.
    if (ban) {
        fail(banText.empty() ? "The hub banned this client" : banText, "banned");
        return;
    }
    toChat();
}

// For another user this drops the SID's entries and the user. For our own SID it picks the reason
// for the end in a fixed order: a redirect, then a failure held by adcStatus() unless a ban is
// known, then a ban or a plain disconnection.
void Browser::adcQuit(const AdcMessage &m)
{
    if (m.params.empty() || !AdcMessage::validSid(m.params[0]))
        return;
    const std::string &sid = m.params[0];
    if (sid != ownSid) {
        const auto found = sidNicks.find(sid);
        if (found == sidNicks.end())
            return;
        // Copied because erasing the entry destroys the string it refers to.
        const std::string name = found->second;
        sidNicks.erase(found);
        adcEndpoints.erase(sid);
        if (!name.empty())
            removeUser(name);
        return;
    }
    std::string quitText;
    if (const auto ms = m.value("MS"))
        quitText = display(*ms, 500, "The hub ended the session", true, false);
    if (const auto rd = m.value("RD"); rd && !rd->empty()) {
        redirect = display(*rd, 512, "Hub sent text with unsupported characters", false, false);
        fail(quitText.empty() ? "The hub moved this session to another hub" : quitText, "redirect");
        return;
    }
    // The mere presence of TL, the time before reconnecting is allowed, counts as a ban whatever
    // its value. A text from an earlier ban status is kept over the one given here.
    if (m.value("TL")) {
        banSeen = true;
        if (banText.empty())
            banText = quitText;
    }
    if (!pendingFailureText.empty() && !banSeen) {
        const std::string pendingText = pendingFailureText;
        const std::string pendingKind = pendingFailureKind;
        pendingFailureText.clear();
        // The kind comes from the earlier status and the text from the QUI if it has one: status
        // "223" followed by a QUI with the message "bye" fails as "password" with the text "bye".
        fail(quitText.empty() ? pendingText : quitText, pendingKind);
        return;
    }
    if (!pendingFailureText.empty() && banSeen && banText.empty())
        banText = pendingFailureText;
    pendingFailureText.clear();
    fail(quitText.empty() ? "The hub ended the session" : quitText, banSeen ? "banned" : "transport");
}

}
