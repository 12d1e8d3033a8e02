// The one JSON reply line: envelope, state, and the optional part a command asked for, each
// part windowed so a whole reply always fits the application's 65,536-byte read.
#include "Hubwarden/Browser.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <unistd.h>

#include <stdexcept>

namespace hubbrowser {

namespace {
// Builds one reply as JSON text in a single string and brings the session up to date on the way.
// The profile check and the tick run first, so the parts rendered afterwards show the state they
// leave behind. Trace lines and incoming searches leave their queues as they are written, while
// chat is only read. The user page comes last because its budget is whatever the earlier parts
// left. The search cursor moves after the size check, using the page counts stored when the search
// part was rendered.
constexpr std::size_t kChatWindow = 12288;
constexpr std::size_t kTraceWindow = 16384;
constexpr std::size_t kIncomingWindow = 24576;
constexpr std::size_t kUsersMargin = 512;

// Newest-first walk: keep as many of the newest entries as fit `limit` (each counted with one
// separator byte), written oldest first. Returns the index of the first entry written.
template <typename Items>
std::size_t appendNewestWindow(std::string &out, const Items &items, std::size_t limit)
{
    std::vector<std::string> taken;
    std::size_t total = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        std::string item = it->jsonValue();
        // The walk stops at the first entry that does not fit, even if an older one is smaller, so
        // the window stays a gapless run. The array can be one byte longer than `limit`: n entries
        // are charged n separators but use n - 1 commas, and the brackets add two.
        if (total + item.size() + 1 > limit)
            break;
        total += item.size() + 1;
        taken.push_back(std::move(item));
    }
    out.push_back('[');
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (it != taken.rbegin())
            out.push_back(',');
        out += *it;
    }
    out.push_back(']');
    // With ten entries and three taken this is 7, the index of the oldest one written. With none
    // taken it equals the size, so the caller must test it before indexing.
    return items.size() - taken.size();
}

// Oldest-first page that removes what it writes.
template <typename Items>
void appendTakenPage(std::string &out, Items &items, std::size_t limit)
{
    std::size_t total = 0;
    out.push_back('[');
    bool first = true;
    while (!items.empty()) {
        std::string item = items.front().jsonValue();
        // An item that does not fit stays at the front and opens the next page. It is removed only
        // after its text has been copied to `out`.
        if (total + item.size() + 1 > limit)
            break;
        total += item.size() + 1;
        if (!first)
            out.push_back(',');
        first = false;
        out += item;
        items.pop_front();
    }
    out.push_back(']');
}

void boolean(std::string &out, bool value)
{
    out += value ? "true" : "false";
}

void textOrNull(std::string &out, const std::string &value)
{
    if (value.empty())
        out += "null";
    else
        appendJson(out, value);
}
}

// An active port outranks everything else. Pending ends by the clock alone: once the deadline
// passes, the answer becomes passive without a field being reset.
std::string Browser::mode() const
{
    if (activePort != 0)
        return "active";
    if (listenPort != 0 && pendingActiveUntil && now() < *pendingActiveUntil)
        return "pending";
    return "passive";
}

