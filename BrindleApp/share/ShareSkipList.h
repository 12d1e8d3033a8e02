#pragma once
// File-name patterns the user never shares: "*" any run of characters (also "/"), "?" one
// character, everything else itself, compared without regard to case.
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

class ShareSkipList {
public:
    static constexpr int kMaximumPatterns = 200;
    static constexpr int kMaximumPatternLength = 128;

    ShareSkipList() = default;
    // Trimmed, without empty, over-long or multi-line patterns or case-insensitive repeats,
    // at most 200.
    explicit ShareSkipList(const QStringList &patterns);
    // Patterns separated by "," or line breaks.
    static ShareSkipList parse(const QString &text);

    const QStringList &patterns() const { return m_patterns; }
    // The relative path is skipped when a pattern matches its last component or the whole path.
    bool skips(const QString &path) const;
    // Whole-text match, character (grapheme) by character.
    static bool matches(const QStringList &pattern, const QStringList &text);
    // The characters of a text, each in NFC, so that equivalent spellings compare equal.
    static QStringList characters(const QString &text);

    QJsonArray toJson() const;
    static std::optional<ShareSkipList> fromJson(const QJsonValue &value);

    friend bool operator==(const ShareSkipList &, const ShareSkipList &) = default;

private:
    QStringList m_patterns;
    QList<QStringList> m_lowered; // each pattern's characters, lower-cased
};
