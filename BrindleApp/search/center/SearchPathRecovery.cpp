/*
 * Matches damaged search paths against one user's file list with a single walk over the list.
 * `replacements` first picks the answers that belong to that user and hub and need recovery, and
 * collects their keys: TTH and size for files, spellings of the last component for folders. The
 * walk gathers the node ids that have these keys, and a last pass compares each hit's path with
 * the answer's, component by component. `spellings` serves both the folder lookup and that
 * comparison, and relies on conversions through `iconv` that must survive a round trip. An answer
 * without exactly one fitting path is left out of the result.
 */
#include "BrindleApp/search/center/SearchPathRecovery.h"

#include "BrindleApp/filelists/RemoteFileListReveal.h"
#include "BrindleApp/foundation/RemotePath.h"
#include "BrindleApp/search/center/SearchResultFolder.h"

#include <QHash>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
// The converters a thread has used, kept open until it ends. Opening a converter loads its code
// page's module, and closing the last converter of a module unloads it again a little later: a
// converter opened and closed for every conversion loaded and unloaded a library for nearly
// every name.
class Converters {
public:
    Converters() = default;
    // A copy would close the same descriptors a second time.
    Converters(const Converters &) = delete;
    Converters &operator=(const Converters &) = delete;
    ~Converters()
    {
        for (const Open &o : m_open)
            iconv_close(o.cd);
    }
    // A converter from `from` to `to` with its state reset, or iconv_t(-1).
    iconv_t get(const char *from, const char *to)
    {
        for (const Open &o : m_open)
            if (std::strcmp(o.from, from) == 0 && std::strcmp(o.to, to) == 0) {
                // A call without input returns the converter to its initial state, so a conversion
                // that failed halfway cannot affect the next one.
                iconv(o.cd, nullptr, nullptr, nullptr, nullptr);
                return o.cd;
            }
        // `iconv_open` takes the target first, the reverse of this method's order. A failure is
        // not stored, so the next call tries again.
        const iconv_t cd = iconv_open(to, from);
        if (cd != iconv_t(-1))
            m_open.push_back({from, to, cd});
        return cd;
    }

private:
    struct Open {
        const char *from;
        const char *to;
        iconv_t cd;
    };
    std::vector<Open> m_open;
};

// Strict conversion: any byte or character the target cannot hold fails the whole text. `from`
// and `to` are names that live as long as the program.
std::optional<QByteArray> convert(const QByteArray &input, const char *from, const char *to)
{
    // A converter carries state between calls and must not be used by two threads at once, hence
    // one set per thread.
    thread_local Converters converters;
    const iconv_t cd = converters.get(from, to);
    if (cd == iconv_t(-1))
        return std::nullopt;
    // Ten input bytes get 56 bytes of room. One byte of a single-byte code page needs at most
    // three in UTF-8, so the conversions made here fit.
    QByteArray output(input.size() * 4 + 16, Qt::Uninitialized);
    char *in = const_cast<char *>(input.constData());
    std::size_t inLeft = std::size_t(input.size());
    char *out = output.data();
    std::size_t outLeft = std::size_t(output.size());
    const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
    if (done == std::size_t(-1) || inLeft != 0)
        return std::nullopt;
    // `outLeft` is the unused room, so this cuts the buffer to the bytes written.
    output.truncate(output.size() - qsizetype(outLeft));
    return output;
}

