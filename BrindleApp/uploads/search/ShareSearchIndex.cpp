#include "BrindleApp/uploads/search/ShareSearchIndex.h"

#include "BrindleApp/search/center/SearchResultFilter.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>

namespace {

// The text after the last dot, spelled as found; empty without one or when it starts the name.
QString extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

bool needsComposition(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x1100 && c <= 0x11FF) ||
            (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || c == 0x2126 ||
            (c >= 0x212A && c <= 0x212B) || (c >= 0x3099 && c <= 0x309A) || (c >= 0xF900 && c <= 0xFAFF) ||
            (c >= 0xFE20 && c <= 0xFE2F))
            return true;
    }
    return false;
}

QString composed(const QString &text) { return text.normalized(QString::NormalizationForm_C); }

std::uint64_t fnv(const std::uint8_t *bytes)
{
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (int i = 0; i < 39; ++i) {
        h ^= bytes[i];
        h *= 0x100000001B3ULL;
    }
    return h;
}

bool contains(std::string_view haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string_view::npos;
}

} // namespace

QList<int> ShareSearchIndex::kinds(const QString &name)
{
    // One table of extensions for both: what we answer and how our own results are filtered.
    QList<int> codes = SearchResultFilter::kinds(name).values();
    std::sort(codes.begin(), codes.end());
    return codes;
}

QByteArray ShareSearchIndex::key(const QString &text)
{
    return (needsComposition(text) ? composed(text) : text).toLower().toUtf8();
}

qsizetype ShareSearchIndex::nameBytes(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return QStringView(path).sliced(slash + 1).toUtf8().size();
}

ShareSearchIndex::ShareSearchIndex(const QList<Directory> &directories)
    : recent(std::make_shared<Recent>())
{
    size_t total = 0;
    size_t nameTotal = 0;
    for (const Directory &d : directories) {
        total += size_t(d.entries.size());
        for (const ShareIndex::Entry &e : d.entries)
            nameTotal += size_t(nameBytes(e.path));
    }
    fileKeys.starts.reserve(total + 1);
    fileNames.starts.reserve(total + 1);
    fileNames.bytes.reserve(nameTotal);
    fileKeys.bytes.reserve(nameTotal + nameTotal / 16);
    sizes.reserve(total);
    kindBits.reserve(total);
    roots.reserve(total * 39);

    std::vector<std::int32_t> fileFolder;
    fileFolder.reserve(total);
    QHash<QString, std::uint16_t> bitsByExtension;

    const auto addFolder = [&](const QString &name, std::int32_t parent) {
        const QByteArray k = key(name);
        folderKeys.append(k);
        folderNames.push_back(name);
        folderParent.push_back(parent);
        return std::int32_t(folderNames.size() - 1);
    };

    for (const Directory &d : directories) {
        if (d.name.isEmpty() || d.name.contains(u'\\'))
            continue;
        const std::int32_t top = addFolder(d.name, -1);

        // Paths in code-point order of their composed forms (UTF-8 bytes sort that way).
        std::vector<std::pair<QByteArray, qsizetype>> order;
        order.reserve(size_t(d.entries.size()));
        for (qsizetype i = 0; i < d.entries.size(); ++i)
            order.emplace_back(composed(d.entries[i].path).toUtf8(), i);
        std::stable_sort(order.begin(), order.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });

        std::vector<std::pair<QString, std::int32_t>> stack;
        for (const auto &[sortKey, at] : order) {
            const ShareIndex::Entry &entry = d.entries[at];
            const QStringList parts = entry.path.split(u'/');
            const bool usable = std::none_of(parts.begin(), parts.end(), [](const QString &p) {
                return p.isEmpty() || p.contains(u'\\');
            });
            if (!usable || entry.tth.toUtf8().size() != 39)
                continue;
            size_t same = 0;
            while (same < stack.size() && same + 1 < size_t(parts.size()) &&
                   stack[same].first == composed(parts[qsizetype(same)]))
                ++same;
            stack.resize(same);
            for (qsizetype p = qsizetype(same); p + 1 < parts.size(); ++p) {
                const std::int32_t parent = stack.empty() ? top : stack.back().second;
                stack.emplace_back(composed(parts[p]), addFolder(parts[p], parent));
            }
            const QString &name = parts.last();
            const QByteArray k = key(name);
            fileKeys.append(k);
            fileNames.append(name.toUtf8());
            sizes.push_back(entry.identity.size);
            const QString ext = extension(name);
            auto found = bitsByExtension.constFind(ext);
            if (found == bitsByExtension.cend()) {
                std::uint16_t bits = 0;
                for (const int c : kinds(name))
                    if (c < 16)
                        bits |= std::uint16_t(1u << c);
                found = bitsByExtension.insert(ext, bits);
            }
            kindBits.push_back(*found);
            const QByteArray tth = entry.tth.toUtf8();
            roots.insert(roots.end(), tth.begin(), tth.end());
            fileFolder.push_back(stack.empty() ? top : stack.back().second);
        }
    }

    const auto files = std::int32_t(fileFolder.size());
    for (std::int32_t i = 0; i < files; ++i) {
        if (i > 0 && fileFolder[size_t(i)] == fileFolder[size_t(i) - 1])
            continue;
        stretchStarts.push_back(i);
        stretchFolder.push_back(fileFolder[size_t(i)]);
    }
    stretchStarts.push_back(files);

    // Sorted paths put a folder's files together; the span covers them either way, and the
    // search checks every file it finds in one.
    folderFirst.assign(folderNames.size(), files);
    folderEnd.assign(folderNames.size(), 0);
    for (size_t k = 0; k + 1 < stretchStarts.size(); ++k) {
        for (std::int32_t f = stretchFolder[k]; f >= 0; f = folderParent[size_t(f)]) {
            folderFirst[size_t(f)] = std::min(folderFirst[size_t(f)], stretchStarts[k]);
            folderEnd[size_t(f)] = std::max(folderEnd[size_t(f)], stretchStarts[k + 1]);
        }
    }
    fileGrams = TrigramPostings(fileKeys.bytes, fileKeys.starts);
    folderGrams = TrigramPostings(folderKeys.bytes, folderKeys.starts);

    size_t tableSize = 16;
    if (files >= 9) {
        tableSize = 32;
        while (tableSize < 2 * size_t(files))
            tableSize *= 2;
    }
    rootTable.assign(tableSize, -1);
    for (std::int32_t i = 0; i < files; ++i) {
        const std::uint8_t *bytes = roots.data() + 39 * size_t(i);
        const std::uint64_t h = fnv(bytes);
        for (size_t s = (h ^ (h >> 29)) & (tableSize - 1);; s = (s + 1) & (tableSize - 1)) {
            if (rootTable[s] < 0) {
                rootTable[s] = i;
                break;
            }
            if (std::equal(bytes, bytes + 39, roots.data() + 39 * size_t(rootTable[s])))
                break;
        }
    }
}