std::string Browser::reply(std::uint64_t id, bool ok, const std::string &error, bool incoming,
                           std::optional<std::pair<std::uint64_t, std::uint64_t>> usersPage, bool commands,
                           bool withTrace)
{
    // A profile that changed under us, or a keep-alive or republish the output queue refuses,
    // is no refusal of the command being answered: both end the process.
    try {
        profile.validate();
        tick();
    } catch (const Invalid &failure) {
        throw std::runtime_error(failure.what());
    }
    // Counts replies, not changes: it rises even when the state is the same as last time.
    ++replyRevision;

    // Rendering this part also stores `pageTaken` and `pageComplete`, which afterReplySearch reads
    // at the end. Generation 0 means no search has been made, which is sent as null.
    std::string searchPart;
    if (searchGeneration != 0)
        appendSearchPart(searchPart);
    else
        searchPart = "null";
    std::string peerPart;
    if (peerRequestMade)
        appendPeerRequestPart(peerPart);
    else
        peerPart = "null";

    std::string out;
    out.reserve(kReplyBound);
    out += "{\"protocol\":1,\"kind\":\"hub-browser\",\"id\":" + std::to_string(id) + ",\"ok\":";
    boolean(out, ok);
    out += ",\"pid\":" + std::to_string(::getpid()) + ",\"profile\":";
    appendJson(out, profile.path());
    out += ",\"host\":";
    appendJson(out, host);
    out += ",\"ip\":";
    appendJson(out, ip);
    out += ",\"port\":" + std::to_string(port) + ",\"encoding\":";
    appendJson(out, encoding);
    out += ",\"relayPort\":" + std::to_string(relayPort);

    out += ",\"state\":{\"revision\":" + std::to_string(replyRevision) + ",\"phase\":";
    appendJson(out, phase);
    out += ",\"hubName\":";
    appendJson(out, hubName);
    out += ",\"message\":";
    appendJson(out, message);
    out += ",\"userCount\":" + std::to_string(users.size());
    out += ",\"userRevision\":" + std::to_string(userRevision);
    out += ",\"commandRevision\":" + std::to_string(commandRevision);
    out += ",\"externalIP\":";
    textOrNull(out, externalIP);
    out += ",\"ownCID\":";
    textOrNull(out, adcDialect ? ownCID : std::string());
    out += ",\"mode\":";
    appendJson(out, mode());
    out += ",\"registered\":";
    boolean(out, registered);
    out += ",\"op\":";
    boolean(out, op);
    // The failure and the redirect are shown in the error phase alone, so a value held in those
    // fields in another phase reads as null.
    const bool failed = phase == "error";
    out += ",\"failure\":";
    textOrNull(out, failed ? failure : std::string());
    out += ",\"redirect\":";
    textOrNull(out, failed && failure == "redirect" ? redirect : std::string());
    out += ",\"activeEndpoint\":";
    if (activePort != 0) {
        out += "{\"ip\":";
        appendJson(out, activeIP);
        out += ",\"port\":" + std::to_string(activePort) + "}";
    } else {
        out += "null";
    }
    out += ",\"search\":" + searchPart;
    out += ",\"peerRequest\":" + peerPart;
    out += ",\"share\":{\"slots\":" + std::to_string(slots) + ",\"bytes\":" + std::to_string(shareBytes)
        + ",\"files\":" + std::to_string(shareFiles) + "}";
    out += ",\"uploadLimit\":" + std::to_string(uploadLimit);
    out += ",\"tls\":{\"capable\":";
    boolean(out, tlsCapable);
    out += ",\"required\":";
    boolean(out, tlsRequired);
    out += "}";
    out += ",\"peerCalls\":{\"nextSeq\":" + std::to_string(peerCallSeq + 1) + ",\"calls\":";
    appendPeerCallWindow(out, ok);
    out += "}";

    const std::uint64_t chatNext = chatSeq + 1;
    std::uint32_t cooldown = 0;
    if (lastMessageAt) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - *lastMessageAt).count();
        // Sent 500 ms ago gives 700 ms left. A negative elapsed time counts as zero, so the wait
        // never exceeds 1200 ms.
        if (elapsed < 1200)
            cooldown = static_cast<std::uint32_t>(1200 - std::max<long long>(0, elapsed));
    }
    std::string messages;
    const std::size_t firstIndex = appendNewestWindow(messages, chat, kChatWindow);
    // With nothing in the window, `firstSeq` equals `nextSeq`, which tells the reader that the
    // list is empty.
    const std::uint64_t firstSeq = firstIndex < chat.size() ? chat[firstIndex].seq : chatNext;
    out += ",\"chat\":{\"nextSeq\":" + std::to_string(chatNext) + ",\"cooldownMs\":" + std::to_string(cooldown)
        + ",\"firstSeq\":" + std::to_string(firstSeq) + ",\"messages\":" + messages + "}";
    out += "}";

    if (!ok) {
        out += ",\"error\":";
        appendJson(out, error);
    }
    if (commands)
        appendCommandsPart(out);
    if (withTrace) {
        out += ",\"trace\":{\"watching\":";
        boolean(out, traceWatching);
        out += ",\"dropped\":" + std::to_string(traceDropped) + ",\"lines\":";
        // The count is cleared once written, so the next reply reports only the drops since this
        // one.
        traceDropped = 0;
        appendTakenPage(out, traceLines, kTraceWindow);
        out += "}";
    }
    if (incoming) {
        out += ",\"incomingSearches\":";
        appendTakenPage(out, incomingSearches, kIncomingWindow);
    }
    if (usersPage)
        appendUsersPage(out, usersPage->first, usersPage->second);
    out += "}";

    // This stands before afterReplySearch so that a reply refused for its size does not advance
    // the search page.
    require(out.size() < kReplyBound, "Hub snapshot exceeded the response bound");
    afterReplySearch();
    return out;
}

