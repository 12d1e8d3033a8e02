// Queue.xml: a byte scanner over the mapped file, in chunks that begin at a Download start tag,
// scanned on all cores and merged in file order.
#include "BrindleApp/import/LegacyProfile.h"

#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/foundation/TextPool.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/queue/LegacySource.h"

#include "AppLocalization/L10n.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {
using Bytes = std::span<const char>;

// Attribute values as the scan found them, before any check. A missing Target, Size or TTH stays
// empty and is turned down later in convert(). Each source pairs a CID with its optional hub.
struct Download {
    QString target;
    QString size;
    QString tth;
    std::optional<QString> priority;
    std::vector<std::pair<QString, std::optional<QString>>> sources;
};

// The result of one chunk. A single thread fills it, and the calling thread reads it only after
// the join, so it needs no lock.
struct Take {
    LegacyProfile::Plan plan;
    std::vector<LegacyProfile::QueuedFile> files;
    bool closed = false;
    bool broken = false; // the scan failed; its text is made on the calling thread
};

// Caught in scanOne on the thread that threw it, since an exception that leaves a std::thread
// function ends the process.
struct ScanFailed {};

bool isBlank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The tag's content names the element: the name, then the end or a blank or "/".
bool matches(Bytes content, qsizetype from, std::string_view name)
{
    const qsizetype n = qsizetype(content.size()) - from;
    if (n < qsizetype(name.size()) || std::memcmp(content.data() + from, name.data(), name.size()) != 0)
        return false;
    if (n == qsizetype(name.size()))
        return true;
    // The character after the name decides, so that "Download" does not match a Downloads tag.
    const char next = content[std::size_t(from) + name.size()];
    return isBlank(next) || next == '/';
}

// Finds the next Download start tag at or after the offset. Closing tags do not match because "/"
// follows their "<".
std::optional<qsizetype> nextDownload(const QByteArray &bytes, qsizetype from)
{
    static constexpr std::string_view name = "Download";
    for (qsizetype p = bytes.indexOf('<', from); p >= 0; p = bytes.indexOf('<', p + 1)) {
        const qsizetype after = p + 1 + qsizetype(name.size());
        // Later "<" characters have even fewer bytes after them, so the search can end here.
        if (after >= bytes.size())
            return std::nullopt;
        if (std::memcmp(bytes.constData() + p + 1, name.data(), name.size()) != 0)
            continue;
        const char c = bytes.at(after);
        // Raw bytes are searched here, so ">" can follow the name directly; matches() never sees
        // it, as its content is cut before the ">".
        if (isBlank(c) || c == '/' || c == '>')
            return p;
    }
    return std::nullopt;
}

// Each chunk gets its own converter, so the address cache needs no lock. The two maps and have()
// are shared by all workers: the maps must not change during the scan, and have() must bear calls
// from several threads at once.
struct Converter {
    const QHash<QString, QString> &names;
    const QHash<QString, QString> &hubs;
    const std::function<bool(const QString &)> &have;
    QHash<QString, std::optional<QString>> canonicalHubs;

    // Failures are cached too, so an invalid address repeated in many sources is validated once
    // per chunk.
    std::optional<QString> canonical(const QString &hub)
    {
        const auto it = canonicalHubs.constFind(hub);
        if (it != canonicalHubs.constEnd())
            return *it;
        std::optional<QString> result;
        if (const auto address = HubAddress::validating(hub))
            result = address->canonicalURL();
        canonicalHubs.insert(hub, result);
        return result;
    }

