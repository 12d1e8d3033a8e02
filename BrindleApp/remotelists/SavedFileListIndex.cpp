/*
 * Sorts each folder's children once, then answers row queries by filtering that stored order and
 * sorting again only when another order is asked for. The build step fills both hashes under each
 * directory's id, and queries only read them. Both poll the stop token and return nullopt when
 * stopped, which callers must tell apart from the empty list of an unknown id or a query without
 * matches.
 */
#include "BrindleApp/remotelists/SavedFileListIndex.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/NameOrder.h"

#include <QCollator>

#include <algorithm>
#include <optional>
#include <vector>

namespace {
QString folded(const QString &text)
{
    // Compatibility decomposition splits an accented letter into its base and a combining mark,
    // which the loop drops: "Café" ends as "cafe". Spacing marks are kept.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing)
            out.append(c);
    return out.toCaseFolded();
}

bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

}

int SavedFileListIndex::compareNames(const QString &a, const QString &b)
{
    return NameOrder::compare(a, b);
}

bool SavedFileListIndex::containsText(const QString &name, const QString &query)
{
    // Plain ASCII has no accents to drop: a case-blind search is the same answer, much faster.
    if (isAscii(name) && isAscii(query))
        return name.contains(query, Qt::CaseInsensitive);
    return folded(name).contains(folded(query));
}

std::optional<SavedFileListIndex> SavedFileListIndex::build(const DCFileList &document, std::stop_token stop)
{
    SavedFileListIndex index(document);
    const auto &list = index.m_document;
    const QCollator &collator = NameOrder::collator();
    for (qint64 id = 0; id < list.nodeCount(); ++id) {
        if (!list.isDirectory(id))
            continue;
        if (stop.stop_requested())
            return std::nullopt;
        const auto children = list.children(id);
        // Each name's collation key is made once, not once per comparison.
        struct Key {
            bool isDirectory;
            QCollatorSortKey name;
            qint64 id;
        };
        std::vector<Key> keys;
        keys.reserve(children.size());
        for (const auto child : children)
            keys.push_back({list.isDirectory(child), collator.sortKey(list.name(child)), child});
        // The id breaks ties between names that collate equal; std::sort is not stable, so without
        // it their order would be unspecified.
        std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            if (a.isDirectory != b.isDirectory)
                return a.isDirectory;
            const int c = a.name.compare(b.name);
            return c != 0 ? c < 0 : a.id < b.id;
        });
        QList<qint64> sorted;
        sorted.reserve(qsizetype(keys.size()));
        for (const Key &k : keys)
            sorted.append(k.id);
        QList<qint64> folders;
        // Picking from the sorted list gives the folders the same order without a second sort.
        // This must come before that list is moved into the hash.
        for (const qint64 child : sorted)
            if (list.isDirectory(child))
                folders.append(child);
        index.m_childrenByName.insert(id, std::move(sorted));
        index.m_directoryChildren.insert(id, std::move(folders));
    }
    return index;
}

std::optional<QList<qint64>> SavedFileListIndex::rows(qint64 directory, const QString &query, SavedFileListSort sort,
                                                      bool ascending, std::stop_token stop) const
{
    if (stop.stop_requested())
        return std::nullopt;
    const QString trimmed = query.trimmed();
    // Only directories have an entry, so a file's id gives an empty list, not nullopt.
    const auto found = m_childrenByName.constFind(directory);
    if (found == m_childrenByName.cend())
        return QList<qint64>();
    QList<qint64> kept;
    const QList<qint64> &children = *found;
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (i % 256 == 0 && stop.stop_requested())
            return std::nullopt;
        if (trimmed.isEmpty() || containsText(m_document.name(children[i]), trimmed))
            kept.append(children[i]);
    }
    // Filtering keeps the stored order, which already serves ascending names.
    if (sort != SavedFileListSort::name || !ascending) {
        const auto &list = m_document;
        // Folders stay first in either direction. Equal sizes fall back to the name, which also
        // follows the direction: files a, b, c of 5, 9, 5 bytes, descending by size, come out b,
        // c, a. Ids ascend regardless.
        std::stable_sort(kept.begin(), kept.end(), [&list, sort, ascending](qint64 a, qint64 b) {
            const bool da = list.isDirectory(a), db = list.isDirectory(b);
            if (da != db)
                return da;
            if (sort == SavedFileListSort::size && list.size(a) != list.size(b))
                return ascending ? list.size(a) < list.size(b) : list.size(a) > list.size(b);
            const int c = compareNames(list.name(a), list.name(b));
            if (c != 0)
                return ascending ? c < 0 : c > 0;
            return a < b;
        });
    }
    // The comparator does not look at the token, so a stop during the sort is noticed here.
    if (stop.stop_requested())
        return std::nullopt;
    return kept;
}
