#include "BrindleApp/uploads/search/ShareSearchIndex.h"

#include "BrindleApp/search/center/SearchResultFilter.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>
#include <cstring>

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

// Names and words are short: a plain scan beats the library's search, which calls out for
// every occurrence of the first byte, and so would a call to compare the rest.
bool contains(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return true;
    if (needle.size() > haystack.size())
        return false;
    const char first = needle.front();
    const char final = needle.back();
    const size_t rest = needle.size() - 1;
    for (size_t i = 0, last = haystack.size() - needle.size(); i <= last; ++i) {
        if (haystack[i] != first || haystack[i + rest] != final)
            continue;
        size_t k = 1;
        while (k < rest && haystack[i + k] == needle[k])
            ++k;
        if (k >= rest)
            return true;
    }
    return false;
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
    fileBytes = TrigramPostings(fileKeys.bytes, fileKeys.starts, 1);
    folderBytes = TrigramPostings(folderKeys.bytes, folderKeys.starts, 1);
    fileQuads = QuadgramBits(fileKeys.bytes, fileKeys.starts);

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

    constexpr std::uint32_t blockWords = TrigramPostings::blockWords;
    constexpr int blockShift = TrigramPostings::blockShift;
    const auto view = [](const QByteArray &b) { return std::string_view(b.constData(), size_t(b.size())); };

    // Which names (of files, or of folders) a term lets through, one block at a time: those
    // holding every one of `places`, or with `anyOf` those holding any of them plus the names
    // too short for a trigram that hold the term. `exact` when every name let through holds it.
    struct Filter {
        const TrigramPostings *grams = nullptr;
        const Names *names = nullptr;
        std::vector<std::uint32_t> places;
        bool anyOf = false;
        bool none = false;
        bool exact = false;
        std::uint64_t estimate = 0; // names let through, about

        // Overwrites `words` with the block's names let through; false when there are none.
        bool fill(std::string_view term, std::uint32_t block, std::uint64_t *words) const
        {
            bool left = !none;
            if (left && !anyOf) {
                left = grams->copy(places.front(), block, words);
                for (size_t p = 1; left && p < places.size(); ++p)
                    left = grams->intersect(places[p], block, words);
            }
            if (!left || anyOf)
                std::fill(words, words + blockWords, 0);
            if (!left || !anyOf)
                return left;
            for (const std::uint32_t p : places)
                grams->unite(p, block, words);
            const std::vector<std::uint32_t> &tooShort = grams->shortStrings();
            const std::uint32_t base = block << blockShift;
            for (auto it = std::lower_bound(tooShort.begin(), tooShort.end(), base);
                 it != tooShort.end() && *it - base < TrigramPostings::blockStrings; ++it)
                if (contains(names->at(*it), term))
                    words[(*it - base) / 64] |= std::uint64_t(1) << ((*it - base) % 64);
            return std::any_of(words, words + blockWords, [](std::uint64_t w) { return w != 0; });
        }
    };

    // A term of three bytes or more lets through the names holding its rarest trigrams; one of a
    // single byte the names holding that byte; one of two bytes the names holding any trigram
    // that starts with it (the trigrams run past the end of each name). A file is
    // a candidate when its own name is let through or it lies below a folder whose name holds the
    // term; every candidate is checked against every term in the end.
    struct Term {
        QByteArray bytes;
        Filter files;
        Filter folders;
        std::uint64_t estimate = 0;
        // The folders holding the term, found in folder order as the blocks of files go by:
        // folders are numbered as their first file is placed, so their spans start in that order.
        std::int32_t nextFolder = 0;
        std::uint32_t folderBlock = ~std::uint32_t(0);
        std::vector<std::uint64_t> folderWords;
        std::vector<std::pair<std::int32_t, std::int32_t>> open; // spans reaching past the last block
        // The trigrams of a word may lie apart in a name ("blue live" holds those of "ue l" and
        // of "ive l"). A file holding a word that no folder's name holds must hold every four-byte
        // gram of it in its own name: the buckets of those grams, sparsest first, sift out most
        // of the files holding its trigrams apart.
        std::vector<std::uint32_t> quads;
    };
    constexpr size_t placesPerTerm = 4;
    constexpr size_t quadsPerTerm = 3;

    const auto rarestFirst = [](const TrigramPostings &grams, std::vector<std::uint32_t> &places) {
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        std::stable_sort(places.begin(), places.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return grams.strings(a) < grams.strings(b); });
    };
    // The filter of a term shorter than a trigram over one kind of names.
    const auto shortFilter = [&](std::string_view s, const TrigramPostings &grams, const TrigramPostings &bytes,
                                 const Names &names) {
        Filter filter{&grams, &names, {}, false, false, true, 0};
        if (s.size() == 2) {
            filter.places = grams.holding(s);
            filter.anyOf = true;
            filter.estimate = grams.shortStrings().size();
            for (const std::uint32_t p : filter.places)
                filter.estimate += grams.strings(p);
            filter.none = filter.places.empty() && grams.shortStrings().empty();
            return filter;
        }
        filter.grams = &bytes;
        const auto place = bytes.find(std::uint8_t(s.front()));
        filter.none = !place;
        if (place) {
            filter.places.push_back(*place);
            filter.estimate = bytes.strings(*place);
        }
        return filter;
    };

    std::vector<Term> terms;
    terms.reserve(size_t(search.terms.size()));
    for (const QString &t : search.terms) {
        Term term{key(t), {}, {}, 0, 0, ~std::uint32_t(0), {}, {}, {}};
        if (term.bytes.isEmpty())
            return found;
        const std::string_view s = view(term.bytes);
        if (s.size() >= 3) {
            term.files = Filter{&fileGrams, &fileKeys, {}, false, false, false, 0};
            term.folders = Filter{&folderGrams, &folderKeys, {}, false, false, false, 0};
            for (size_t i = 0; i + 2 < s.size(); ++i) {
                const std::uint32_t g = TrigramPostings::gram(s, i);
                const auto inFile = fileGrams.find(g);
                const auto inFolder = folderGrams.find(g);
                if (!inFile && !inFolder)
                    return found; // no name anywhere holds it
                term.files.none = term.files.none || !inFile;
                term.folders.none = term.folders.none || !inFolder;
                if (inFile)
                    term.files.places.push_back(*inFile);
                if (inFolder)
                    term.folders.places.push_back(*inFolder);
            }
            for (Filter *filter : {&term.files, &term.folders}) {
                if (filter->none)
                    continue;
                rarestFirst(*filter->grams, filter->places);
                filter->estimate = filter->grams->strings(filter->places.front());
            }
            if (term.files.places.size() > placesPerTerm)
                term.files.places.resize(placesPerTerm);
        } else {
            term.files = shortFilter(s, fileGrams, fileBytes, fileKeys);
            term.folders = shortFilter(s, folderGrams, folderBytes, folderKeys);
        }
        if (term.files.none && term.folders.none)
            return found; // no name anywhere holds it
        if (term.folders.none) {
            term.quads = QuadgramBits::bucketsOf(s);
            std::stable_sort(term.quads.begin(), term.quads.end(), [&](std::uint32_t a, std::uint32_t b) {
                return fileQuads.strings(a) < fileQuads.strings(b);
            });
            if (term.quads.size() > quadsPerTerm)
                term.quads.resize(quadsPerTerm);
        }
        term.estimate = term.files.none ? 0 : term.files.estimate;
        if (!term.folders.none)
            term.estimate += term.folders.estimate * std::uint64_t(fileCount()) / std::uint64_t(std::max<qsizetype>(1, folderCount()));
        terms.push_back(std::move(term));
    }
    const std::uint32_t full = (std::uint32_t(1) << terms.size()) - 1;
    std::uint32_t inSomeFolder = 0; // the terms that some folder's name may hold
    for (size_t t = 0; t < terms.size(); ++t)
        if (!terms[t].folders.none)
            inSomeFolder |= std::uint32_t(1) << t;
    const std::uint16_t typeMask = search.type == 1 ? 0 : std::uint16_t(1u << search.type);

    // The narrowest term first, so most blocks end after one or two.
    std::vector<Term *> narrowing;
    for (Term &term : terms)
        narrowing.push_back(&term);
    std::stable_sort(narrowing.begin(), narrowing.end(),
                     [](const Term *a, const Term *b) { return a->estimate < b->estimate; });
    // A later term that nearly every file answers through its folders ("lbum " below folders of
    // albums) would narrow little, at the price of going over each such folder in every block:
    // its files are checked against it one by one in the end anyway.
    const auto everything = std::uint64_t(fileCount()) - std::uint64_t(fileCount()) / 8;
    if (narrowing.size() > 1)
        narrowing.erase(std::remove_if(narrowing.begin() + 1, narrowing.end(),
                                       [&](const Term *t) { return !t->folders.none && t->estimate >= everything; }),
                        narrowing.end());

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

    // Sets the bits [lo, hi) of a block.
    const auto markRange = [](std::uint64_t *into, std::int32_t lo, std::int32_t hi) {
        if (lo >= hi)
            return;
        const auto first = size_t(lo / 64);
        const auto last = size_t((hi - 1) / 64);
        const std::uint64_t low = ~std::uint64_t(0) << (lo % 64);
        const std::uint64_t high = ~std::uint64_t(0) >> (63 - (hi - 1) % 64);
        if (first == last) {
            into[first] |= low & high;
            return;
        }
        into[first] |= low;
        std::fill(into + first + 1, into + last, ~std::uint64_t(0));
        into[last] |= high;
    };
    // Adds to `into` the files of [base, end) below the folders holding the term.
    const auto folders = std::int32_t(folderCount());
    const auto markFolders = [&](Term &term, std::int32_t base, std::int32_t end, std::uint64_t *into) {
        if (term.folders.none)
            return;
        for (const auto &[first, last] : term.open)
            markRange(into, std::max(first, base) - base, std::min(last, end) - base);
        std::erase_if(term.open, [&](const auto &span) { return span.second <= end; });
        term.folderWords.resize(blockWords);
        while (term.nextFolder < folders) {
            const auto block = std::uint32_t(term.nextFolder) >> blockShift;
            const std::int32_t blockBase = std::int32_t(block << blockShift);
            if (block != term.folderBlock) {
                term.folderBlock = block;
                if (!term.folders.fill(view(term.bytes), block, term.folderWords.data())) {
                    term.nextFolder = blockBase + std::int32_t(TrigramPostings::blockStrings);
                    continue;
                }
            }
            const auto local = size_t(term.nextFolder - blockBase);
            size_t w = local / 64;
            std::uint64_t bits = term.folderWords[w] & (~std::uint64_t(0) << (local % 64));
            while (!bits && ++w < blockWords)
                bits = term.folderWords[w];
            if (!bits) {
                term.nextFolder = blockBase + std::int32_t(TrigramPostings::blockStrings);
                continue;
            }
            const std::int32_t f = blockBase + std::int32_t(w * 64) + std::countr_zero(bits);
            const std::int32_t first = folderFirst[size_t(f)];
            const std::int32_t last = folderEnd[size_t(f)];
            if (first < last && first >= end)
                break; // its files come in a later block
            term.nextFolder = f + 1;
            if (first >= last || (!term.folders.exact && !contains(folderKeys.at(f), view(term.bytes))))
                continue;
            markRange(into, std::max(first, base) - base, std::min(last, end) - base);
            if (last > end)
                term.open.emplace_back(first, last);
        }
    };

    constexpr int fewFiles = 64;
    std::vector<std::int32_t> listed;
    const auto files = std::int32_t(fileCount());
    std::vector<std::uint64_t> candidates(blockWords);
    std::vector<std::uint64_t> words(blockWords);
    // 0 when no candidate is left, else one more than their number up to fewFiles + 1 (counted
    // only when `more` narrowing may follow).
    const auto leftOf = [&](bool any, bool more) {
        int left = any ? 1 : 0;
        for (size_t w = 0; any && more && w < blockWords && left <= fewFiles; ++w)
            if (candidates[w]) // most words are empty where few are left
                left += std::popcount(candidates[w]);
        return left;
    };
    // The four-byte grams sift what the trigram lists of all words left, so a search whose
    // lists leave nothing pays nothing for them; only a word going over folders, dearer than
    // a sieve, waits for the sieves of the words before it.
    std::vector<std::uint32_t> sieve;
    std::vector<size_t> sievesBefore; // per narrowing term
    for (const Term *term : narrowing) {
        sievesBefore.push_back(sieve.size());
        sieve.insert(sieve.end(), term->quads.begin(), term->quads.end());
    }
    size_t stretch = 0;
    for (std::uint32_t block = 0; std::int64_t(block) * TrigramPostings::blockStrings < files; ++block) {
        const std::int32_t base = std::int32_t(block << blockShift);
        const std::int32_t end = std::min<std::int64_t>(files, std::int64_t(base) + TrigramPostings::blockStrings);
        // Narrowing stops once the files left are so few that checking them costs less than a
        // further term's lists would.
        int left = fewFiles + 1;
        size_t sifted = 0;
        // Sifts with the sieves before `upTo`; the candidates left are counted unless nothing
        // narrows them further.
        const auto sift = [&](size_t upTo, bool last) {
            for (; sifted < upTo && left > fewFiles; ++sifted)
                left = leftOf(fileQuads.intersect(sieve[sifted], block, candidates.data()),
                              !last || sifted + 1 < upTo);
        };
        for (size_t n = 0; n < narrowing.size() && left > fewFiles; ++n) {
            Term &term = *narrowing[n];
            if (!term.folders.none)
                sift(sievesBefore[n], false);
            if (left <= fewFiles)
                break;
            std::uint64_t *into = n == 0 ? candidates.data() : words.data();
            term.files.fill(view(term.bytes), block, into);
            markFolders(term, base, end, into);
            std::uint64_t anyLeft = 0;
            for (size_t w = 0; w < blockWords; ++w)
                anyLeft |= n == 0 ? candidates[w] : (candidates[w] &= words[w]);
            left = leftOf(anyLeft != 0, n + 1 < narrowing.size() || sifted < sieve.size());
        }
        sift(sieve.size(), true);
        if (left == 0)
            continue;
        // The candidates of a block lie scattered over the names: they are taken 64 at a time,
        // where their names start asked for as they are listed and then their names, all before
        // the first check, so the checks do not wait on memory one file at a time, and a search
        // that fills its answers early lists few of them.
        size_t word = 0;
        std::uint64_t bits = candidates[0];
        for (;;) {
            listed.clear();
            while (listed.size() < 64 && word < blockWords) {
                if (!bits) {
                    if (++word < blockWords)
                        bits = candidates[word];
                    continue;
                }
                const std::int32_t f = base + std::int32_t(word * 64) + std::countr_zero(bits);
                bits &= bits - 1;
                if (f < end) {
                    listed.push_back(f);
                    __builtin_prefetch(&fileKeys.starts[size_t(f)]);
                }
            }
            if (listed.empty())
                break;
            for (const std::int32_t f : listed)
                __builtin_prefetch(fileKeys.bytes.data() + fileKeys.starts[size_t(f)]);
            for (size_t c = 0; c < listed.size(); ++c) {
                const std::int32_t f = listed[c];
                if (search.sizeMode != SizeMode::any) {
                    const qint64 size = sizes[size_t(f)];
                    if ((search.sizeMode == SizeMode::atLeast && size < search.size) ||
                        (search.sizeMode == SizeMode::atMost && size > search.size))
                        continue;
                }
                if (typeMask && !(kindBits[size_t(f)] & typeMask))
                    continue;
                // The terms its own name lacks must all be held by its folders.
                const std::string_view own = fileKeys.at(f);
                std::uint32_t missing = 0;
                for (size_t t = 0; t < terms.size() && !(missing & ~inSomeFolder); ++t)
                    if (!contains(own, view(terms[t].bytes)))
                        missing |= std::uint32_t(1) << t;
                if (missing) {
                    if (missing & ~inSomeFolder)
                        continue;
                    // Candidates can lie thousands of stretches apart: gallop, then halve.
                    if (stretchStarts[stretch + 1] <= f) {
                        size_t from = stretch + 1; // its stretch starts at f or before
                        size_t step = 1;
                        while (stretchStarts[std::min(from + step, stretchStarts.size() - 1)] <= f) {
                            from += step;
                            step *= 2;
                        }
                        const auto to = stretchStarts.begin() + std::ptrdiff_t(std::min(from + step, stretchStarts.size() - 1));
                        stretch = size_t(std::upper_bound(stretchStarts.begin() + std::ptrdiff_t(from), to, f) -
                                         stretchStarts.begin()) - 1;
                    }
                    if ((maskOf(stretchFolder[stretch]) & missing) != missing)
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
                  folderGrams.bytesHeld() + fileBytes.bytesHeld() + folderBytes.bytesHeld() +
                  fileQuads.bytesHeld();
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
