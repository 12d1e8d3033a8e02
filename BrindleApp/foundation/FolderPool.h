#pragma once
// Shares one normalized path text per destination folder across the queue. Paths are absolute,
// without "." or ".." pieces, repeated or trailing slashes; links are not resolved and the file
// system is not asked. Both maps stop growing below 200,000 entries.
#include <QHash>
#include <QString>

#include <mutex>

class FolderPool {
public:
    static constexpr qsizetype mapLimit = 200'000;

    static FolderPool &shared();

    // The folder's normalized absolute path.
    QString folder(const QString &pathAsWritten);

    static QString normalized(const QString &path);

    qsizetype folderCount() const;
    qsizetype asWrittenCount() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_folders;
    QHash<QString, QString> m_asWritten;
};
