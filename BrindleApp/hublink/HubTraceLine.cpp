/*
 * Turns a JSON object into a trace line, then returns a checked copy whose password or key
 * argument is masked.
 */
#include "BrindleApp/hublink/HubTraceLine.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubText.h"

HubTraceLine HubTraceLine::decode(const HubJson &json)
{
    HubTraceLine l;
    l.out = json.boolAt(u"out");
    l.seq = json.int64At(u"seq");
    l.text = json.stringAt(u"text");
    return l;
}

Result<HubTraceLine, HubError> HubTraceLine::validated() const
{
    using R = Result<HubTraceLine, HubError>;
    if (seq < 1 || seq > 9007199254740991LL)
        return R::failure(HubError::Kind::invalidReply);
    // UTF-8 never takes fewer bytes than the text has UTF-16 units, so the cheap size test rejects
    // long text before its bytes are counted.
    if (text.isEmpty() || text.size() > 4096 || HubText::utf8Length(text) > 4096)
        return R::failure(HubError::Kind::invalidReply);
    HubTraceLine line = *this;
    // A password or key must never be shown; the helper's own hidden form continues with "<".
    for (const QLatin1StringView prefix : {QLatin1StringView("$MyPass "), QLatin1StringView("$Key ")}) {
        if (!text.startsWith(prefix))
            continue;
        // The size test comes first so that a bare prefix is not indexed past its end. "$MyPass
        // abc" keeps only "$MyPass" plus the marker, which brings its own space, hence chopped(1).
        if (text.size() == prefix.size() || text[prefix.size()] != u'<')
            line.text = prefix.chopped(1) + L10n::tr(ru(" <скрыто>"));
        break;
    }
    return line;
}