// Writes the user changes after revision `since`. A reader starting from nothing needs no word of
// users who had already left, so departures up to `threshold` are omitted, and `skip` carries that
// threshold across pages. With the revision at 90, a first page ending at 40 returns next 40 and
// skip 90; the following page then omits a departure at 60 but sends one at 95.
void Browser::appendUsersPage(std::string &out, std::uint64_t since, std::uint64_t skip)
{
    const std::uint64_t current = userRevision;
    require(skip <= current && !(since == 0 && skip != 0), "User revision is not one this session issued");
    // A revision from the future or from before `departureFloor` cannot be continued, so the
    // listing restarts from zero and the reader is told to reset.
    const bool reset = since > current || since < departureFloor;
    const std::uint64_t effective = reset ? 0 : since;
    const std::uint64_t threshold = (reset || since == 0) ? current : skip;
    const std::size_t used = out.size() + kUsersMargin;
    // The margin covers the fields around the list and the closing braces. The comparison keeps
    // the unsigned subtraction from wrapping.
    const std::size_t budget = used >= kReplyBound ? 0 : kReplyBound - used;

    std::string &changes = usersPageScratch;
    changes.clear();
    changes.reserve(budget);
    bool more = false;
    std::uint64_t next = current;
    std::uint64_t previousRevision = effective;
    bool any = false;
    for (auto it = userChanges.upper_bound(effective); it != userChanges.end(); ++it) {
        const std::uint64_t revision = it->first;
        const std::string &nickname = it->second.nick();
        std::string change;
        const auto *user = it->second.user;
        // An entry describes a present user only when that user's own revision matches it;
        // otherwise it is written as a departure.
        if (user && user->second.revision == revision) {
            user->second.appendJson(change, nickname);
        } else {
            if (revision <= threshold) {
                previousRevision = revision;
                continue;
            }
            change = "{\"nick\":";
            appendJson(change, nickname);
            change += ",\"gone\":true}";
        }
        // The first change is written whatever the budget, so a page with something to say moves
        // the reader forward.
        if (any && changes.size() + change.size() + 1 > budget) {
            more = true;
            // The last revision written or passed over becomes the next `since`, and upper_bound
            // then resumes exactly at the change that did not fit.
            next = previousRevision;
            break;
        }
        if (any)
            changes.push_back(',');
        changes += change;
        any = true;
        previousRevision = revision;
    }
    out += ",\"users\":{\"since\":";
    out += std::to_string(effective);
    out += ",\"next\":";
    out += std::to_string(next);
    out += ",\"skip\":";
    out += std::to_string(more ? threshold : 0);
    out += reset ? ",\"reset\":true" : ",\"reset\":false";
    out += more ? ",\"more\":true,\"changes\":[" : ",\"more\":false,\"changes\":[";
    out += changes;
    out += "]}";
    changes.clear();
}

}