bool hasControl(const QString &text)
{
    // Works on whole code points, so a surrogate pair is judged as one character. Format
    // characters, such as a zero-width joiner, count as well as control characters.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

// Identifies a file by content and size, so it is found whatever its damaged name looks like.
// `qHash` must keep using the fields that equality compares.
struct File {
    QString tth;
    qint64 size;
    friend bool operator==(const File &, const File &) = default;
};
size_t qHash(const File &file, size_t seed = 0)
{
    return qHashMulti(seed, file.tth, file.size);
}

// Node ids per key, up to the cap; a key met once more is dropped for the whole run.
template <typename Key> struct Hits {
    QHash<Key, std::vector<qint64>> nodes;
    QSet<Key> dropped;

    void add(const Key &key, qint64 id)
    {
        if (dropped.contains(key))
            return;
        auto &list = nodes[key];
        // A key keeps up to 64 ids; the 65th removes it and bars it from coming back. A shortened
        // list would be worse than none, since one fitting path among the kept ids could pass for
        // the only one.
        if (list.size() >= std::size_t(SearchPathRecovery::maximumHits)) {
            nodes.remove(key);
            dropped.insert(key);
            return;
        }
        list.push_back(id);
    }
};

void check(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw SearchPathRecovery::Cancelled{};
}
} // namespace

bool SearchPathRecovery::hasMissingLetters(QStringView text)
{
    return text.contains(u'?') || text.contains(QChar(0xFFFD));
}

// A path of plain ASCII without `?` reads the same in all the code pages tried here, so there is
// nothing to recover.
bool SearchPathRecovery::needsRecovery(QStringView path)
{
    for (const QChar c : path) {
        if (c == u'?' || c.unicode() > 0x7F)
            return true;
    }
    return false;
}

// Each pair undoes one wrong reading: `from` is the page the text was read in, `to` the one it was
// written in. For CP1252 and CP1251, "Ïðèâåò" gives the bytes CF F0 E8 E2 E5 F2, which read as
// "Привет". The name itself is always in the set, so an undamaged component can still match.
QSet<QString> SearchPathRecovery::spellings(const QString &name)
{
    static constexpr std::pair<const char *, const char *> pairs[] = {
        {"CP1252", "CP1251"}, {"ISO-8859-1", "CP1251"}, {"CP1252", "UTF-8"}, {"ISO-8859-1", "UTF-8"},
        {"CP1251", "UTF-8"},
    };
    QSet<QString> out{name};
    const QByteArray utf8 = name.toUtf8();
    for (const auto &[from, to] : pairs) {
        // Fails when the name has a letter that `from` lacks; Cyrillic text, for example, has no
        // CP1252 bytes, so that pair is skipped.
        const auto bytes = convert(utf8, "UTF-8", from);
        if (!bytes)
            continue;
        const auto back = convert(*bytes, from, "UTF-8");
        // The bytes must give the name back exactly, which rules out a lossy conversion.
        if (!back || QString::fromUtf8(*back) != name)
            continue;
        const auto reading = convert(*bytes, to, "UTF-8");
        if (!reading)
            continue;
        const QString text = QString::fromUtf8(*reading);
        // The new reading must also encode to the same bytes, and one with control or format
        // characters is taken for a wrong guess.
        const auto again = convert(text.toUtf8(), "UTF-8", to);
        if (!again || *again != *bytes || hasControl(text))
            continue;
        out.insert(text);
    }
    return out;
}

