#pragma once
// The hub addresses, nicknames and folders of the queued entries, each stored once and counted:
// a text leaves the table with the last entry that names it, so the table never outgrows the
// queue however many people and folders come and go.
#include <QHash>
#include <QString>

#include <vector>

class QueueTextTable {
public:
    quint32 acquire(const QString &text);
    void retain(quint32 index) { ++m_refs[index]; }
    void release(quint32 index);
    const QString &text(quint32 index) const { return m_texts[index]; }
    // The number of texts some entry still names.
    qsizetype size() const { return m_index.size(); }

private:
    std::vector<QString> m_texts;
    std::vector<quint32> m_refs;
    std::vector<quint32> m_free;
    QHash<QString, quint32> m_index;
};
