#pragma once
// What a priority change applies to: some rows by id, or a folder with all its descendants.
#include <QSet>
#include <QString>

class QueueTarget {
public:
    enum class Kind { ids, folder };

    static QueueTarget ids(QSet<qint64> ids)
    {
        QueueTarget t(Kind::ids);
        t.m_ids = std::move(ids);
        return t;
    }
    static QueueTarget folder(QString folderID)
    {
        QueueTarget t(Kind::folder);
        t.m_folder = std::move(folderID);
        return t;
    }

    Kind kind() const { return m_kind; }
    const QSet<qint64> &idSet() const { return m_ids; }
    const QString &folderID() const { return m_folder; }

    friend bool operator==(const QueueTarget &, const QueueTarget &) = default;

private:
    explicit QueueTarget(Kind k) : m_kind(k) {}
    Kind m_kind;
    QSet<qint64> m_ids;
    QString m_folder;
};
