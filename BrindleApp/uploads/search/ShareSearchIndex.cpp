#include "BrindleApp/uploads/search/ShareSearchIndex.h"

#include "BrindleApp/search/center/SearchResultFilter.h"

#include <QHashFunctions>

#include <algorithm>

namespace {

constexpr std::uint64_t trigramMultiplier = 0x9E3779B97F4A7C15ULL;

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

std::uint32_t trigram(std::string_view s, size_t i)
{
    return std::uint32_t(std::uint8_t(s[i])) << 16 | std::uint32_t(std::uint8_t(s[i + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[i + 2]));
}

__extension__ typedef unsigned __int128 Wide;

// The high half of the 128-bit product: a position below `bits` spread by the hash.
std::uint64_t position(std::uint64_t hash, std::uint64_t bits)
{
    return std::uint64_t(Wide(hash) * bits >> 64);
}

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

void ShareSearchIndex::noteRuns(std::string_view key)
{
    for (size_t i = 0; i + 2 < key.size(); ++i) {
        const std::uint32_t t = trigram(key, i);
        runBits[t / 64] |= std::uint64_t(1) << (t % 64);
    }
}

ShareSearchIndex::ShareSearchIndex(const QList<Directory> &directories)
    : runBits(trigramWords, 0), recent(std::make_shared<Recent>())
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

    std::vector<std::int32_t> depth;
    std::vector<std::int32_t> fileFolder;
    fileFolder.reserve(total);
    QHash<QString, std::uint16_t> bitsByExtension;

    const auto addFolder = [&](const QString &name, std::int32_t parent) {
        const QByteArray k = key(name);
        folderKeys.append(k);
        noteRuns(folderKeys.at(folderKeys.count() - 1));
        folderNames.push_back(name);
        folderParent.push_back(parent);
        depth.push_back(parent < 0 ? 1 : depth[size_t(parent)] + 1);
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
            noteRuns(fileKeys.at(fileKeys.count() - 1));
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
        if (i > 0 && fileFolder[size_t(i)] == fileFolder[size_t(i) - 1]) {
            stretchKinds.back() |= kindBits[size_t(i)];
            stretchSmallest.back() = std::min(stretchSmallest.back(), sizes[size_t(i)]);
            stretchLargest.back() = std::max(stretchLargest.back(), sizes[size_t(i)]);
            continue;
        }
        stretchStarts.push_back(i);
        stretchFolder.push_back(fileFolder[size_t(i)]);
        stretchKinds.push_back(kindBits[size_t(i)]);
        stretchSmallest.push_back(sizes[size_t(i)]);
        stretchLargest.push_back(sizes[size_t(i)]);
    }
    stretchStarts.push_back(files);

    const size_t stretches = stretchFolder.size();
    stretchWords.reserve(stretches + 1);
    for (size_t k = 0; k < stretches; ++k) {
        const std::int32_t count = stretchStarts[k + 1] - stretchStarts[k];
        stretchWords.push_back(stretchWords.back() + count + depth[size_t(stretchFolder[k])]);
    }
    stretchFilter.assign(size_t(stretchWords.back()), 0);
    for (size_t k = 0; k < stretches; ++k) {
        const std::uint64_t bits = 64 * std::uint64_t(stretchWords[k + 1] - stretchWords[k]);
        std::uint64_t *words = stretchFilter.data() + stretchWords[k];
        const auto mark = [&](std::string_view s) {
            for (size_t i = 0; i + 2 < s.size(); ++i) {
                const std::uint64_t p = position(trigram(s, i) * trigramMultiplier, bits);
                words[p / 64] |= std::uint64_t(1) << (p % 64);
            }
        };
        for (std::int32_t f = stretchStarts[k]; f < stretchStarts[k + 1]; ++f)
            mark(fileKeys.at(f));
        for (std::int32_t folder = stretchFolder[k]; folder >= 0; folder = folderParent[size_t(folder)])
            mark(folderKeys.at(folder));
    }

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

    struct Term {
        QByteArray bytes;
        std::vector<std::uint64_t> hashes;
    };
    std::vector<Term> terms;
    terms.reserve(size_t(search.terms.size()));
    for (const QString &t : search.terms) {
        Term term{key(t), {}};
        if (term.bytes.isEmpty())
            return found;
        const std::string_view s(term.bytes.constData(), size_t(term.bytes.size()));
        for (size_t i = 0; i + 2 < s.size(); ++i) {
            const std::uint32_t g = trigram(s, i);
            if (!(runBits[g / 64] >> (g % 64) & 1))
                return found;
            term.hashes.push_back(g * trigramMultiplier);
        }
        terms.push_back(std::move(term));
    }
    const std::uint32_t full = (std::uint32_t(1) << terms.size()) - 1;
    const std::uint16_t typeMask = search.type == 1 ? 0 : std::uint16_t(1u << search.type);
    const auto view = [](const QByteArray &b) { return std::string_view(b.constData(), size_t(b.size())); };

    std::vector<std::int64_t> masks(size_t(folderCount()), -1);
    const auto maskOf = [&](std::int32_t f) {
        std::vector<std::int32_t> chain;
        while (f >= 0 && masks[size_t(f)] < 0) {
            chain.push_back(f);
            f = folderParent[size_t(f)];
        }
        std::uint32_t mask = f >= 0 ? std::uint32_t(masks[size_t(f)]) : 0;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const std::string_view k = folderKeys.at(*it);
            for (size_t t = 0; t < terms.size(); ++t)
                if (!(mask >> t & 1) && contains(k, view(terms[t].bytes)))
                    mask |= std::uint32_t(1) << t;
            masks[size_t(*it)] = mask;
        }
        return mask;
    };

