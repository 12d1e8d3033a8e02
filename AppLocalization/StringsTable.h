#pragma once
// One string table in the ".strings" text format, read by our own small reader:
//
//     /* comment */  // comment to the end of the line
//     "Русский ключ {0}" = "English text {0}";
//
// Keys and values are double-quoted UTF-8 texts; inside them \" \\ \n \t \r and \Uxxxx / \uxxxx
// (four hex digits, one UTF-16 unit) are the escapes. A later entry with the same key replaces
// the earlier one. scripts/check-strings.py reads the same grammar and refuses what this refuses.
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>

class StringsTable {
public:
    // Where and why reading stopped.
    struct ParseError {
        qsizetype line = 0; // 1-based
        QString reason;
    };

    // Tables are part of the installation, not outside input; the cap only stops a misplaced
    // huge file from being read into memory whole.
    static constexpr qint64 maximumFileBytes = 64LL * 1024 * 1024;

    StringsTable() = default;

    // Reads a whole table. On a syntax error the entries read before it are kept in `partial`
    // (when given) and the error describes the first fault.
    static std::optional<StringsTable> parse(QByteArrayView utf8, ParseError *error = nullptr,
                                             StringsTable *partial = nullptr);
    // Reads the file at `path`; a missing or unreadable file is an error at line 0.
    static std::optional<StringsTable> load(const QString &path, ParseError *error = nullptr,
                                            StringsTable *partial = nullptr);

    // The entry for `key`, or nullptr. The pointer stays valid while the table lives unchanged.
    const QString *find(const QString &key) const
    {
        const auto it = m_entries.constFind(key);
        return it == m_entries.cend() ? nullptr : &it.value();
    }
    QString value(const QString &key, const QString &fallback) const
    {
        const QString *found = find(key);
        return found ? *found : fallback;
    }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    void insert(const QString &key, const QString &value) { m_entries.insert(key, value); }

private:
    QHash<QString, QString> m_entries;
};
