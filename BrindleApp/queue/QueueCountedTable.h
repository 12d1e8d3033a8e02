#pragma once
// Values the queued entries share (hub addresses, nicknames, folders, hub connections), each
// stored once and counted: a value leaves the table with the last entry that names it, so the
// table never outgrows the queue however many people and folders come and go.
#include <QHash>

#include <vector>

template <typename T>
class QueueCountedTable {
public:
    quint32 acquire(const T &value)
    {
        const auto found = m_index.constFind(value);
        if (found != m_index.constEnd()) {
            ++m_refs[*found];
            return *found;
        }
        quint32 index;
        if (!m_free.empty()) {
            index = m_free.back();
            m_free.pop_back();
            m_values[index] = value;
            m_refs[index] = 1;
        } else {
            index = quint32(m_values.size());
            m_values.push_back(value);
            m_refs.push_back(1);
        }
        m_index.insert(value, index);
        return index;
    }

    void retain(quint32 index) { ++m_refs[index]; }

    void release(quint32 index)
    {
        if (--m_refs[index] != 0)
            return;
        m_index.remove(m_values[index]);
        m_values[index] = T();
        m_free.push_back(index);
    }

    const T &value(quint32 index) const { return m_values[index]; }
    // The number of values some entry still names.
    qsizetype size() const { return m_index.size(); }

private:
    std::vector<T> m_values;
    std::vector<quint32> m_refs;
    std::vector<quint32> m_free;
    QHash<T, quint32> m_index;
};
