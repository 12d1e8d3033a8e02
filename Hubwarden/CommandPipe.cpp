/*
 * Cuts the application's bytes into command lines, runs them in order against the Browser and
 * writes the replies. feed gathers bytes in m_line, which lasts between calls, and hands a
 * finished line to handleLine, which calls dispatch and turns an Invalid from it into a refusal
 * reply. Framing errors and a closed reply pipe are not refusals: they leave feed as exceptions.
 * In dispatch, the accepted commands other than datagram and quit share the reply at its end.
 * finish belongs at the end of input, where it catches a half-received line.
 */
#include "Hubwarden/CommandPipe.h"

#include "Hubwarden/Browser.h"
#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"

#include <unistd.h>

#include <cerrno>

namespace hubbrowser {

namespace {
constexpr std::uint64_t kMaxSearchBytes = 8796093022208ULL; // 2^43

bool flag(const std::string &word, const char *refusal)
{
    require(word == "0" || word == "1", refusal);
    return word == "1";
}

// Lines carry passwords and chat text: every copy is zeroed before it is released.
struct Words {
    std::vector<std::string> list;
    ~Words()
    {
        for (auto &w : list)
            wipe(w);
    }
};

// The destructor also runs when a later decode or Browser call throws, so refused commands are
// wiped as well.
struct Secret {
    std::string value;
    ~Secret() { wipe(value); }
};
}

// A partial line can still be held here after a framing error or truncated input.
CommandPipe::~CommandPipe()
{
    wipe(m_line);
}

void CommandPipe::sendReply(int fd, const std::string &text)
{
    // The line feed marks the end of a reply, so the text itself must not hold a raw one.
    std::string line = text;
    line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
        // A pipe may take only part of the buffer, so done advances by what was written. runHelper
        // ignores SIGPIPE, which lets a closed reader show up here as an error result instead of
        // ending the process.
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Invalid("Hub reply pipe is closed");
        done += static_cast<std::size_t>(n);
    }
}

CommandPipe::Outcome CommandPipe::feed(const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (byte == '\n') {
            Outcome outcome = Outcome::Continue;
            try {
                outcome = handleLine(m_line);
            } catch (...) {
                wipe(m_line);
                throw;
            }
            wipe(m_line);
            // Bytes that follow the quit line in the same chunk are not looked at.
            if (outcome == Outcome::Quit)
                return outcome;
            continue;
        }
        // Only printable ASCII is taken, which is why free text travels as hex. The longest pm
        // line fits the limit of 9216: 2 letters, a 16-digit ID, 256 characters of nickname, 8192
        // of text and 3 blanks make 8469.
        require(byte >= 0x20 && byte <= 0x7E && m_line.size() < kMaxLine, "Invalid or oversized command framing");
        m_line.push_back(static_cast<char>(byte));
    }
    return Outcome::Continue;
}

void CommandPipe::finish() const
{
    require(m_line.empty(), "Truncated command framing");
}

CommandPipe::Outcome CommandPipe::handleLine(const std::string &line)
{
    // Stays 0 until dispatch has accepted the ID, so a line refused before that is answered with
    // ID 0.
    std::uint64_t id = 0;
    Outcome outcome = Outcome::Continue;
    try {
        outcome = dispatch(line, id);
    } catch (const Invalid &refusal) {
        // A failure of this write is thrown from inside the handler, so it is not caught again and
        // leaves feed.
        sendReply(m_replyFd, m_browser.reply(id, false, refusal.what(), false, std::nullopt, false, false));
        return Outcome::Continue;
    }
    return outcome;
}

