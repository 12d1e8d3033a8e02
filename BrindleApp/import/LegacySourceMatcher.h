#pragma once
// What the download queue remembers while it recognises sources known only by their client
// identifier: per hub spelling, the identifiers computed so far, the nicknames already hashed,
// and the user-list revision up to which every nickname is hashed. A value; main thread.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

struct LegacySourceMatcher {
    QHash<QString, QHash<QString, QString>> found;
    QHash<QString, QSet<QString>> hashed;
    QHash<QString, QString> through;

    // Hashes the nicknames of one hub's list not hashed yet, while the budget lasts; true when
    // this revision of the list is wholly hashed.
    bool look(const QString &spelling, const QString &revision, const QStringList &users, qint64 &budget);
    void clear();
};
