/*
 * Turns one line of JSON into a typed reply, and names the part of a decoded reply that fails its
 * checks. Decoding settles shape and types only; ranges and limits are left to the validate calls,
 * which HubReplyAcceptance runs afterwards. A reply that decoded is therefore not yet fit for use.
 */
#include "BrindleApp/hublink/HubReply.h"

std::optional<HubReply> HubReply::decode(QByteArrayView line)
{
    // Checked before parsing, so an oversized line costs no parsing work; exactly 65536 bytes
    // still passes.
    if (line.size() > maximumLineBytes)
        return std::nullopt;
    auto json = HubJson::parse(line);
    if (!json || json->type() != HubJson::Type::object)
        return std::nullopt;
    // The field readers and nested decoders report trouble by throwing, so one bad field abandons
    // the whole reply and no half-filled one gets out.
    try {
        HubReply r;
        r.kind = json->stringAt(u"kind");
        r.id = json->int64At(u"id");
        r.ok = json->boolAt(u"ok");
        r.pid = json->int32At(u"pid");
        r.profile = json->stringAt(u"profile");
        r.host = json->stringAt(u"host");
        r.ip = json->stringAt(u"ip");
        r.port = json->int64At(u"port");
        r.relayPort = json->int64At(u"relayPort");
        const auto encoding = hubTextEncodingFromRawValue(json->stringAt(u"encoding"));
        if (!encoding)
            return std::nullopt;
        r.encoding = *encoding;
        r.state = HubSnapshot::decode(json->required(u"state"));
        r.error = json->optionalString(u"error");
        // An absent key leaves the field unset, which differs from an empty array: that gives a
        // list with no entries.
        if (const HubJson *v = json->optional(u"incomingSearches")) {
            std::vector<HubIncomingSearch> list;
            list.reserve(v->items().size());
            for (const HubJson &s : v->items())
                list.push_back(HubIncomingSearch::decode(s));
            r.incomingSearches = std::move(list);
        }
        if (const HubJson *v = json->optional(u"users"))
            r.users = HubUserPage::decode(*v);
        if (const HubJson *v = json->optional(u"commands")) {
            std::vector<HubUserCommandSnapshot> list;
            list.reserve(v->items().size());
            for (const HubJson &c : v->items())
                list.push_back(HubUserCommandSnapshot::decode(c));
            r.commands = std::move(list);
        }
        if (const HubJson *v = json->optional(u"trace"))
            r.trace = HubTracePage::decode(*v);
        r.protocolVersion = json->int64At(u"protocol");
        return r;
    } catch (const HubJson::Malformed &) {
        return std::nullopt;
    } catch (const HubError &) {
        return std::nullopt;
    }
}

// Runs the checks again in a fixed order and returns the name of the first that fails, which need
// not be the check that caused the refusal. It serves only to label a refusal and decides nothing
// about acceptance.
QString HubReply::validationFailureSection() const
{
    if (incomingSearches)
        for (const HubIncomingSearch &s : *incomingSearches)
            if (!s.validate())
                return QStringLiteral("incoming search");
    if (commands) {
        if (commands->size() > size_t(maximumCommands))
            return QStringLiteral("command count");
        for (const HubUserCommandSnapshot &c : *commands)
            if (!c.validate())
                return QStringLiteral("command");
    }
    if (trace && !trace->validated())
        return QStringLiteral("trace");
    if (state.search && !state.search->validate())
        return QStringLiteral("search snapshot");
    if (state.peerRequest && !state.peerRequest->validate())
        return QStringLiteral("peer request");
    if (state.peerCalls && !state.peerCalls->validate())
        return QStringLiteral("peer calls");
    if (state.chat && !state.chat->validate())
        return QStringLiteral("chat snapshot");
    if (state.tls && !HubSnapshot::validTLS(*state.tls))
        return QStringLiteral("TLS snapshot");
    if (state.share && !HubSnapshot::validShare(*state.share))
        return QStringLiteral("share snapshot");
    if (state.activeEndpoint && !HubSnapshot::validActiveEndpoint(*state.activeEndpoint))
        return QStringLiteral("active endpoint");
    // Comes after the separate parts of the state so that a bad chat or share is reported by its
    // own name and not by this general one.
    if (!state.validate())
        return QStringLiteral("snapshot fields");
    // Reached when every check above passes, as with a reply whose id differs from the pending
    // one, or one with 257 valid incoming searches, a count not tested here.
    return QStringLiteral("reply envelope");
}

// Invalid entries are filtered here because acceptance limits only the number of incoming
// searches, so one bad entry does not cost the whole reply. An absent list gives an empty result.
std::vector<HubIncomingSearch> HubReply::validIncomingSearches() const
{
    std::vector<HubIncomingSearch> valid;
    if (!incomingSearches)
        return valid;
    for (const HubIncomingSearch &s : *incomingSearches)
        if (s.validate())
            valid.push_back(s);
    return valid;
}
