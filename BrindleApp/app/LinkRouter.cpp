/*
 * Passes link texts from other programs to the hooks: before ready() they wait in a bounded list,
 * afterwards they are parsed and go to the hub, magnet or error hook at once. The hooks therefore
 * have to be set before ready() is called, since a link delivered to an empty hook is lost.
 */
#include "BrindleApp/app/LinkRouter.h"

#include "BrindleApp/links/IncomingLink.h"

void LinkRouter::open(const QString &text)
{
    if (m_ready) {
        deliver(text);
        return;
    }
    if (m_pending.size() < maximumPending)
        m_pending.append(text);
}

void LinkRouter::ready()
{
    if (m_ready)
        return;
    // The flag is set and the list emptied before the first delivery, so a hook that calls open()
    // has its link delivered directly and cannot change the list being walked.
    m_ready = true;
    const QStringList held = std::exchange(m_pending, {});
    for (const QString &text : held)
        deliver(text);
}

void LinkRouter::deliver(const QString &text)
{
    const auto link = IncomingLink::parsing(text);
    if (!link) {
        if (report)
            report(errorDescription(link.error()));
        return;
    }
    if (const IncomingLink::Hub *hub = link->asHub()) {
        if (showHub)
            showHub(hub->address);
    } else if (const MagnetLink *magnet = link->asMagnet()) {
        if (showMagnet)
            showMagnet(*magnet);
    }
}

Result<std::shared_ptr<SearchDocument>, SearchCenter::Failure> LinkRouter::searchDocument(const MagnetLink &link,
                                                                                       SearchCenter &center)
{
    HubSearchDraft draft;
    draft.query = link.root();
    draft.type = HubSearchFileType::tth;
    auto document = center.create(draft, SearchScope::connected());
    if (document.ok())
        document.value()->setMagnet(link);
    return document;
}
