/*
 * Reads relayed connection requests from the helper's JSON in two stages. Decoding settles types
 * and known words and throws HubJson::Malformed at a required part it cannot read. Validation then
 * checks ranges and how the fields fit together, and returns invalidReply instead of throwing.
 * Decoding does not run validation, so a caller has to do both before relying on the values.
 */
#include "BrindleApp/hublink/HubPeerCall.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubPeerRequest.h"

HubEndpoint decodeHubEndpoint(const HubJson &json)
{
    const QString &ip = json.stringAt(u"ip");
    const qint64 port = json.int64At(u"port");
    // The range is checked in 64 bits before the narrowing to int; otherwise 4294967376 would turn
    // into port 80.
    if (port < 1 || port > 65535)
        throw HubJson::Malformed{};
    auto endpoint = HubEndpoint::make(ip, int(port));
    if (!endpoint)
        throw HubJson::Malformed{};
    return *endpoint;
}

// The caller's address is tried with port 1 merely to borrow the endpoint's address check; that
// endpoint is thrown away and only the text is kept.
HubPeerCall HubPeerCall::decode(const HubJson &json)
{
    HubPeerCall c;
    c.seq = json.int64At(u"seq");
    const QString &kind = json.stringAt(u"kind");
    if (kind == u"reverse")
        c.kind = Kind::reverse;
    else if (kind == u"connect")
        c.kind = Kind::connect;
    else
        throw HubJson::Malformed{};
    c.nick = json.optionalString(u"nick");
    if (const HubJson *e = json.optional(u"endpoint"))
        c.endpoint = decodeHubEndpoint(*e);
    c.secure = json.optionalBool(u"secure").value_or(false);
    c.legacy = json.optionalBool(u"legacy").value_or(false);
    c.waited = std::chrono::milliseconds(json.optionalInt64(u"waited").value_or(0));
    c.token = json.optionalString(u"token").value_or(QString());
    c.cid = json.optionalString(u"cid").value_or(QString());
    c.keyprint = json.optionalString(u"keyprint").value_or(QString());
    // Only a hint for sharing out invitations: an address that is missing, of another type or
    // not a plain IPv4 address is left out, and the call stands.
    if (const HubJson *a = json.optional(u"address");
        a && a->type() == HubJson::Type::string && HubEndpoint::make(a->toString(), 1).ok())
        c.address = a->toString();
    return c;
}

namespace {

// An empty token is valid and stands for none given. By the pairing rule, 64 CR LF pairs still
// pass although they take 128 code units, while a lone CR or LF counts by itself.
bool validToken(const QString &token)
{
    if (token.isEmpty())
        return true;
    // A CR LF pair counts as one character.
    qsizetype count = 0;
    for (qsizetype i = 0; i < token.size(); ++i) {
        const char16_t c = token[i].unicode();
        if (c > 0x7F || c == u' ')
            return false;
        if (c == u'\r' && i + 1 < token.size() && token[i + 1] == u'\n')
            ++i;
        ++count;
    }
    return count <= 64;
}

} // namespace

Result<Unit, HubError> HubPeerCall::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    // The upper bound is 2^53 - 1, up to which a double holds every whole number exactly.
    if (seq < 1 || seq > 9007199254740991LL)
        return bad;
    if (secure && kind != Kind::connect)
        return bad;
    if (waited.count() < 0 || waited > waitedAtMost)
        return bad;
    if (!validToken(token))
        return bad;
    if (!cid.isEmpty() && !hublink::isAdcCID(cid))
        return bad;
    if (!hublink::isAdvertisedKeyprint(keyprint))
        return bad;
    if (nick && !HubPeerRequest::validateNickname(*nick))
        return bad;
    // A reverse call needs a nickname and may not carry an endpoint. A connect call needs the
    // endpoint, and its nickname may be missing.
    if (kind == Kind::reverse && (!nick || endpoint))
        return bad;
    if (kind == Kind::connect && !endpoint)
        return bad;
    return Unit{};
}

HubPeerCalls HubPeerCalls::decode(const HubJson &json)
{
    HubPeerCalls p;
    p.nextSeq = json.int64At(u"nextSeq");
    const auto &calls = json.arrayAt(u"calls");
    p.calls.reserve(calls.size());
    // One unreadable call throws out of the loop, so a partly decoded window is never returned.
    for (const HubJson &c : calls)
        p.calls.push_back(HubPeerCall::decode(c));
    return p;
}

Result<Unit, HubError> HubPeerCalls::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    if (nextSeq < 1 || nextSeq > 9007199254740991LL)
        return bad;
    if (calls.size() > size_t(maximumCalls))
        return bad;
    // Strictly rising numbers rule out duplicates and make the last one the largest, so a single
    // comparison with nextSeq covers the whole window. Calls 5, 7 and 9 fit a nextSeq of 10 but
    // not 9; gaps are allowed.
    for (size_t i = 1; i < calls.size(); ++i)
        if (calls[i].seq <= calls[i - 1].seq)
            return bad;
    if (!calls.empty() && calls.back().seq >= nextSeq)
        return bad;
    for (const HubPeerCall &c : calls)
        if (auto r = c.validate(); !r)
            return r;
    return Unit{};
}
