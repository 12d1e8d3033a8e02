/*
 * Reads one search result from JSON, checks it in a separate step and derives a short name from
 * its path. decode takes the values as they come, so the bounds hold only once validate has
 * succeeded.
 */
#include "BrindleApp/hublink/HubSearchResult.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubText.h"

HubSearchResult HubSearchResult::decode(const HubJson &json)
{
    HubSearchResult r;
    r.id = json.stringAt(u"id");
    r.nick = json.stringAt(u"nick");
    r.path = json.stringAt(u"path");
    r.size = json.int64At(u"size");
    r.tth = json.optionalString(u"tth");
    r.freeSlots = json.int64At(u"freeSlots");
    r.totalSlots = json.int64At(u"totalSlots");
    r.isDirectory = json.boolAt(u"isDirectory");
    r.reading = json.optionalString(u"reading");
    r.nickLegacy = json.optionalBool(u"nickLegacy");
    return r;
}

bool HubSearchResult::validTTH(const QString &text) { return hublink::isBase32Of39(text); }

Result<Unit, HubError> HubSearchResult::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    if (!hublink::isLowerHex(id, 64))
        return bad;
    if (!HubText::bounded(nick, 128, false) || !HubText::bounded(path, 1024, false))
        return bad;
    // A directory must report size 0; HubSearchSnapshot::validate compares that same number with
    // the size filter.
    if (size < 0 || (size != 0 && isDirectory))
        return bad;
    // A negative total needs no test of its own, since freeSlots is at least 0 and at most the
    // total. Here 0 of 0 is allowed.
    if (freeSlots < 0 || freeSlots > totalSlots || totalSlots > 1000000)
        return bad;
    if (reading && *reading != u"windows1251")
        return bad;
    // The flag needs a reading beside it only when it is true; false and absent are treated alike.
    if (nickLegacy.value_or(false) && !reading)
        return bad;
    if (tth && !validTTH(*tth))
        return bad;
    return Unit{};
}

QString HubSearchResult::name() const
{
    // Empty pieces are skipped, so a path ending in a backslash still gives its last folder, and
    // one made of backslashes alone is returned whole.
    const auto pieces = QStringView(path).split(u'\\', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return path;
    return pieces.back().toString();
}