SearchCenter::PathReplacements SearchPathRecovery::replacements(const std::vector<SearchSource> &sources,
                                                                const DCFileList &list,
                                                                const RemoteFileListSource &from, std::stop_token stop)
{
    std::vector<const SearchSource *> candidates;
    for (const SearchSource &s : sources) {
        // An empty address matches nothing. A file without a TTH has no key to search by, and an
        // answer already recovered is not worked on again.
        if (!from.address.isEmpty() && from.address == s.hub.address && s.result.nick == from.nickname &&
            (s.result.isDirectory || s.result.tth) && !s.recoveredPath && needsRecovery(s.result.path))
            candidates.push_back(&s);
    }

    QSet<File> wantedFiles;
    QSet<QString> wantedNames;
    for (const SearchSource *s : candidates) {
        if (!s->result.isDirectory) {
            wantedFiles.insert({*s->result.tth, s->result.size});
            continue;
        }
        const QStringList parts = RemotePath::components(s->result.path);
        // A folder is looked up by its last component alone, so one with lost letters there gives
        // no key and gets no replacement.
        if (!parts.isEmpty() && !hasMissingLetters(parts.last()))
            wantedNames.unite(spellings(parts.last()));
    }

    Hits<QString> names;
    Hits<File> files;
    for (qint64 id = 0; id < list.nodeCount(); ++id) {
        // The first check falls on node 0, so a run stopped beforehand ends before the walk does
        // any work.
        if (id % 1024 == 0)
            check(stop);
        if (list.isDirectory(id)) {
            if (id == 0 || wantedNames.isEmpty())
                continue;
            const QString name = list.name(id);
            if (wantedNames.contains(name))
                names.add(name, id);
        } else if (!wantedFiles.isEmpty()) {
            if (const auto tth = list.tth(id)) {
                File file{*tth, list.size(id)};
                if (wantedFiles.contains(file))
                    files.add(file, id);
            }
        }
    }

    SearchCenter::PathReplacements found;
    for (const SearchSource *s : candidates) {
        check(stop);
        const QStringList parts = RemotePath::components(s->result.path);
        std::vector<qint64> hits;
        if (s->result.isDirectory) {
            if (parts.isEmpty() || hasMissingLetters(parts.last()))
                continue;
            bool dropped = false;
            for (const QString &spelling : spellings(parts.last())) {
                // One spelling that was too common discards the answer, because the hits of the
                // other spellings would not be the full set.
                if (names.dropped.contains(spelling)) {
                    dropped = true;
                    break;
                }
                const auto at = names.nodes.constFind(spelling);
                if (at != names.nodes.constEnd())
                    hits.insert(hits.end(), at->begin(), at->end());
            }
            if (dropped)
                continue;
        } else {
            // A file key dropped as too common is no longer in `nodes`, so it ends here like one
            // that was not found.
            const auto at = files.nodes.constFind(File{*s->result.tth, s->result.size});
            if (at == files.nodes.constEnd())
                continue;
            hits = *at;
        }
        if (hits.empty())
            continue;

        std::vector<std::pair<QString, QStringList>> paths;
        paths.reserve(hits.size());
        bool alreadyRight = false;
        for (const qint64 id : hits) {
            QString path = list.path(id);
            QStringList listParts = path.split(u'/', Qt::SkipEmptyParts);
            // If the list has the path exactly as answered, its `?` or non-ASCII letters are
            // genuine and no replacement is made.
            alreadyRight = alreadyRight || listParts == parts;
            paths.emplace_back(std::move(path), std::move(listParts));
        }
        if (alreadyRight)
            continue;

        std::vector<QSet<QString>> patterns;
        patterns.reserve(std::size_t(parts.size()));
        // U+FFFD has no byte in the single-byte pages, so a component containing it would get no
        // other readings. As `?`, which those pages share, it can still be converted.
        for (QString part : parts)
            patterns.push_back(spellings(part.replace(QChar(0xFFFD), u'?')));

        const QString *match = nullptr;
        bool several = false;
        for (const auto &entry : paths) {
            const QString &path = entry.first;
            const QStringList &listParts = entry.second;
            if (listParts.size() != parts.size())
                continue;
            bool all = true;
            for (qsizetype k = 0; all && k < listParts.size(); ++k) {
                all = std::any_of(patterns[std::size_t(k)].begin(), patterns[std::size_t(k)].end(),
                                  [&](const QString &pattern) { return RemoteFileListReveal::fits(listParts[k], pattern); });
            }
            if (!all)
                continue;
            // A second fitting path makes the answer ambiguous, so the search ends without a
            // replacement.
            if (match) {
                several = true;
                break;
            }
            match = &path;
        }
        // A list path that itself has `?` or U+FFFD would still look damaged, so it is not used.
        // The old path is stored beside the new one.
        if (match && !several && !hasMissingLetters(*match))
            found.insert(s->id, {s->result.path, *match});
    }
    return found;
}