std::optional<std::int32_t> ShareSearchIndex::file(const QString &root) const
{
    const QByteArray bytes = root.toUtf8();
    if (bytes.size() != 39)
        return std::nullopt;
    const auto *b = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::uint64_t h = fnv(b);
    const size_t mask = rootTable.size() - 1;
    for (size_t s = (h ^ (h >> 29)) & mask;; s = (s + 1) & mask) {
        const std::int32_t i = rootTable[s];
        if (i < 0)
            return std::nullopt;
        if (std::equal(b, b + 39, roots.data() + 39 * size_t(i)))
            return i;
    }
}

std::int32_t ShareSearchIndex::folder(std::int32_t file) const
{
    size_t lo = 0;
    if (stretchStarts.size() >= 3) {
        size_t hi = stretchStarts.size() - 1;
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (file < stretchStarts[mid])
                hi = mid;
            else
                lo = mid;
        }
    }
    return stretchFolder[lo];
}

ShareSearchIndex::File ShareSearchIndex::answer(std::int32_t file) const
{
    const std::string_view name = fileNames.at(file);
    QStringList parts{QString::fromUtf8(name.data(), qsizetype(name.size()))};
    for (std::int32_t f = folder(file); f >= 0; f = folderParent[size_t(f)])
        parts.prepend(folderNames[size_t(f)]);
    return {parts.join(u'\\'), sizes[size_t(file)],
            QString::fromLatin1(reinterpret_cast<const char *>(roots.data()) + 39 * size_t(file), 39)};
}

