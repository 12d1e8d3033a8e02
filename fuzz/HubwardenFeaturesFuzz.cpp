// Hub traffic a connected session acts on: results ($SR, RES, datagrams), other users'
// searches, connection calls and offers, chat and private messages, menu commands and the
// trace. After every input each kind of reply must be one the application accepts.
#include "Hubwarden/Browser.h"
#include "Hubwarden/Invalid.h"
#include "HubwardenFuzzProfile.h"

#include "tests/Hubwarden/support/ReplyConformance.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {
// A connected, sharing, active session with a search collecting, a peer request waiting and
// the trace on; `mode` varies the search and the TLS facts.
void prepare(hubbrowser::Browser &b, unsigned mode)
{
    // The low two bits of mode index this table; the higher bits switch single facts. Mode 27 (16
    // + 8 + 3) gives a tth search with TLS both capable and required, and port 3000.
    static const char *types[] = {"any", "audio", "directory", "tth"};
    // The sessions are static and serve one input after another, so state left by the previous
    // input has to be overwritten here.
    b.closeSocket();
    b.phase = "connected";
    b.connectionAttempted = true;
    b.loginConfirmed = true;
    b.nick = "alice";
    b.wireNick = "alice";
    b.passwords = {"secret"};
    b.slots = 2;
    b.shareBytes = 1000;
    b.activeIP = "10.0.0.1";
    b.activePort = (mode & 4) ? 0 : 3000;
    b.tlsCapable = (mode & 8) != 0;
    // Required without capable is never set up: bit 16 alone leaves both false.
    b.tlsRequired = (mode & 16) != 0 && b.tlsCapable;
    // Bob is introduced by a hub message in the session's dialect, through the same intake the
    // fuzzed messages use. The peer request below names him, and in ADC its sid BBBB is the one
    // announced here.
    if (b.adcDialect) {
        b.ownSid = "AAAB";
        b.sidNicks["AAAB"] = "alice";
        b.receive("BINF BBBB NIbob I4127.0.0.2 IDABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFG KPSHA256/ABC SUADC0,TCP4");
    } else {
        b.receive("$MyINFO $ALL bob d<X V:1,M:A,H:1/0/0,S:1>$ $c\x11$$5$");
    }
    b.searchGeneration = 1;
    b.searchFilter = hubbrowser::Filter{types[mode & 3], "any", (mode & 3) == 3 ? "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ" : "a",
                                        0, (mode & 32) != 0};
    b.searchToken = "TOKEN";
    b.searchCollecting = true;
    b.searchPaged = (mode & 64) != 0;
    b.results.clear();
    b.resultIds.clear();
    b.resultBytes = 0;
    b.resultsOffset = 0;
    b.searchTruncated = false;
    b.legacyPass = 0;
    // Both times come from the session's own clock, which stands still within one input, so the
    // search has just been sent when the fuzzed bytes arrive.
    b.searchFirstSentAt = b.searchLastSentAt = b.now();
    b.peerRequestMade = true;
    b.peerRequest = hubbrowser::PeerRequest{};
    b.peerRequest.intent = "0123456789abcdef0123456789abcdef";
    b.peerRequest.nick = "bob";
    b.peerRequest.wireNick = "bob";
    b.peerRequest.sid = "BBBB";
    b.peerRequest.phase = "waiting";
    b.peerRequest.startedAt = b.now();
    b.chat.clear();
    b.hubCommands.clear();
    b.recentSearchers.clear();
    b.blockedSearchers.clear();
    // Switching off first makes the next call a real change from off to on, even when the previous
    // input left the trace running.
    b.setTrace(false);
    b.setTrace(true);
    // Comes last so that anything the setup itself queued for sending is dropped.
    b.outbound.clear();
}

// Builds one reply with the chosen optional parts and aborts in two cases: the session throws
// while building it, or the conformance check returns a reason. An empty reason means accepted.
void expectAccepted(hubbrowser::Browser &b, bool incoming, bool commands, bool trace)
{
    std::string reply;
    try {
        reply = b.reply(1, true, {}, incoming, std::nullopt, commands, trace);
    } catch (const hubbrowser::Invalid &e) {
        std::fprintf(stderr, "reply refused: %s\n", e.what());
        std::abort();
    }
    const std::string why = hubtest::conformanceError(reply);
    if (!why.empty()) {
        std::fprintf(stderr, "reply the application would refuse: %s\n%.4000s\n", why.c_str(), reply.c_str());
        std::abort();
    }
}
}

// The first byte picks the session: 4 leaves remainder 1, the windows1251 one. The second goes to
// prepare, and its top bit decides whether the rest is one datagram or a stream of delimited
// messages.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static auto nmdcUtf8 = hubfuzz::makeSession(false, "utf8");
    static auto nmdc1251 = hubfuzz::makeSession(false, "windows1251");
    static auto adc = hubfuzz::makeSession(true, "utf8");
    if (size < 2)
        return 0;
    hubbrowser::Browser &b = data[0] % 3 == 0 ? *nmdcUtf8 : data[0] % 3 == 1 ? *nmdc1251 : *adc;
    // The clock moves before prepare, which stamps the search and peer request with the new time.
    hubfuzz::nextTurn(b);
    prepare(b, data[1]);
    const std::string_view stream(reinterpret_cast<const char *>(data + 2), size - 2);
    if (data[1] & 128) {
        b.datagram(std::string(stream.substr(0, 1600)));
    } else {
        const char delimiter = b.adcDialect ? '\n' : '|';
        std::size_t start = 0;
        // The comparison includes the end, so "a|" delivers "a" and then an empty message, and an
        // empty stream still delivers one.
        while (start <= stream.size()) {
            const std::size_t end = stream.find(delimiter, start);
            const std::size_t stop = end == std::string_view::npos ? stream.size() : end;
            b.receive(stream.substr(start, stop - start));
            // A message that changed the phase must not keep the following ones from being handled
            // as in a connected session.
            b.phase = "connected";
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    }
    b.outbound.clear();
    // The bare reply is checked first, then each optional part alone, so a refusal points to the
    // part that caused it.
    expectAccepted(b, false, false, false);
    expectAccepted(b, true, false, false);
    expectAccepted(b, false, true, false);
    expectAccepted(b, false, false, true);
    return 0;
}
