#pragma once
// Decides the section and collection folder of a download from its remote folder names and the
// nickname of the person it comes from: a web site or IPv4 address named in a folder, else the
// deepest folder named after a person, else the outermost distinctive folder, else the nickname.
// Pure functions; the word sets are built once and then only read.
#include "BrindleApp/queue/CollectionRoute.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class CollectionRouter {
public:
    CollectionRouter() = delete;

    static constexpr qsizetype cleanBytes = 180;

    static CollectionRoute route(const QStringList &folders, const QString &nickname);
    // The site or address a folder name begins with, and what is left of the name after it.
    static std::optional<std::pair<QString, QString>> address(const QString &name);
    static bool isPerson(const QString &name);
    static int words(const QString &text);
    static QString untagged(const QString &name);
    static bool isDistinctive(const QString &name);

    static QString clean(const QString &text);
    static QString keyForm(const QString &text);
    static std::optional<QString> leadingHost(const QString &name);
    static bool isTechnical(const QString &token);
    static QString technicalTrimmed(const QString &text);

    // The number of distinct keys in the given-name set.
    static qsizetype givenNameCount();

private:
    static const char *givenNamesText();
    static const QSet<QString> &givenNames();
};