QList<ShareSearchIndex::File> ShareSearchIndex::walk(const HubIncomingSearch &search, int limit) const
{
    using SizeMode = HubIncomingSearch::SizeMode;
    QList<File> found;
    if (limit <= 0 || search.type == 8)
        return found;
    if (search.type == 9) {
        if (!search.tth)
            return found;
        if (const auto i = file(*search.tth))
            found.append(answer(*i));
        return found;
    }
    // One bit per term in 32-bit masks; the hub link never hands on more than 16.
    if (search.terms.isEmpty() || search.terms.size() > 31)
        return found;

    // A term of three bytes or more narrows the files to those whose own name holds its rarest
    // trigrams, or that lie below a folder whose name holds the whole term. A shorter term
    // narrows them to the names holding any trigram it is part of (or too short for one), when
    // there are few such trigrams. Every file found is checked against every term in the end.
    struct Term {
        QByteArray bytes;
        std::vector<std::uint32_t> places;  // in fileGrams, all held, rarest first
        std::vector<std::uint32_t> anyOf;   // in fileGrams, one held; or a name too short for one
        std::vector<std::pair<std::int32_t, std::int32_t>> spans; // below matching folders, ascending
        bool narrows = false;
        std::uint64_t estimate = 0;
    };
    constexpr size_t placesPerTerm = 4;
    constexpr size_t placesOfShortTerm = 64;
    const auto view = [](const QByteArray &b) { return std::string_view(b.constData(), size_t(b.size())); };
    std::vector<std::uint64_t> words(TrigramPostings::blockWords);

    // The spans of the folders that hold `s`, among those holding all of `all` or any of `any`.
    const auto folderSpans = [&](std::string_view s, const std::vector<std::uint32_t> &all,
                                 const std::vector<std::uint32_t> &any) {
        std::vector<std::pair<std::int32_t, std::int32_t>> spans;
        const auto take = [&](std::int32_t f) {
            if (folderFirst[size_t(f)] < folderEnd[size_t(f)] && contains(folderKeys.at(f), s))
                spans.emplace_back(folderFirst[size_t(f)], folderEnd[size_t(f)]);
        };
        const auto folders = std::uint32_t(folderCount());
        for (std::uint32_t block = 0; std::uint64_t(block) * TrigramPostings::blockStrings < folders; ++block) {
            bool left = false;
            if (!all.empty()) {
                left = folderGrams.copy(all.front(), block, words.data());
                for (size_t p = 1; left && p < all.size(); ++p)
                    left = folderGrams.intersect(all[p], block, words.data());
            } else {
                std::fill(words.begin(), words.end(), 0);
                for (const std::uint32_t p : any)
                    folderGrams.unite(p, block, words.data());
                left = true;
            }
            for (size_t w = 0; left && w < words.size(); ++w)
                for (std::uint64_t bits = words[w]; bits; bits &= bits - 1)
                    take(std::int32_t(block * TrigramPostings::blockStrings + w * 64 + size_t(std::countr_zero(bits))));
        }
        if (all.empty())
            for (const std::uint32_t f : folderGrams.shortStrings())
                take(std::int32_t(f));
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<std::int32_t, std::int32_t>> merged;
        for (const auto &span : spans) {
            if (!merged.empty() && span.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        return merged;
    };

    std::vector<Term> terms;
    terms.reserve(size_t(search.terms.size()));
    for (const QString &t : search.terms) {
        Term term{key(t), {}, {}, {}, false, 0};
        if (term.bytes.isEmpty())
            return found;
        const std::string_view s = view(term.bytes);
        if (s.size() >= 3) {
            std::vector<std::uint32_t> folderPlaces;
            bool inFileNames = true;
            bool inFolderNames = true;
            for (size_t i = 0; i + 2 < s.size(); ++i) {
                const std::uint32_t g = TrigramPostings::gram(s, i);
                const auto inFile = fileGrams.find(g);
                const auto inFolder = folderGrams.find(g);
                if (!inFile && !inFolder)
                    return found; // no name anywhere holds it
                inFileNames = inFileNames && inFile;
                inFolderNames = inFolderNames && inFolder;
                if (inFile)
                    term.places.push_back(*inFile);
                if (inFolder)
                    folderPlaces.push_back(*inFolder);
            }
            if (!inFileNames && !inFolderNames)
                return found; // its trigrams are spread over file and folder names, none holds all
            term.narrows = true;
            if (!inFileNames) {
                term.places.clear();
            } else {
                std::sort(term.places.begin(), term.places.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return fileGrams.strings(a) < fileGrams.strings(b);
                });
                term.places.erase(std::unique(term.places.begin(), term.places.end()), term.places.end());
                if (term.places.size() > placesPerTerm)
                    term.places.resize(placesPerTerm);
                term.estimate = fileGrams.strings(term.places.front());
            }
            if (inFolderNames)
                term.spans = folderSpans(s, folderPlaces, {});
        } else {
            const auto inFiles = fileGrams.holding(s, placesOfShortTerm);
            const auto inFolders = folderGrams.holding(s, placesOfShortTerm);
            if (inFiles && inFolders) {
                term.narrows = true;
                term.anyOf = *inFiles;
                term.estimate = fileGrams.shortStrings().size();
                for (const std::uint32_t p : term.anyOf)
                    term.estimate += fileGrams.strings(p);
                term.spans = folderSpans(s, {}, *inFolders);
                if (term.anyOf.empty() && fileGrams.shortStrings().empty() && term.spans.empty())
                    return found; // no name anywhere holds it
            }
        }
        for (const auto &span : term.spans)
            term.estimate += std::uint64_t(span.second - span.first);
        terms.push_back(std::move(term));
    }
    const std::uint32_t full = (std::uint32_t(1) << terms.size()) - 1;
    const std::uint16_t typeMask = search.type == 1 ? 0 : std::uint16_t(1u << search.type);

    // The narrowest term first, so most blocks end after one or two.
    std::vector<const Term *> narrowing;
    for (const Term &term : terms)
        if (term.narrows)
            narrowing.push_back(&term);
    std::stable_sort(narrowing.begin(), narrowing.end(),
                     [](const Term *a, const Term *b) { return a->estimate < b->estimate; });

    // The terms each folder's chain holds, for the last folder asked (files come in order).
    std::int32_t maskedFolder = -1;
    std::uint32_t folderMask = 0;
    const auto maskOf = [&](std::int32_t folder) {
        if (folder != maskedFolder) {
            folderMask = 0;
            for (std::int32_t f = folder; f >= 0 && folderMask != full; f = folderParent[size_t(f)]) {
                const std::string_view k = folderKeys.at(f);
                for (size_t t = 0; t < terms.size(); ++t)
                    if (!(folderMask >> t & 1) && contains(k, view(terms[t].bytes)))
                        folderMask |= std::uint32_t(1) << t;
            }
            maskedFolder = folder;
        }
        return folderMask;
    };

    const auto files = std::int32_t(fileCount());
    std::vector<std::uint64_t> candidates(TrigramPostings::blockWords);
    size_t stretch = 0;
    for (std::uint32_t block = 0; std::int64_t(block) * TrigramPostings::blockStrings < files; ++block) {
        const std::int32_t base = std::int32_t(block * TrigramPostings::blockStrings);
        const std::int32_t end = std::min<std::int64_t>(files, std::int64_t(base) + TrigramPostings::blockStrings);
        const auto markSpans = [&](const Term &term, std::vector<std::uint64_t> &into) {
            const auto from = std::lower_bound(term.spans.begin(), term.spans.end(), base,
                                               [](const auto &span, std::int32_t at) { return span.second <= at; });
            for (auto it = from; it != term.spans.end() && it->first < end; ++it) {
                const std::int32_t lo = std::max(it->first, base) - base;
                const std::int32_t hi = std::min(it->second, end) - base;
                for (std::int32_t b = lo; b < hi;) {
                    if (b % 64 == 0 && hi - b >= 64) {
                        into[size_t(b / 64)] = ~std::uint64_t(0);
                        b += 64;
                    } else {
                        into[size_t(b / 64)] |= std::uint64_t(1) << (b % 64);
                        ++b;
                    }
                }
            }
        };
        bool any = true;
        if (narrowing.empty()) {
            std::fill(candidates.begin(), candidates.end(), ~std::uint64_t(0));
        } else {
            for (size_t n = 0; n < narrowing.size() && any; ++n) {
                const Term &term = *narrowing[n];
                std::vector<std::uint64_t> &into = n == 0 ? candidates : words;
                bool own = !term.places.empty() && fileGrams.copy(term.places.front(), block, into.data());
                for (size_t p = 1; own && p < term.places.size(); ++p)
                    own = fileGrams.intersect(term.places[p], block, into.data());
                if (!own)
                    std::fill(into.begin(), into.end(), 0);
                if (term.bytes.size() < 3) {
                    for (const std::uint32_t p : term.anyOf)
                        fileGrams.unite(p, block, into.data());
                    const std::vector<std::uint32_t> &tooShort = fileGrams.shortStrings();
                    for (auto it = std::lower_bound(tooShort.begin(), tooShort.end(), std::uint32_t(base));
                         it != tooShort.end() && *it < std::uint32_t(end); ++it)
                        into[(*it - std::uint32_t(base)) / 64] |= std::uint64_t(1) << ((*it - std::uint32_t(base)) % 64);
                }
                markSpans(term, into);
                if (n > 0) {
                    std::uint64_t left = 0;
                    for (size_t w = 0; w < candidates.size(); ++w)
                        left |= (candidates[w] &= words[w]);
                    any = left != 0;
                } else {
                    any = std::any_of(candidates.begin(), candidates.end(), [](std::uint64_t w) { return w != 0; });
                }
            }
        }
        if (!any)
            continue;
        for (size_t w = 0; w < candidates.size(); ++w) {
            for (std::uint64_t bits = candidates[w]; bits; bits &= bits - 1) {
                const std::int32_t f = base + std::int32_t(w * 64) + std::countr_zero(bits);
                if (f >= end)
                    break;
                const qint64 size = sizes[size_t(f)];
                if ((search.sizeMode == SizeMode::atLeast && size < search.size) ||
                    (search.sizeMode == SizeMode::atMost && size > search.size))
                    continue;
                if (typeMask && !(kindBits[size_t(f)] & typeMask))
                    continue;
                while (stretchStarts[stretch + 1] <= f)
                    ++stretch;
                const std::uint32_t fm = maskOf(stretchFolder[stretch]);
                if (fm != full) {
                    const std::string_view own = fileKeys.at(f);
                    bool all = true;
                    for (size_t t = 0; t < terms.size() && all; ++t)
                        all = (fm >> t & 1) || contains(own, view(terms[t].bytes));
                    if (!all)
                        continue;
                }
                found.append(answer(f));
                if (found.size() >= limit)
                    return found;
            }
        }
    }
    return found;
}

QList<ShareSearchIndex::File> ShareSearchIndex::answers(const HubIncomingSearch &search, int limit) const
{
    if (search.type == 8 || search.type == 9 || search.terms.isEmpty())
        return walk(search, limit);
    Recent::Key k{{}, search.type, search.sizeMode, search.size, limit};
    for (const QString &t : search.terms)
        k.terms.append(composed(t));
    return recent->answers(k, [&] { return walk(search, limit); });
}

size_t ShareSearchIndex::bytesHeld() const
{
    size_t held = folderKeys.bytes.capacity() + folderKeys.starts.capacity() * 4 + fileKeys.bytes.capacity() +
                  fileKeys.starts.capacity() * 4 + fileNames.bytes.capacity() + fileNames.starts.capacity() * 4 +
                  folderParent.capacity() * 4 + sizes.capacity() * 8 + kindBits.capacity() * 2 + roots.capacity() +
                  rootTable.capacity() * 4 + stretchStarts.capacity() * 4 + stretchFolder.capacity() * 4 +
                  folderFirst.capacity() * 4 + folderEnd.capacity() * 4 + fileGrams.bytesHeld() +
                  folderGrams.bytesHeld();
    for (const QString &n : folderNames)
        held += sizeof(QString) + size_t(n.capacity()) * 2;
    return held;
}

QList<ShareSearchIndex::File> ShareSearchIndex::Recent::answers(const Key &key,
                                                                const std::function<QList<File>()> &compute)
{
    {
        const std::lock_guard lock(m_lock);
        if (const auto hit = m_found.constFind(key); hit != m_found.cend())
            return *hit;
    }
    QList<File> computed = compute();
    const std::lock_guard lock(m_lock);
    if (m_found.contains(key))
        return computed;
    if (m_order.size() >= size_t(capacity)) {
        m_found.remove(m_order[size_t(m_oldest)]);
        m_order[size_t(m_oldest)] = key;
        m_oldest = (m_oldest + 1) % capacity;
    } else {
        m_order.push_back(key);
    }
    m_found.insert(key, computed);
    return computed;
}

qsizetype ShareSearchIndex::Recent::size() const
{
    const std::lock_guard lock(m_lock);
    return m_found.size();
}

size_t qHash(const ShareSearchIndex::Recent::Key &key, size_t seed)
{
    return qHashMulti(seed, key.terms, key.type, int(key.sizeMode), key.size, key.limit);
}
