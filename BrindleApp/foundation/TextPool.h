#pragma once
// Shares one stored copy of texts that repeat across millions of queue entries (hub addresses,
// nicknames). The pool never evicts; once full it hands texts back unshared.
#include <QHash>
#include <QString>

#include <mutex>

class TextPool {
public:
    // Texts shorter than this fit Qt's own small allocations; pooling them saves nothing.
    static constexpr qsizetype minimumBytes = 16;

    explicit TextPool(qsizetype limit) : m_limit(limit) {}

    static TextPool &hubs();  // canonical hub addresses, up to 4,000
    static TextPool &names(); // nicknames, up to 40,000

    QString shared(const QString &text);

    qsizetype size() const;
    qsizetype limit() const { return m_limit; }

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_values;
    qsizetype m_limit;
};
