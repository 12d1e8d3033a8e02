/*
 * Reads a chat window from the helper's JSON and checks it in a separate step. decode and
 * decodeMessage only copy fields and refuse nothing themselves, so a snapshot must pass validate
 * before its sequence numbers or texts are relied on.
 */
#include "BrindleApp/hublink/HubChatSnapshot.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubText.h"

HubChatMessage HubChatSnapshot::decodeMessage(const HubJson &json)
{
    HubChatMessage m;
    m.seq = json.int64At(u"seq");
    m.scope = json.optionalString(u"scope");
    m.from = json.stringAt(u"from");
    m.text = json.stringAt(u"text");
    m.own = json.boolAt(u"own");
    return m;
}

Result<Unit, HubError> HubChatSnapshot::validateMessage(const HubChatMessage &m)
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    if (m.seq < 1 || m.seq > 9007199254740991LL)
        return bad;
    if (!HubText::isPeerName(m.from, 128))
        return bad;
    if (!hublink::isReceivableChatText(m.text))
        return bad;
    if (m.scope && !HubText::isPeerName(*m.scope, 128))
        return bad;
    return Unit{};
}

HubChatSnapshot HubChatSnapshot::decode(const HubJson &json)
{
    HubChatSnapshot s;
    s.firstSeq = json.int64At(u"firstSeq");
    s.nextSeq = json.int64At(u"nextSeq");
    s.cooldownMs = json.int64At(u"cooldownMs");
    const auto &messages = json.arrayAt(u"messages");
    s.messages.reserve(messages.size());
    for (const HubJson &m : messages)
        s.messages.push_back(decodeMessage(m));
    return s;
}

Result<Unit, HubError> HubChatSnapshot::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    if (firstSeq < 1 || firstSeq > nextSeq || nextSeq > 9007199254740991LL)
        return bad;
    if (cooldownMs < 0 || cooldownMs > 1200)
        return bad;
    // With firstSeq and the count both bounded before the loop, firstSeq plus an index cannot
    // overflow.
    if (messages.size() > size_t(maximumMessages))
        return bad;
    for (size_t i = 0; i < messages.size(); ++i) {
        if (auto r = validateMessage(messages[i]); !r)
            return r;
        // The numbers must run from firstSeq without a gap or duplicate: 5, 6, 7 when firstSeq is
        // 5.
        if (messages[i].seq != firstSeq + qint64(i) || messages[i].seq >= nextSeq)
            return bad;
    }
    // Three messages from 5 therefore need a nextSeq of 8. An empty window is exempt, so firstSeq
    // may then lie below nextSeq.
    if (!messages.empty() && firstSeq + qint64(messages.size()) != nextSeq)
        return bad;
    return Unit{};
}