    // Every download ends either as one file or as one counted reason, and the first check that
    // fails picks the reason. All checks on the path use the result of localTarget(), not the text
    // from the file.
    void convert(const Download &d, Take &into)
    {
        using Left = LegacyProfile::Left;
        Take &t = into;
        const QString local = LegacyProfile::localTarget(d.target);
        if (local.isEmpty())
            return t.plan.leave(Left::place, 1);
        const auto size = LegacyProfile::integer(d.size);
        if (!size || *size <= 0)
            return t.plan.leave(Left::fileDetails, 1);
        if (!TigerTreeRoot::validating(d.tth))
            return t.plan.leave(Left::fileDetails, 1);
        const qsizetype slash = local.lastIndexOf(QLatin1Char('/'));
        // "/a.iso" has its only slash at 0 and would leave an empty directory; "/films/" has no
        // file name. Both are refused.
        if (slash < 1 || slash == local.size() - 1)
            return t.plan.leave(Left::place, 1);
        const QString directory = local.left(slash);
        const QString fileName = local.mid(slash + 1);
        if (!SingleDownloadDestination::validateFileName(fileName))
            return t.plan.leave(Left::place, 1);
        if (have(local))
            return t.plan.leave(Left::alreadyHere, 1);

        std::vector<DownloadSource> held;
        bool byCID = false;
        for (const auto &[cid, hub] : d.sources) {
            std::optional<DownloadSource> source;
            bool cidOnly = false;
            // A CID with a known name becomes a source under that name. The hub written in the
            // source wins over the one recorded for the CID, and if neither gives a valid address
            // the source is kept without a hub.
            if (const auto name = names.constFind(cid); name != names.constEnd()) {
                const QString hubText = hub ? *hub : hubs.value(cid);
                const auto address = canonical(hubText);
                source = DownloadSource{address ? TextPool::hubs().shared(*address) : QString(),
                                        TextPool::names().shared(*name), QString()};
            } else if (const auto legacy = LegacySource::make(cid, hub)) {
                // No name is known for this CID, so the key from LegacySource stands where the
                // name would be, and the source has no hub.
                source = DownloadSource{QString(), TextPool::names().shared(legacy->key()), QString()};
                cidOnly = true;
            }
            if (!source)
                continue;
            byCID = byCID || cidOnly;
            // Duplicates are compared after conversion, so two spellings of one hub address that
            // share a canonical form count as one source.
            if (qsizetype(held.size()) < LegacyProfile::sourceLimit &&
                std::find(held.begin(), held.end(), *source) == held.end())
                held.push_back(*source);
        }
        // Sources with a hub move to the front; the stable sort keeps file order within both
        // groups.
        std::stable_sort(held.begin(), held.end(), [](const DownloadSource &a, const DownloadSource &b) {
            return a.hasHub() && !b.hasHub();
        });
        // A download that listed no sources is still taken and counted as such. One that listed
        // sources, none of them usable, is left out.
        if (held.empty()) {
            if (!d.sources.empty())
                return t.plan.leave(Left::unnamedPerson, 1);
            ++t.plan.withoutSources;
        }
        // True when there are sources but none has a hub. It must be worked out before held is
        // moved into the file below.
        const bool awaited = !held.empty() && std::none_of(held.begin(), held.end(), [](const DownloadSource &s) {
            return s.hasHub();
        });
        t.files.push_back({directory, fileName, QLatin1Char('/') + fileName, *size,
                           d.tth, LegacyProfile::priority(d.priority), std::move(held)});
        ++t.plan.files;
        t.plan.fileBytes += *size;
        if (awaited) {
            ++t.plan.awaited;
            if (byCID)
                ++t.plan.awaitedByCID;
        }
    }
};

