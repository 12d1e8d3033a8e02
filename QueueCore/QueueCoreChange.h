/*
 * Builds small value objects, each naming one target and what happens to it. The public
 * constructor can only make an update; the insert and remove factories start from that and then
 * overwrite the kind, so those two kinds come only from them. No setters exist, so a change is
 * altered afterwards only by assigning or moving the whole object.
 */
#pragma once
// One entry of a revisioned change set for the queue engine's mirror.
#include "QueueCore/QueuePriority.h"

#include <QString>

class QueueCoreChange {
public:
    enum class Kind { update, insert, remove };

    // An update: new priority and downloaded bytes of a mirrored file.
    QueueCoreChange(QString target, QueuePriority priority, qint64 downloaded)
        : m_kind(Kind::update), m_target(std::move(target)), m_priority(priority), m_downloaded(downloaded)
    {
    }
    static QueueCoreChange update(QString target, QueuePriority priority, qint64 downloaded)
    {
        return QueueCoreChange(std::move(target), priority, downloaded);
    }
    static QueueCoreChange insert(QString target, qint64 size, QueuePriority priority, qint64 downloaded)
    {
        QueueCoreChange c(std::move(target), priority, downloaded);
        c.m_kind = Kind::insert;
        // Set only here; for the other kinds size() stays 0, which does not mean an empty file.
        c.m_size = size;
        return c;
    }
    static QueueCoreChange remove(QString target)
    {
        // Normal priority and 0 bytes are fillers the constructor needs, not values to apply.
        QueueCoreChange c(std::move(target), QueuePriority::normal, 0);
        c.m_kind = Kind::remove;
        return c;
    }

    Kind kind() const { return m_kind; }
    // The reference is valid only while this change lives.
    const QString &target() const { return m_target; }
    bool isStructural() const { return m_kind != Kind::update; }
    // Payloads: size only for an insert; priority and downloaded for an update or an insert.
    qint64 size() const { return m_size; }
    QueuePriority priority() const { return m_priority; }
    qint64 downloaded() const { return m_downloaded; }

    friend bool operator==(const QueueCoreChange &a, const QueueCoreChange &b)
    {
        if (a.m_target != b.m_target || a.m_kind != b.m_kind)
            return false;
        // Only the payload that counts for the kind is compared: two removes of one target are
        // equal.
        switch (a.m_kind) {
        case Kind::update: return a.m_priority == b.m_priority && a.m_downloaded == b.m_downloaded;
        case Kind::insert:
            return a.m_size == b.m_size && a.m_priority == b.m_priority && a.m_downloaded == b.m_downloaded;
        case Kind::remove: return true;
        }
        // A new kind without a case above would end here, unequal even to itself.
        return false;
    }

private:
    Kind m_kind;
    QString m_target;
    qint64 m_size = 0;
    QueuePriority m_priority;
    qint64 m_downloaded;
};
