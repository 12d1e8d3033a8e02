/*
 * Turns one search answer into a single tab-separated line, and returns invalidReply at the first
 * field that is out of bounds, so a refused answer yields no text at all.
 */
#include "BrindleApp/hublink/HubSearchAnswer.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubSearchRequest.h"
#include "BrindleApp/hublink/HubText.h"

Result<QString, HubError> HubSearchAnswer::line() const
{
    using R = Result<QString, HubError>;
    if (size < 0 || size > HubSearchFilter::maximumBytes)
        return R::failure(HubError::Kind::invalidReply);
    // There must be at least one slot in total: 0 of 1 free passes, 0 of 0 does not.
    if (totalSlots < 1 || totalSlots > 1000 || freeSlots < 0 || freeSlots > totalSlots)
        return R::failure(HubError::Kind::invalidReply);
    if (!hublink::isTigerTreeRoot(root))
        return R::failure(HubError::Kind::invalidReply);
    const qsizetype bytes = HubText::utf8Length(path);
    // The lower bound 0x20 also shuts out the tab, so a path cannot add a field to the line.
    const bool cleanPath = HubText::allScalars(path, [](char32_t c) { return c >= 0x20 && c != U'$' && c != U'|'; });
    if (bytes < 1 || bytes > 1024 || !cleanPath)
        return R::failure(HubError::Kind::invalidReply);
    const QChar tab(u'\t');
    return QString::number(size) + tab + QString::number(freeSlots) + tab + QString::number(totalSlots) + tab + root +
           tab + path;
}