// One chunk: the closing of Downloads seen, or ScanFailed.
bool scan(Bytes range, Converter &converter, Take &take)
{
    // Set by the end tag of Downloads or by its self-closing form. Normally only the last chunk
    // sees it, so false here is no error in itself; queueFrom() judges over all chunks.
    bool closed = false;
    std::optional<Download> open;
    const qsizetype n = qsizetype(range.size());
    qsizetype p = 0;
    while (true) {
        const void *lt = p < n ? std::memchr(range.data() + p, '<', std::size_t(n - p)) : nullptr;
        if (!lt)
            break;
        const qsizetype start = static_cast<const char *>(lt) - range.data();
        if (start >= n - 1)
            break;
        const void *gt = std::memchr(range.data() + start + 1, '>', std::size_t(n - start - 1));
        if (!gt)
            break;
        const qsizetype end = static_cast<const char *>(gt) - range.data();
        // The text between the angle brackets, both excluded: a self-closing Source ends in "/",
        // which is how such tags are recognised below.
        const Bytes content = range.subspan(std::size_t(start + 1), std::size_t(end - start - 1));
        p = end + 1;
        if (content.empty() || content[0] == '?' || content[0] == '!')
            continue;
        if (content[0] == '/') {
            if (matches(content, 1, "Downloads")) {
                closed = true;
            } else if (matches(content, 1, "Download") && open) {
                converter.convert(*open, take);
                open.reset();
            }
            continue;
        }
        if (matches(content, 0, "Download")) {
            // A Download inside another means the first was never closed, so the whole chunk fails
            // rather than mixing their sources.
            if (open)
                throw ScanFailed{};
            Download d;
            // The offset 8 is the length of "Download", where the attributes begin; for Source
            // below it is 6.
            LegacyProfile::attributes(content, 8, [&](const QString &name, const QString &value) {
                if (name == QLatin1String("Target"))
                    d.target = value;
                else if (name == QLatin1String("Size"))
                    d.size = value;
                else if (name == QLatin1String("TTH"))
                    d.tth = value;
                else if (name == QLatin1String("Priority"))
                    d.priority = value;
            });
            // A self-closing Download has no sources and is converted at once, since no end tag
            // will follow.
            if (content.back() == '/')
                converter.convert(d, take);
            else
                open = std::move(d);
            continue;
        }
        if (matches(content, 0, "Downloads")) {
            if (content.back() == '/')
                closed = true;
            continue;
        }
        // Sources outside a Download are ignored, and those past the limit are not even parsed.
        // The limit counts duplicates here, because they are removed only in convert().
        if (matches(content, 0, "Source") && open && qsizetype(open->sources.size()) < LegacyProfile::sourceLimit) {
            std::optional<QString> cid;
            std::optional<QString> hub;
            LegacyProfile::attributes(content, 6, [&](const QString &name, const QString &value) {
                if (name == QLatin1String("CID"))
                    cid = value;
                else if (name == QLatin1String("Hub"))
                    hub = value;
            });
            if (cid)
                open->sources.emplace_back(*cid, hub);
        }
    }
    // A chunk ends just before a Download start tag or at the end of the file, so one still open
    // here has lost its end tag.
    if (open)
        throw ScanFailed{};
    return closed;
}

QString breaksOff()
{
    return L10n::tr(ru("файл очереди обрывается"));
}
}

// Returns the chunk borders: the first is 0, the last is the size, and neighbours enclose one
// chunk. With chunkBytes 100, tags at 40, 130, 180 and 260 and 300 bytes in all, the borders are
// 0, 130, 260 and 300. chunkBytes must be at least 1, or the search would find the same tag for
// ever; queueFrom() sees to that.
std::vector<qsizetype> LegacyProfile::ranges(const QByteArray &bytes, qsizetype chunkBytes)
{
    std::vector<qsizetype> bounds{0};
    qsizetype search = chunkBytes;
    while (search < bytes.size()) {
        const auto next = nextDownload(bytes, search);
        if (!next)
            break;
        bounds.push_back(*next);
        search = *next + chunkBytes;
    }
    bounds.push_back(bytes.size());
    return bounds;
}

// Missing, empty, non-numeric and unknown values all become normal, so a priority never costs a
// download.
QueuePriority LegacyProfile::priority(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return QueuePriority::normal;
    const auto value = integer(*text);
    if (!value)
        return QueuePriority::normal;
    return queuePriorityFromRaw(*value).value_or(QueuePriority::normal);
}

