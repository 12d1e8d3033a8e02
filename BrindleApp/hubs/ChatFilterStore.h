#pragma once
// The chat filter of all hubs: ignored nicknames and hidden phrases, compared without regard to
// letter case or diacritics, kept in the user defaults, with a count of the lines it hid.
// Main thread only. A change affects only lines that arrive afterwards.
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

class UserDefaults;

class ChatFilterStore : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumIgnored = 1000;
    static constexpr int maximumPhrases = 200;
    static constexpr int maximumEntryBytes = 128;
    static inline const QString ignoredKey = QStringLiteral("chat.ignored.v1");
    static inline const QString phrasesKey = QStringLiteral("chat.phrases.v1");

    // Reads both lists from `defaults`; without defaults the filter lives in memory only.
    explicit ChatFilterStore(UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    const QStringList &ignored() const { return m_ignored; }
    const QStringList &phrases() const { return m_phrases; }
    const std::optional<QString> &error() const { return m_error; }
    // The ignored nicks as TextFolding::foldTrimmed gives them.
    const QSet<QString> &foldedIgnored() const { return m_foldedIgnored; }
    qint64 hidden() const { return m_hidden; }
    // The hub store counts each line it dropped on the filter's word.
    void setHidden(qint64 value);

    bool hides(const QString &from, const QString &text) const;
    // Adds the nicknames not yet ignored; refuses the whole call when the list would outgrow its limit.
    void ignore(const QStringList &nicks);
    void unignore(const QStringList &nicks);
    // True when the phrase was added; a phrase already present is refused without a message.
    bool addPhrase(const QString &phrase);
    // Removes exactly these phrases (no folding).
    void removePhrases(const QSet<QString> &phrases);

signals:
    void aboutToChange();

private:
    void setError(std::optional<QString> text);
    void commit();
    void refold();

    UserDefaults *m_defaults = nullptr;
    QStringList m_ignored;
    QStringList m_phrases;
    std::optional<QString> m_error;
    qint64 m_hidden = 0;
    QSet<QString> m_foldedIgnored;
    QStringList m_foldedPhrases;
};
