/*
 * Gives equal folders one shared text however they were written. One map leads from the written
 * form straight to the shared text, and the other holds each normalized path once.
 */
#include "BrindleApp/foundation/FolderPool.h"

#include <QStringList>

FolderPool &FolderPool::shared()
{
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto *pool = new FolderPool;
    return *pool;
}

QString FolderPool::normalized(const QString &path)
{
    QStringList kept;
    for (const QString &piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (piece == QLatin1String("."))
            continue;
        if (piece == QLatin1String("..")) {
            // A ".." at the root is dropped: "/../a//b/./../c/" becomes "/a/c", and an empty path
            // becomes "/".
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(piece);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

QString FolderPool::folder(const QString &pathAsWritten)
{
    {
        std::lock_guard guard(m_lock);
        const auto found = m_asWritten.constFind(pathAsWritten);
        if (found != m_asWritten.constEnd())
            return *found;
    }
    QString path = normalized(pathAsWritten);
    std::lock_guard guard(m_lock);
    // Looked up again under the lock, because another thread may have added this folder during
    // normalizing.
    const auto known = m_folders.constFind(path);
    if (known != m_folders.constEnd())
        path = *known;
    else if (m_folders.size() < mapLimit)
        m_folders.insert(path, path);
    if (m_asWritten.size() < mapLimit)
        m_asWritten.insert(pathAsWritten, path);
    return path;
}

qsizetype FolderPool::folderCount() const
{
    std::lock_guard guard(m_lock);
    return m_folders.size();
}

qsizetype FolderPool::asWrittenCount() const
{
    std::lock_guard guard(m_lock);
    return m_asWritten.size();
}