// Undoes UTF-8 that was once read as Windows-1252: "Ã©" turns back into the bytes C3 A9 and
// decodes to "é". Gives nullopt when a character has no byte, the bytes are not valid UTF-8,
// nothing changes, or the result holds a control character.
std::optional<QString> LegacyProfile::unmangled(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const auto &table = windows1252();
    for (const char32_t c : text.toUcs4()) {
        if (c <= 0xFF) {
            bytes += char(c);
            continue;
        }
        const auto it = table.constFind(c);
        if (it == table.constEnd())
            return std::nullopt;
        bytes += char(*it);
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString repaired = decoder.decode(bytes);
    if (decoder.hasError() || repaired == text)
        return std::nullopt;
    for (const char32_t c : repaired.toUcs4())
        if (HubText::isControl(c))
            return std::nullopt;
    return repaired;
}

// Returns the path as written if it needs no repair, a repaired one otherwise, and an empty string
// when it is refused. readBegun() uses the result as its key and convert() as the file's place, so
// a change here affects both alike.
QString LegacyProfile::localTarget(const QString &target)
{
    const QByteArray utf8 = target.toUtf8();
    bool control = false;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8.at(i));
        // C2 followed by 80 to 9F is the UTF-8 form of the control characters U+0080 to U+009F.
        if (b < 0x20 || b == 0x7F ||
            (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8.at(i + 1)) >= 0x80 &&
             static_cast<unsigned char>(utf8.at(i + 1)) <= 0x9F))
            control = true;
    }
    // Only an absolute path can be a place of ours: a relative one would land wherever the
    // application happens to run, so it is refused rather than passed on as written.
    if (!target.startsWith(QLatin1Char('/')))
        return {};
    // A "." or ".." folder would move the file somewhere other than where its path seems to say.
    for (const QStringView piece : QStringView(target).split(QLatin1Char('/')))
        if (piece == QLatin1String(".") || piece == QLatin1String(".."))
            return {};
    const qsizetype lastSlash = target.lastIndexOf(QLatin1Char('/'));
    // The 255 bytes are measured over the whole path, which only decides whether the pieces are
    // looked at. A longer path made of short, tidy pieces comes out of the loop unchanged.
    const bool clean = !control && !target.contains(QLatin1String("/ ")) && !target.contains(QLatin1String(" /")) &&
                       !target.endsWith(QLatin1Char(' ')) && !QStringView(target).mid(lastSlash + 1).startsWith(QLatin1Char('.')) &&
                       utf8.size() <= 255;
    if (clean)
        return target;
    QStringList pieces = target.split(QLatin1Char('/'));
    const auto trim = [](const QString &piece) {
        return TrimBlanks::horizontalSpace(piece).toString();
    };
    // Piece 0 is the empty text before the leading slash; it must stay empty for the joined path
    // to remain absolute.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        QString piece = pieces.at(i);
        if (piece.isEmpty())
            continue;
        if (control) {
            // The repair comes first, because control characters can be the trace of misread
            // UTF-8. Once they are replaced by "_", the original bytes could no longer be
            // recovered.
            if (const auto repaired = unmangled(piece))
                piece = *repaired;
            QString replaced;
            for (const char32_t c : piece.toUcs4())
                replaced += HubText::isControl(c) ? QStringLiteral("_") : QString::fromUcs4(&c, 1);
            piece = replaced;
        }
        piece = trim(piece);
        // Only the file name loses its leading dots; folders keep theirs. The second trim is for
        // names such as ". x", where removing the dot uncovers a blank.
        if (i == pieces.size() - 1) {
            while (piece.startsWith(QLatin1Char('.')))
                piece.remove(0, 1);
            piece = trim(piece);
        }
        // Shortens from the end until the piece fits in 255 bytes, taking a surrogate pair as a
        // whole so no half character remains. 200 two-byte letters, 400 bytes, end as 127 letters,
        // 254 bytes.
        while (piece.toUtf8().size() >= 256) {
            const qsizetype cut = piece.size() >= 2 && piece.at(piece.size() - 1).isLowSurrogate() ? 2 : 1;
            piece.chop(cut);
        }
        // A file name made only of dots, such as "...", is empty by now and becomes "_".
        if (piece.isEmpty())
            piece = QStringLiteral("_");
        pieces[i] = piece;
    }
    const QString joined = pieces.join(QLatin1Char('/'));
    // Checked again because trimming can create what the first check did not see: " .. " passes
    // there and is ".." by now.
    for (const QString &piece : pieces)
        if (piece == QLatin1String(".") || piece == QLatin1String(".."))
            return {};
    // A zero byte (from "&#0;") or any other control left over would cut or bend the path.
    for (const char32_t c : joined.toUcs4())
        if (HubText::isControl(c))
            return {};
    return joined;
}

