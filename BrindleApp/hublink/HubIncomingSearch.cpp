/*
 * Reads another user's search from JSON and checks that its fields agree with each other. decode
 * copies the fields and throws when one can't be read; validate then applies the ranges and the
 * rules between fields. Call both before relying on the values, since decode accepts, for example,
 * a port of 70000.
 */
#include "BrindleApp/hublink/HubIncomingSearch.h"

#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubPeerRequest.h"
#include "BrindleApp/hublink/HubText.h"

HubIncomingSearch HubIncomingSearch::decode(const HubJson &json)
{
    HubIncomingSearch s;
    s.passive = json.boolAt(u"passive");
    s.nick = json.optionalString(u"nick");
    s.ip = json.optionalString(u"ip");
    s.port = json.int64At(u"port");
    const auto mode = hubSearchSizeModeFromRawValue(json.stringAt(u"sizeMode"));
    if (!mode)
        throw HubJson::Malformed{};
    s.sizeMode = *mode;
    s.size = json.int64At(u"size");
    s.type = json.int64At(u"type");
    for (const HubJson &t : json.arrayAt(u"terms"))
        s.terms.append(t.toString());
    s.tth = json.optionalString(u"tth");
    s.legacy = json.optionalBool(u"legacy");
    s.reachable = json.optionalBool(u"reachable");
    return s;
}

Result<Unit, HubError> HubIncomingSearch::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    if (type < 1 || type > 10)
        return bad;
    if (size < 0 || size > HubSearchFilter::maximumBytes)
        return bad;
    // The flag is either absent or true; an explicit false is refused.
    if (legacy && !*legacy)
        return bad;
    if (reachable && (!*reachable || !passive))
        return bad;
    if (terms.size() > maximumTerms)
        return bad;
    for (const QString &t : terms)
        if (t.isEmpty() || HubText::utf8Length(t) > maximumTermBytes || !HubText::isWellFormed(t))
            return bad;
    // A passive searcher is known by nickname alone, with port 0; an active one by address and
    // port, without a nickname.
    if (passive) {
        if (!nick || ip || port != 0 || !HubPeerRequest::validateNickname(*nick))
            return bad;
    } else {
        if (nick || !ip || !HubAddress::isUsableIPv4(*ip) || port < 1 || port > 65535)
            return bad;
    }
    // Type 9 searches by tree hash and takes no terms; every other type needs at least one term
    // and no hash.
    if (type == 9) {
        if (!tth || !hublink::isTigerTreeRoot(*tth) || !terms.isEmpty())
            return bad;
    } else if (terms.isEmpty() || tth) {
        return bad;
    }
    return Unit{};
}
