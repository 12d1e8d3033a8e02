/*
 * Interns texts under stable indices: a text keeps its slot from its first acquire to its last
 * release, then the slot waits in m_free for another text.
 */
#include "BrindleApp/queue/QueueTextTable.h"

quint32 QueueTextTable::acquire(const QString &text)
{
    const auto found = m_index.constFind(text);
    if (found != m_index.constEnd()) {
        ++m_refs[*found];
        return *found;
    }
    quint32 index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
        m_texts[index] = text;
        m_refs[index] = 1;
    } else {
        index = quint32(m_texts.size());
        m_texts.push_back(text);
        m_refs.push_back(1);
    }
    m_index.insert(text, index);
    return index;
}

void QueueTextTable::release(quint32 index)
{
    if (--m_refs[index] != 0)
        return;
    // Must precede the clearing below, since the slot's text is the key to remove.
    m_index.remove(m_texts[index]);
    m_texts[index] = QString();
    m_free.push_back(index);
}