// Scans the chunks in batches and merges each batch in file order. onFile runs on the calling
// thread only, but files may already have been delivered when a later chunk or the final checks
// throw, so the caller must be able to discard them.
LegacyProfile::Plan LegacyProfile::queueFrom(const QByteArray &bytes, const QHash<QString, QString> &names,
                                             const QHash<QString, QString> &hubs,
                                             const std::function<bool(const QString &)> &have, qsizetype chunkBytes,
                                             const std::function<void(const QueuedFile &)> &onFile)
{
    const std::vector<qsizetype> bounds = ranges(bytes, std::max<qsizetype>(chunkBytes, 1));
    const qsizetype chunks = qsizetype(bounds.size()) - 1;
    // hardware_concurrency() may return 0 when the number is unknown.
    const qsizetype workers = std::max<qsizetype>(1, qsizetype(std::thread::hardware_concurrency()));
    // At least 1, since ranges() always gives two borders or more; the loop below therefore always
    // advances.
    const qsizetype batch = std::min(workers, chunks);
    Plan plan;
    bool closed = false;
    const Bytes all(bytes.constData(), std::size_t(bytes.size()));
    auto scanOne = [&](qsizetype chunk, Take &take) {
        Converter converter{names, hubs, have, {}};
        try {
            take.closed = scan(all.subspan(std::size_t(bounds[std::size_t(chunk)]),
                                           std::size_t(bounds[std::size_t(chunk) + 1] - bounds[std::size_t(chunk)])),
                               converter, take);
        } catch (const ScanFailed &) {
            take.broken = true;
            take.closed = false;
        }
    };
    for (qsizetype first = 0; first < chunks; first += batch) {
        const qsizetype count = std::min(batch, chunks - first);
        // Sized before any thread starts, so the elements do not move while each thread writes to
        // its own.
        std::vector<Take> takes(static_cast<std::size_t>(count));
        if (count == 1) {
            scanOne(first, takes[0]);
        } else {
            std::vector<std::thread> threads;
            threads.reserve(std::size_t(count));
            for (qsizetype i = 0; i < count; ++i)
                threads.emplace_back([&, i] { scanOne(first + i, takes[std::size_t(i)]); });
            for (auto &t : threads)
                t.join();
        }
        for (Take &take : takes) {
            if (take.broken)
                throw Trouble::unreadable(breaksOff());
            plan.take(take.plan);
            for (const QueuedFile &file : take.files)
                onFile(file);
            closed = closed || take.closed;
        }
    }
    // Can be judged only after the last chunk. Without the end tag the file was cut short, even if
    // every download in it was complete; an empty file ends here too.
    if (!closed)
        throw Trouble::unreadable(breaksOff());
    // Nothing taken and nothing left out means no Download was found at all, so a well-formed but
    // empty list is reported this way as well.
    if (plan.files == 0 && plan.left.empty())
        throw Trouble::notThisKind(L10n::tr(ru("очередь")));
    return plan;
}

LegacyProfile::Plan LegacyProfile::readQueue(const QString &path, const QHash<QString, QString> &names,
                                             const QHash<QString, QString> &hubs,
                                             const std::function<bool(const QString &)> &have, qsizetype chunkBytes,
                                             const std::function<void(const QueuedFile &)> &onFile)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw Trouble::unreadable(name);
    const qint64 size = file.size();
    QByteArray bytes;
    if (size > 0) {
        // Mapped read-only: nothing is copied and the other client's file cannot change through us.
        uchar *mapped = file.map(0, size);
        // fromRawData() does not copy, so the bytes are valid only while file keeps its mapping.
        // That holds because queueFrom() joins its threads before it returns.
        if (mapped)
            bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(size));
        else
            bytes = file.readAll();
        // readAll() can return less than the size asked for earlier; a partial queue is not
        // scanned.
        if (bytes.size() != size)
            throw Trouble::unreadable(name);
    }
    return queueFrom(bytes, names, hubs, have, chunkBytes, onFile);
}
