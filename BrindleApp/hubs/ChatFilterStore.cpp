/*
 * Keeps two lists as the user entered them and, beside them, folded copies used for matching. An
 * edit builds its result first, emits aboutToChange, swaps the list in and calls commit, which
 * rebuilds the folded copies, writes both lists to the defaults and clears the error. hides reads
 * only the folded copies, so a list changed without refold would go on filtering by its old
 * entries.
 */
#include "BrindleApp/hubs/ChatFilterStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/TextFolding.h"
#include "BrindleApp/platform/UserDefaults.h"

namespace {

// Limits count UTF-8 bytes, not letters: 64 Cyrillic letters already make the 128 bytes an entry
// may have.
qsizetype utf8Size(const QString &text) { return text.toUtf8().size(); }

QStringList readList(UserDefaults *defaults, const QString &key, int limit)
{
    QStringList kept;
    if (!defaults)
        return kept;
    // Entries of unfit size are skipped and do not count towards the limit; duplicates do, since
    // they are dropped only after the loop.
    for (const QString &entry : defaults->stringList(key).value_or(QStringList())) {
        if (kept.size() >= limit)
            break;
        const qsizetype bytes = utf8Size(entry);
        if (bytes >= 1 && bytes <= ChatFilterStore::maximumEntryBytes)
            kept.append(entry);
    }
    kept.removeDuplicates();
    return kept;
}

// The list without the entries `drop` names, or nothing when it names none.
template <typename Drop>
std::optional<QStringList> without(const QStringList &list, Drop drop)
{
    QStringList kept;
    for (const QString &entry : list)
        if (!drop(entry))
            kept.append(entry);
    if (kept.size() == list.size())
        return std::nullopt;
    return kept;
}

}

ChatFilterStore::ChatFilterStore(UserDefaults *defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_ignored(readList(defaults, ignoredKey, maximumIgnored)),
      m_phrases(readList(defaults, phrasesKey, maximumPhrases))
{
    // The initialisers fill only the lists as entered; hides matches nothing until the folded
    // copies exist.
    refold();
}

void ChatFilterStore::setHidden(qint64 value)
{
    if (value == m_hidden)
        return;
    emit aboutToChange();
    m_hidden = value;
}

void ChatFilterStore::setError(std::optional<QString> text)
{
    if (text == m_error)
        return;
    emit aboutToChange();
    m_error = std::move(text);
}

void ChatFilterStore::refold()
{
    m_foldedIgnored.clear();
    for (const QString &nick : m_ignored)
        m_foldedIgnored.insert(TextFolding::foldTrimmed(nick));
    m_foldedPhrases.clear();
    for (const QString &phrase : m_phrases) {
        // A phrase that folds to nothing is left out, because every text contains the empty string
        // and each line would be hidden.
        QString folded = TextFolding::foldTrimmed(phrase);
        if (!folded.isEmpty())
            m_foldedPhrases.append(std::move(folded));
    }
}

void ChatFilterStore::commit()
{
    refold();
    if (m_defaults) {
        m_defaults->set(ignoredKey, m_ignored);
        m_defaults->set(phrasesKey, m_phrases);
    }
    // This emits aboutToChange a second time, but only when an earlier error has to go.
    setError(std::nullopt);
}

bool ChatFilterStore::hides(const QString &from, const QString &text) const
{
    // A nickname must match as a whole, while a phrase matches anywhere in the text: "spam" also
    // hides "antispam".
    if (m_foldedIgnored.contains(TextFolding::foldTrimmed(from)))
        return true;
    if (m_foldedPhrases.isEmpty())
        return false;
    const QString body = TextFolding::foldTrimmed(text);
    for (const QString &phrase : m_foldedPhrases)
        if (body.contains(phrase))
            return true;
    return false;
}

void ChatFilterStore::ignore(const QStringList &nicks)
{
    QStringList candidate = m_ignored;
    // The set grows with the candidate list, so two spellings of one nickname in the same call add
    // only the first.
    QSet<QString> folded = m_foldedIgnored;
    bool appended = false;
    for (const QString &nick : nicks) {
        const QString trimmed = nick.trimmed();
        if (trimmed.isEmpty() || utf8Size(trimmed) > maximumEntryBytes)
            continue;
        const QString key = TextFolding::fold(trimmed);
        if (folded.contains(key))
            continue;
        folded.insert(key);
        candidate.append(trimmed);
        appended = true;
    }
    if (!appended)
        return;
    // With 999 nicks stored and two new ones the candidate has 1001, so neither is added and
    // m_ignored stays as it was.
    if (candidate.size() > maximumIgnored) {
        setError(L10n::tr(ru("В списке игнорируемых может быть не больше {0} ников.", maximumIgnored)));
        return;
    }
    emit aboutToChange();
    m_ignored = std::move(candidate);
    commit();
}

void ChatFilterStore::unignore(const QStringList &nicks)
{
    QSet<QString> folded;
    for (const QString &nick : nicks)
        folded.insert(TextFolding::foldTrimmed(nick));
    auto kept = without(m_ignored, [&folded](const QString &nick) { return folded.contains(TextFolding::foldTrimmed(nick)); });
    // No match means no signal, no write, and an earlier error stays in place.
    if (!kept)
        return;
    emit aboutToChange();
    m_ignored = std::move(*kept);
    commit();
}

bool ChatFilterStore::addPhrase(const QString &phrase)
{
    const QString trimmed = phrase.trimmed();
    if (trimmed.isEmpty() || utf8Size(trimmed) > maximumEntryBytes) {
        setError(L10n::tr(ru("Фраза должна быть непустой и не длиннее {0} байт.", maximumEntryBytes)));
        return false;
    }
    const QString key = TextFolding::fold(trimmed);
    // Looked for before the limit is checked, so repeating a known phrase in a full list raises no
    // error.
    for (const QString &existing : m_phrases)
        if (TextFolding::foldTrimmed(existing) == key)
            return false;
    if (m_phrases.size() >= maximumPhrases) {
        setError(L10n::tr(ru("Фраз может быть не больше {0}.", maximumPhrases)));
        return false;
    }
    emit aboutToChange();
    m_phrases.append(trimmed);
    commit();
    return true;
}

void ChatFilterStore::removePhrases(const QSet<QString> &phrases)
{
    auto kept = without(m_phrases, [&phrases](const QString &phrase) { return phrases.contains(phrase); });
    if (!kept)
        return;
    emit aboutToChange();
    m_phrases = std::move(*kept);
    commit();
}
