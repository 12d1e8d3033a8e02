/*
 * Decodes a trace page line by line, then checks its order and rebuilds it from validated lines,
 * so callers should show the returned page and not the decoded one.
 */
#include "BrindleApp/hublink/HubTracePage.h"

HubTracePage HubTracePage::decode(const HubJson &json)
{
    HubTracePage p;
    p.watching = json.boolAt(u"watching");
    p.dropped = json.int64At(u"dropped");
    const auto &lines = json.arrayAt(u"lines");
    p.lines.reserve(lines.size());
    for (const HubJson &l : lines)
        p.lines.push_back(HubTraceLine::decode(l));
    return p;
}

Result<HubTracePage, HubError> HubTracePage::validated() const
{
    using R = Result<HubTracePage, HubError>;
    if (dropped < 0 || lines.size() > size_t(maximumLines))
        return R::failure(HubError::Kind::invalidReply);
    // Numbers must strictly rise but may have gaps: 5, 9 passes, while 5, 5 fails. Empty and
    // single-line pages skip the loop.
    for (size_t i = 1; i < lines.size(); ++i)
        if (lines[i].seq <= lines[i - 1].seq)
            return R::failure(HubError::Kind::invalidReply);
    HubTracePage page;
    page.watching = watching;
    page.dropped = dropped;
    page.lines.reserve(lines.size());
    // One bad line rejects the whole page.
    for (const HubTraceLine &l : lines) {
        auto v = l.validated();
        if (!v)
            return R::failure(v.error());
        page.lines.push_back(std::move(*v));
    }
    return page;
}
