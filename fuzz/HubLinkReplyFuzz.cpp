// Helper reply lines: decoding, acceptance against a session built from the reply's own
// envelope (so every later check runs), the incoming-search filter and page merging.
// Inputs that do not start with "{" are spliced into a valid reply, so that mutations reach
// deep into its structure: two bytes give the offset, the rest overwrites from there.
#include "BrindleApp/hublink/HubReplyAcceptance.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

// Its search, peer request, calls, chat, commands, trace, incoming searches and users are all
// filled in, because a null or empty section would give an overwrite no inner fields to land on. A
// field added to the reply format is reached by splicing only once it stands here too.
const QByteArray kTemplate =
    "{\"protocol\":1,\"kind\":\"hub-browser\",\"id\":4,\"ok\":true,\"pid\":42,\"profile\":\"/tmp/p\",\"host\":\"h.net\","
    "\"ip\":\"10.0.0.1\",\"port\":411,\"encoding\":\"utf8\",\"relayPort\":4000,\"state\":{\"revision\":3,\"phase\":"
    "\"connected\",\"hubName\":\"n\",\"message\":\"m\",\"userCount\":1,\"userRevision\":2,\"commandRevision\":0,"
    "\"externalIP\":\"10.0.0.2\",\"ownCID\":null,\"mode\":\"active\",\"registered\":false,\"op\":false,\"failure\":null,"
    "\"redirect\":null,\"activeEndpoint\":{\"ip\":\"10.0.0.2\",\"port\":5000},\"search\":{\"generation\":1,\"query\":"
    "\"a b\",\"type\":\"any\",\"sizeMode\":\"atLeast\",\"sizeBytes\":1,\"onlyFree\":false,\"phase\":\"searching\","
    "\"remainingCooldownMs\":10,\"results\":[{\"id\":\"0000000000000000000000000000000000000000000000000000000000000001\","
    "\"nick\":\"x\",\"path\":\"a\\\\b\",\"size\":5,\"tth\":null,\"freeSlots\":1,\"totalSlots\":1,\"isDirectory\":false}],"
    "\"resultOffset\":0,\"resultCount\":1,\"truncated\":false},\"peerRequest\":{\"id\":\"0123456789abcdef0123456789abcdef\","
    "\"nick\":\"b\",\"phase\":\"offered\",\"remainingMs\":0,\"endpoint\":{\"ip\":\"10.0.0.3\",\"port\":7},\"secure\":true,"
    "\"cid\":null,\"error\":null},\"share\":{\"slots\":1,\"bytes\":2,\"files\":3},\"uploadLimit\":0,\"tls\":{\"capable\":"
    "true,\"required\":false},\"peerCalls\":{\"nextSeq\":3,\"calls\":[{\"seq\":2,\"kind\":\"connect\",\"nick\":null,"
    "\"endpoint\":{\"ip\":\"10.0.0.4\",\"port\":8},\"secure\":false,\"token\":\"t\"}]},\"chat\":{\"nextSeq\":2,"
    "\"cooldownMs\":0,\"firstSeq\":1,\"messages\":[{\"seq\":1,\"scope\":null,\"from\":\"f\",\"text\":\"t\\n\",\"own\":false}]}},"
    "\"commands\":[{\"type\":1,\"context\":3,\"name\":\"a\\\\b\",\"text\":\"$x|\"}],\"trace\":{\"watching\":true,"
    "\"dropped\":0,\"lines\":[{\"seq\":1,\"out\":true,\"text\":\"$MyPass p|\"}]},\"incomingSearches\":[{\"passive\":true,"
    "\"nick\":\"s\",\"ip\":null,\"port\":0,\"sizeMode\":\"any\",\"size\":0,\"type\":1,\"terms\":[\"w\"],\"tth\":null}],"
    "\"users\":{\"since\":0,\"next\":2,\"skip\":0,\"reset\":false,\"more\":false,\"changes\":[{\"nick\":\"u\",\"share\":1}]}}";

// The spliced line always keeps the template's length, since as many bytes are replaced as are put
// in. Input bytes 0, 10, 'a', 'b', 'c' overwrite the three bytes from offset 10.
QByteArray input(const std::uint8_t *data, std::size_t size)
{
    if (size > 0 && data[0] == '{')
        return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray line = kTemplate;
    // Too short to hold an offset: the untouched template is used, so the plain reply is exercised
    // as well.
    if (size < 2)
        return line;
    // High byte first: 1 and 4 give 260. The remainder keeps the offset inside the line.
    const qsizetype offset = ((qsizetype(data[0]) << 8) | data[1]) % line.size();
    // Input reaching past the end of the line is cut off. With exactly two input bytes n is 0 and
    // nothing changes.
    const qsizetype n = std::min<qsizetype>(qsizetype(size) - 2, line.size() - offset);
    line.replace(offset, n, reinterpret_cast<const char *>(data + 2), n);
    return line;
}

} // namespace

// One line is decoded, a session is filled with the reply's own values, and both go to the
// acceptance check. An accepted reply is then also put through the calls that compare and describe
// its state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 70000)
        return 0;
    const QByteArray line = input(data, size);
    auto incoming = HubReplyAcceptance::Incoming::fromLine(line);
    HubReplyAcceptance::Session session;
    // When nothing was decoded the session keeps its defaults and still goes to accept, so that
    // path runs too.
    if (incoming.reply) {
        const HubReply &r = *incoming.reply;
        session.pendingId = r.id;
        session.profilePath = r.profile;
        // The template gives h.net:411 here. If host and port form no valid address, the session's
        // default one stays.
        if (auto address = HubAddress::validating(r.host + QLatin1Char(':') + QString::number(r.port)))
            session.address = *address;
        session.endpointIP = r.ip;
        session.relayPort = r.relayPort;
        session.encoding = r.encoding;
        session.pid = r.pid;
        (void)r.validIncomingSearches();
        (void)r.validationFailureSection();
        // The page's own since and skip are passed as the expected values, so they agree whatever
        // the input says; only the revision comes from another part of the reply.
        if (r.users)
            (void)r.users->validate(r.users->since, r.users->skip, r.state.userRevision);
        if (r.state.search) {
            // Merge the page against itself as a kept list too: a second page of one search.
            if (auto first = r.state.search->mergingPage(std::nullopt))
                session.receivedSearch = *first;
        }
    }
    // The decoded line is moved away here, so whatever the session needs from it has to be copied
    // before this call.
    auto verdict = HubReplyAcceptance::accept(session, std::move(incoming));
    if (verdict.reply) {
        (void)HubSnapshot::differsOnScreen(verdict.reply->state, std::nullopt);
        (void)verdict.reply->state.displayMessage();
    }
    return 0;
}