    const size_t stretches = stretchFolder.size();
    for (size_t k = 0; k < stretches; ++k) {
        if (typeMask && !(stretchKinds[k] & typeMask))
            continue;
        if ((search.sizeMode == SizeMode::atLeast && stretchLargest[k] < search.size) ||
            (search.sizeMode == SizeMode::atMost && stretchSmallest[k] > search.size))
            continue;
        const std::uint64_t bits = 64 * std::uint64_t(stretchWords[k + 1] - stretchWords[k]);
        const std::uint64_t *words = stretchFilter.data() + stretchWords[k];
        bool filtered = false;
        for (const Term &term : terms) {
            for (const std::uint64_t h : term.hashes) {
                const std::uint64_t p = position(h, bits);
                if (!(words[p / 64] >> (p % 64) & 1)) {
                    filtered = true;
                    break;
                }
            }
            if (filtered)
                break;
        }
        if (filtered)
            continue;
        const std::uint32_t fm = maskOf(stretchFolder[k]);
        const std::int32_t first = stretchStarts[k];
        const std::int32_t last = stretchStarts[k + 1];
        const std::string_view run(reinterpret_cast<const char *>(fileKeys.bytes.data()) + fileKeys.starts[size_t(first)],
                                   size_t(fileKeys.starts[size_t(last)] - fileKeys.starts[size_t(first)]));
        bool missing = false;
        for (size_t t = 0; t < terms.size() && !missing; ++t)
            missing = !(fm >> t & 1) && !contains(run, view(terms[t].bytes));
        if (missing)
            continue;
        for (std::int32_t f = first; f < last; ++f) {
            const qint64 size = sizes[size_t(f)];
            if ((search.sizeMode == SizeMode::atLeast && size < search.size) ||
                (search.sizeMode == SizeMode::atMost && size > search.size))
                continue;
            if (typeMask && !(kindBits[size_t(f)] & typeMask))
                continue;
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
                  rootTable.capacity() * 4 + runBits.capacity() * 8 + stretchStarts.capacity() * 4 +
                  stretchFolder.capacity() * 4 + stretchWords.capacity() * 4 + stretchFilter.capacity() * 8 +
                  stretchKinds.capacity() * 2 + stretchSmallest.capacity() * 8 + stretchLargest.capacity() * 8;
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
