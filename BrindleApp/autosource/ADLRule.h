#pragma once
// Automatic-download rules: a few words looked for in a file's name, a folder above it or its
// whole path, an optional size bound, and whether the matches are queued or only reported. Plain
// values, their JSON form, and the walk that finds a rule list's matches in one file list. None of
// it holds state, so the walk may run on any thread.
#include "BrindleApp/platform/Result.h"
#include "QueueCore/DCFileList.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

struct ADLRule {
    enum class Scope { fileName, folderName, fullPath };
    enum class SizeBound { any, atLeast, atMost };
    static constexpr std::array<Scope, 3> allScopes{Scope::fileName, Scope::folderName, Scope::fullPath};
    static constexpr std::array<SizeBound, 3> allSizeBounds{SizeBound::any, SizeBound::atLeast, SizeBound::atMost};

    QUuid id = QUuid::createUuid();
    QString pattern;
    Scope scope = Scope::fileName;
    SizeBound sizeBound = SizeBound::any;
    qint64 sizeBytes = 0;
    bool isOn = true;
    bool queues = false;
    QString collects;

    // The words of the pattern: split at every Unicode white space, each in NFC and lower case,
    // empty ones dropped, duplicates kept.
    QStringList terms() const;
    bool isUsable() const;
    // The label a match carries: `collects`, or the pattern as typed when that is empty.
    const QString &label() const { return collects.isEmpty() ? pattern : collects; }

    // A text of a list brought into the form words are compared with (NFC, then lower case).
    static QString prepared(const QString &text);
    // Every word occurs in the prepared text.
    static bool contains(const QString &prepared, const QStringList &terms);

    static QString rawValue(Scope scope);
    static QString rawValue(SizeBound bound);
    static std::optional<Scope> scopeFromRaw(const QString &raw);
    static std::optional<SizeBound> sizeBoundFromRaw(const QString &raw);

    QJsonObject json() const;
    // Strict: every member present with its type, a valid UUID, known raw values.
    static std::optional<ADLRule> fromJson(const QJsonObject &object);
    static QByteArray encode(const std::vector<ADLRule> &rules);
    // The whole array or nothing: one unreadable rule refuses all of them.
    static std::optional<std::vector<ADLRule>> decode(const QByteArray &data);

    friend bool operator==(const ADLRule &, const ADLRule &) = default;
};

// One file of a list that a rule selected.
struct ADLMatch {
    qint64 nodeID = 0;
    QUuid ruleID;
    QString name;
    QString path;
    qint64 size = 0;
    bool queues = false;
    QString collects;
    friend bool operator==(const ADLMatch &, const ADLMatch &) = default;
};

class ADLRules {
public:
    ADLRules() = delete;
    static constexpr qint64 nodeLimit = 400'000;
    static constexpr int folderLevels = 64;
    static constexpr qsizetype storeLimit = 2000;

    // The matches of the usable rules in the list's node order, at most `limit`; each file goes to
    // the first usable rule it satisfies. Only the first 400,000 nodes are looked at.
    static std::vector<ADLMatch> matches(const DCFileList &list, const std::vector<ADLRule> &rules, qsizetype limit);
};
