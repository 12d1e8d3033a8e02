/*
 * Decodes a page of user-list changes and checks it against the request it answers. Each change
 * becomes either a full user or a bare nickname for a departure. HubUserPage::validate() first
 * checks the paging numbers, then the changes, and stops at the first fault.
 */
#include "BrindleApp/hublink/HubUserPage.h"

#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubText.h"

namespace {

Result<Unit, HubError> invalid() { return Result<Unit, HubError>::failure(HubError::Kind::invalidReply); }

bool nameText(const QString &text, qsizetype bytes) { return HubText::bounded(text, bytes, true); }

} // namespace

Result<Unit, HubError> HubUser::validate() const
{
    if (!HubText::isPeerName(nick, 128))
        return invalid();
    if (share < 0 || share > 9007199254740991LL)
        return invalid();
    if (!nameText(description, 256) || !nameText(tag, 128) || !nameText(connection, 64) || !nameText(email, 128))
        return invalid();
    // The address is optional, so only a non-empty one must be a usable IPv4 address.
    if (!address.isEmpty() && !HubAddress::isUsableIPv4(address))
        return invalid();
    return Unit{};
}

HubUserChange HubUserChange::decode(const HubJson &json)
{
    HubUserChange c;
    c.nick = json.stringAt(u"nick");
    // An explicit false counts the same as a missing "gone".
    if (json.optionalBool(u"gone").value_or(false)) {
        // A departure carries its nickname and nothing else the change table knows.
        static const char16_t *const others[] = {u"share", u"description", u"tag", u"connection", u"email", u"op",
                                                 u"bot",   u"tls",         u"away", u"passive",   u"legacy", u"ip"};
        for (const char16_t *k : others)
            if (json.find(QStringView(k)))
                throw HubError(HubError::Kind::invalidReply);
        return c;
    }
    // Absent fields fall back to zero, empty or false. The change therefore carries a complete
    // user, not a difference to merge into an older one.
    HubUser u;
    u.nick = c.nick;
    u.share = json.optionalInt64(u"share").value_or(0);
    u.description = json.optionalString(u"description").value_or(QString());
    u.tag = json.optionalString(u"tag").value_or(QString());
    u.connection = json.optionalString(u"connection").value_or(QString());
    u.email = json.optionalString(u"email").value_or(QString());
    u.isOperator = json.optionalBool(u"op").value_or(false);
    u.isBot = json.optionalBool(u"bot").value_or(false);
    u.speaksTLS = json.optionalBool(u"tls").value_or(false);
    u.isAway = json.optionalBool(u"away").value_or(false);
    u.isPassive = json.optionalBool(u"passive").value_or(false);
    u.isLegacyName = json.optionalBool(u"legacy").value_or(false);
    u.address = json.optionalString(u"ip").value_or(QString());
    c.user = std::move(u);
    return c;
}

HubUserPage HubUserPage::decode(const HubJson &json)
{
    HubUserPage p;
    p.since = json.int64At(u"since");
    p.next = json.int64At(u"next");
    p.skip = json.int64At(u"skip");
    p.reset = json.boolAt(u"reset");
    p.more = json.boolAt(u"more");
    const auto &changes = json.arrayAt(u"changes");
    p.changes.reserve(changes.size());
    for (const HubJson &c : changes)
        p.changes.push_back(HubUserChange::decode(c));
    return p;
}

Result<Unit, HubError> HubUserPage::validate(qint64 requestedSince, qint64 requestedSkip,
                                             std::optional<qint64> revision) const
{
    // The paging checks below all compare with the revision, so a reply without one is refused.
    if (!revision)
        return invalid();
    const qint64 v = *revision;
    if (changes.size() > size_t(maximumChanges))
        return invalid();
    // The point the page really starts from: a reset restarts at 0 whatever was requested,
    // otherwise the reply must echo the requested since.
    qint64 effectiveSince;
    if (reset) {
        if (since != 0)
            return invalid();
        effectiveSince = 0;
    } else {
        if (since != requestedSince)
            return invalid();
        effectiveSince = requestedSince;
    }
    // The page may not move backwards or run past the revision.
    if (next < 0 || next < effectiveSince || next > v)
        return invalid();
    // An unfinished page must carry changes and advance, or the caller could ask for the same page
    // forever.
    if (more) {
        if (changes.empty() || !(effectiveSince < next && next < v))
            return invalid();
        // The first page from 0 sets skip to the current revision and later pages echo it. At
        // revision 500, a page from 0 to 200 has skip 500; the request from 200 then sends 500 and
        // gets it back while more pages follow.
        if (skip != (effectiveSince == 0 ? v : requestedSkip))
            return invalid();
    } else if (next != v || skip != 0) {
        // The last page must end exactly at the revision with skip back at 0. With nothing new,
        // next equals since and changes may be empty.
        return invalid();
    }
    for (const HubUserChange &c : changes) {
        if (c.user) {
            // The user's own nick is checked here; decode() gave the change the same one. A
            // departure has no user, so its nick is checked separately below.
            if (auto r = c.user->validate(); !r)
                return r;
        } else if (!HubText::bounded(c.nick, 128, false)) {
            return invalid();
        }
    }
    return Unit{};
}
