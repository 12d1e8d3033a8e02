/*
 * Changes the per-scope drafts, emitting aboutToChange before the hash is touched and staying
 * silent when nothing would differ.
 */
#include "BrindleApp/hubs/HubChatDrafts.h"

void HubChatDrafts::set(const QString &text, const QString &scope)
{
    if (text == m_drafts.value(scope))
        return;
    emit aboutToChange();
    if (text.isEmpty())
        m_drafts.remove(scope);
    else
        m_drafts.insert(scope, text);
}

void HubChatDrafts::clear()
{
    if (m_drafts.isEmpty())
        return;
    emit aboutToChange();
    m_drafts.clear();
}
