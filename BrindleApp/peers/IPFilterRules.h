#pragma once
// The block list in force, shared by the whole process behind one lock: the inbox of inbound
// peers and the check before dialling ask it, from any thread.
#include "BrindleApp/peers/IPFilterList.h"

#include <QString>

#include <mutex>
#include <vector>

class IPFilterRules {
public:
    static IPFilterRules &shared();

    // Only a dotted IPv4 text can be blocked; nothing is while the rules are off.
    bool blocks(QStringView address) const;
    // The list and the switch change together, so a lookup sees the old or the new rules.
    void replace(std::vector<IPRange> ranges, bool enabled);
    void setEnabled(bool enabled);
    void clear();
    void noteRefusal();
    qint64 refusals() const;
    bool enabled() const;
    std::size_t rangeCount() const;

private:
    mutable std::mutex m_lock;
    std::vector<IPRange> m_ranges;
    bool m_enabled = false;
    qint64 m_refusals = 0;
};
