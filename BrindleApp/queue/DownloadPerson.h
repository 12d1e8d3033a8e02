#pragma once
// One person who serves files: a hub and a nickname there. Persons compare by canonical
// equivalence (two spellings of the same text are one person); the stored texts are kept as
// given because they go back to the hub unchanged.
#include <QHash>
#include <QString>

struct DownloadPerson {
    QString hub;
    QString nickname;

    // The form used for equality and hashing.
    static QString key(const QString &text)
    {
        // Almost every name is already composed; normalizing an ASCII text costs a quick check.
        return text.normalized(QString::NormalizationForm_C);
    }
    static bool sameText(const QString &a, const QString &b) { return a == b || key(a) == key(b); }

    friend bool operator==(const DownloadPerson &a, const DownloadPerson &b)
    {
        return sameText(a.hub, b.hub) && sameText(a.nickname, b.nickname);
    }
};

inline size_t qHash(const DownloadPerson &p, size_t seed = 0)
{
    return qHashMulti(seed, DownloadPerson::key(p.hub), DownloadPerson::key(p.nickname));
}