CommandPipe::Outcome CommandPipe::dispatch(const std::string &line, std::uint64_t &id)
{
    Words words;
    // split returns at least one piece, so w[0] exists even for an empty line, which is then
    // refused for its missing ID. Two blanks in a row make an empty word and change the count.
    words.list = split(line, ' ');
    const auto &w = words.list;
    const std::size_t n = w.size();

    // A datagram gets no reply, so a wrong word count, bad hex or an Invalid from the Browser is
    // dropped here. If it reached handleLine, a refusal would go out. The second word is not
    // examined.
    if (w[0] == "datagram") {
        if (n != 3)
            return Outcome::Continue;
        Secret payload;
        try {
            payload.value = hexBytes(w[2], 1600);
        } catch (const Invalid &) {
            return Outcome::Continue;
        }
        try {
            m_browser.datagram(payload.value);
        } catch (const Invalid &) {
        }
        return Outcome::Continue;
    }

    require(n >= 2, "Invalid command request ID");
    const std::uint64_t requested = number(w[1], kMaxExact);
    // ID 0 marks the start-up reply and refusals without an accepted ID, so a request may not use
    // it.
    require(requested != 0, "Invalid command request ID");
    id = requested;
    const std::string &cmd = w[0];

    // The branches set these to choose what the shared reply carries; most commands leave them
    // unchanged.
    bool incoming = false;
    bool commands = false;
    bool withTrace = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> usersPage;
    Browser &b = m_browser;

    if (cmd == "connect") {
        const char *expected = "Expected connect ID nickHex passwordHex-or-dash [pidHex]";
        require(n == 4 || n == 5, expected);
        Secret nickText;
        nickText.value = hexDecode(w[2], 64);
        std::optional<std::string> password;
        // A dash means no password. It cannot be mistaken for hex, and since hexDecode refuses an
        // empty word, a given password has at least one byte.
        if (w[3] != "-")
            password = hexDecode(w[3], 256);
        std::optional<std::string> pid;
        if (n == 5)
            pid = hexDecode(w[4], 39);
        try {
            b.connect(nickText.value, std::move(password), std::move(pid));
        } catch (...) {
            if (password)
                wipe(*password);
            throw;
        }
        if (password)
            wipe(*password);
    } else if (cmd == "password") {
        require(n == 3, "Expected password ID passwordHex");
        b.answerPassword(hexDecode(w[2], 256));
    } else if (cmd == "search") {
        const char *expected = "Expected search ID type sizeMode bytes onlyFree queryHex [paged]";
        // w[7] is read only when there are eight words. Type, size mode and byte count are passed
        // on as raw words, without a check of their values here.
        require(n == 7 || (n == 8 && w[7] == "paged"), expected);
        const bool onlyFree = flag(w[5], expected);
        Secret query;
        query.value = hexDecode(w[6], 64);
        b.startSearch(w[2], w[3], w[4], onlyFree, query.value, n == 8);
    } else if (cmd == "active") {
        require(n == 4, "Expected active ID ip port");
        b.setActive(w[2], number(w[3], 65535));
    } else if (cmd == "tls") {
        const char *expected = "Expected tls ID capable required [keyprintHex]";
        require(n == 4 || n == 5, expected);
        const bool capable = flag(w[2], expected);
        const bool required = flag(w[3], expected);
        // hexDecode refuses empty hex, so an empty keyprint reaches setTls only when the word was
        // left out.
        const std::string keyprint = n == 5 ? hexDecode(w[4], 128) : std::string();
        b.setTls(capable, required, keyprint);
    } else if (cmd == "listen") {
        require(n == 3, "Expected listen ID port");
        // number applies the bound before the cast to 16 bits, so no port is cut short. Port 0
        // passes this check.
        b.setListen(static_cast<std::uint16_t>(number(w[2], 65535)));
    } else if (cmd == "passive") {
        require(n == 2, "Unexpected passive arguments");
        b.setPassive();
    } else if (cmd == "share") {
        require(n == 4 || n == 5, "Expected share ID slots bytes [files]");
        const auto slots = number(w[2], 20);
        const auto bytes = number(w[3], kMaxSearchBytes);
        const auto files = n == 5 ? number(w[4], kMaxSearchBytes) : 0;
        b.setShare(static_cast<std::uint32_t>(slots), bytes, files);
    } else if (cmd == "limit") {
        require(n == 3, "Expected limit ID kibPerSecond");
        b.setLimit(number(w[2], 1000000));
    } else if (cmd == "users") {
        require(n == 4, "Expected users ID sinceRevision skipRevision");
        const auto since = number(w[2], kMaxExact);
        const auto skip = number(w[3], kMaxExact);
        // There is no Browser call in this branch; the page is handed to reply, which gets both
        // revisions.
        usersPage = std::make_pair(since, skip);
    } else if (cmd == "commands") {
        require(n == 2, "Unexpected commands arguments");
        commands = true;
    } else if (cmd == "trace") {
        const char *expected = "Expected trace ID 0-or-1";
        require(n == 3, expected);
        b.setTrace(flag(w[2], expected));
        // trace changes the setting and trace-take does not, but both call reply with withTrace
        // set.
        withTrace = true;
    } else if (cmd == "trace-take") {
        require(n == 2, "Unexpected trace-take arguments");
        withTrace = true;
    } else if (cmd == "run") {
        require(n == 3, "Expected run ID textHex");
        Secret text;
        text.value = hexDecode(w[2], 1024);
        b.sendUserCommand(text.value);
    } else if (cmd == "searches") {
        require(n == 2, "Unexpected searches arguments");
        incoming = true;
    } else if (cmd == "sr") {
        const char *expected = "Expected sr ID nickHex resultsHex [legacy]";
        require(n == 4 || (n == 5 && w[4] == "legacy"), expected);
        const std::string nickname = hexDecode(w[2], 128);
        // The results are read with hexBytes as raw bytes, so unlike the nickname they need not be
        // valid UTF-8.
        const std::string results = hexBytes(w[3], 1800);
        b.sendResults(nickname, results, n == 5);
    } else if (cmd == "peer-answer") {
        require(n == 3 || n == 4, "Expected peer-answer ID nickHex [tokenHex]");
        b.answerPeer(hexDecode(w[2], 128), n == 4 ? hexDecode(w[3], 64) : std::string());
    } else if (cmd == "hubs") {
        require(n == 3 || n == 5, "Expected hubs ID count, or hubs ID normal registered op");
        if (n == 3) {
            const auto count = number(w[2], 1000);
            // Zero would wrap around in count - 1. The short form passes one less than its count:
            // "hubs 7 3" gives 2, 0 and 0, while "hubs 7 2 1 0" passes 2, 1 and 0 unchanged.
            require(count >= 1, "Hub count is outside the supported range");
            b.setHubCounts(count - 1, 0, 0);
        } else {
            b.setHubCounts(number(w[2], 1000), number(w[3], 1000), number(w[4], 1000));
        }
    } else if (cmd == "search-interval") {
        require(n == 3, "Expected search-interval ID milliseconds");
        b.setSearchInterval(number(w[2], 600000));
    } else if (cmd == "tag-timing") {
        require(n == 4, "Expected tag-timing ID tagMs shareMs");
        const auto tagMs = number(w[2], 900000);
        const auto shareMs = number(w[3], 900000);
        b.setTagTiming(tagMs, shareMs);
    } else if (cmd == "chat") {
        require(n == 3, "Expected chat ID textHex");
        Secret text;
        text.value = hexDecodeChat(w[2], 4096);
        b.say(text.value);
    } else if (cmd == "pm") {
        require(n == 4, "Expected pm ID nickHex textHex");
        const std::string nickname = hexDecode(w[2], 128);
        Secret text;
        text.value = hexDecodeChat(w[3], 4096);
        b.privateMessage(nickname, text.value);
    } else if (cmd == "peer-request") {
        require(n == 4, "Expected peer-request ID intent nickHex");
        b.requestPeer(w[2], hexDecode(w[3], 128));
    } else if (cmd == "peer-cancel") {
        require(n == 3, "Expected peer-cancel ID intent");
        b.cancelPeer(w[2]);
    } else if (cmd == "disconnect") {
        require(n == 2, "Unexpected disconnect arguments");
        b.disconnect();
    } else if (cmd == "quit") {
        require(n == 2, "Unexpected disconnect arguments");
        b.disconnect();
        // quit answers here, after the disconnect, and returns at once; going on to the shared
        // reply would answer the same ID twice.
        sendReply(m_replyFd, b.reply(id, true, std::string(), false, std::nullopt, false, false));
        return Outcome::Quit;
    } else if (cmd == "status") {
        require(n == 2, "Unsupported read-only hub command");
    } else {
        throw Invalid("Unsupported read-only hub command");
    }

    // Reached only when no check or Browser call threw, so an accepted command is answered after
    // it has taken effect.
    sendReply(m_replyFd, b.reply(id, true, std::string(), incoming, usersPage, commands, withTrace));
    return Outcome::Continue;
}

}
