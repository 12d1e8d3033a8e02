/*
 * Decodes one hub menu command and checks its ranges, text lengths and required fields; decode()
 * itself checks none of these.
 */
#include "BrindleApp/hublink/HubUserCommandSnapshot.h"

#include "BrindleApp/hublink/HubText.h"

HubUserCommandSnapshot HubUserCommandSnapshot::decode(const HubJson &json)
{
    HubUserCommandSnapshot c;
    c.type = json.int64At(u"type");
    c.context = json.int64At(u"context");
    c.name = json.stringAt(u"name");
    c.text = json.stringAt(u"text");
    return c;
}

Result<Unit, HubError> HubUserCommandSnapshot::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    // Context must fit in four bits, 0 to 15.
    if (type < 0 || type > 2 || context < 0 || context > 15)
        return bad;
    if (!HubText::bounded(name, 256, true) || !HubText::bounded(text, 1024, true))
        return bad;
    // A separator, type 0, may have empty name and text; types 1 and 2 need both.
    if (type != 0 && (name.isEmpty() || text.isEmpty()))
        return bad;
    return Unit{};
}
