#pragma once
// What every file list the reader accepts must satisfy, for the file-list fuzz targets: a
// well-formed tree whose sums add up, and every limit it was read under kept (entries, depth,
// names and paths); and the quick road (DCFileListScanner) giving exactly expat's list for
// every text it accepts. A broken rule aborts, which libFuzzer reports with the input.
#include "QueueCore/BZip2Memory.h"
#include "QueueCore/DCFileList.h"
#include "QueueCore/DCFileListLimits.h"
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/DCFileListScanner.h"
#include "QueueCore/DCFileListXMLDelegate.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace fuzzcheck {
// The bytes compressed as one bzip2 stream of 100 kB blocks; nothing when that fails.
inline std::optional<QByteArray> compressed(const QByteArray &input)
{
    QByteArray packed(input.size() + input.size() / 100 + 601, '\0');
    unsigned length = unsigned(packed.size());
    if (BZip2Memory::compress(packed.data(), &length, input.constData(), unsigned(input.size()), 1) != BZ_OK)
        return std::nullopt;
    packed.truncate(qsizetype(length));
    return packed;
}

inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

inline void checkInvariants(const DCFileList &list, const DCFileListLimits &limits)
{
    require(list.nodeCount() >= 1 && list.nodeCount() <= limits.entries);
    require(!list.parentID(0) && list.isDirectory(0));
    std::vector<int> seen(std::size_t(list.nodeCount()), 0);
    std::vector<qint64> depth(std::size_t(list.nodeCount()), 1); // the root is the first level
    for (qint64 id = 0; id < list.nodeCount(); ++id) {
        if (id > 0) {
            const auto parent = list.parentID(id);
            require(parent && *parent < id && list.isDirectory(*parent));
            depth[std::size_t(id)] = depth[std::size_t(*parent)] + 1;
            require(depth[std::size_t(id)] <= limits.depth);
            require(DCFileListXMLDelegate::isEntryName(list.nameUtf8(id), limits.nameBytes));
            require(list.path(id).toUtf8().size() <= limits.pathBytes);
        }
        qint64 size = 0, files = list.isDirectory(id) ? 0 : 1;
        for (const auto child : list.children(id)) {
            require(list.parentID(child) == id);
            ++seen[std::size_t(child)];
            size += list.size(child);
            files += list.fileCount(child);
        }
        if (list.isDirectory(id))
            require(size == list.size(id) && files == list.fileCount(id));
        else
            require(list.children(id).empty() && list.fileCount(id) == 1);
    }
    for (qint64 id = 1; id < list.nodeCount(); ++id)
        require(seen[std::size_t(id)] == 1);
}

inline void requireSameList(const DCFileList &a, const DCFileList &b)
{
    require(a.nodeCount() == b.nodeCount() && a.skipped == b.skipped && a.cid() == b.cid()
            && a.generator() == b.generator() && a.basePath() == b.basePath());
    for (qint64 id = 0; id < a.nodeCount(); ++id)
        require(a.node(id) == b.node(id));
}

// The scanner's outcome for a plain text handed over whole and cut in two at `cut`.
inline std::optional<Result<DCFileList, DCFileListError>> scanned(const QByteArray &xml, const DCFileListLimits &limits,
                                                                  std::size_t cut)
{
    DCFileListScanner scanner(limits);
    cut = std::min(cut, std::size_t(xml.size()));
    scanner.feed(xml.constData(), cut);
    scanner.feed(xml.constData() + cut, std::size_t(xml.size()) - cut);
    return scanner.finish();
}

// A text the scanner accepted with an empty comment put in before its root element: after the
// byte order mark and the XML declaration when it has them (the scanner ends a declaration at its
// first "?>"). A comment there changes nothing for expat, and the scanner gives up on it at once,
// so the reader reads the text through expat without first scanning it to its end.
inline QByteArray withLeadingComment(const QByteArray &xml)
{
    qsizetype at = xml.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (xml.mid(at, 2) == "<?") {
        const qsizetype close = xml.indexOf("?>", at);
        require(close >= 0);
        at = close + 2;
    }
    QByteArray out;
    out.reserve(xml.size() + 7);
    out.append(xml.constData(), at).append("<!---->").append(xml.constData() + at, xml.size() - at);
    return out;
}

// Both roads over one plain text: whatever the scanner accepts (whole or cut anywhere), expat
// must accept too, with the same list, and the reader (which tries the scanner first) must give
// it. A comment before the root changes nothing for expat and is never taken by the scanner, so
// it makes the reader take the expat road. `read` is the reader's answer for the text as the
// target handed it over (plain or compressed).
inline void checkBothRoads(const QByteArray &xml, const DCFileListLimits &limits, std::size_t cut,
                           const Result<DCFileList, DCFileListError> &read)
{
    if (qint64(xml.size()) + 7 > std::min(limits.inputBytes, limits.xmlBytes))
        return; // the comment would take the text past a limit
    const auto whole = scanned(xml, limits, std::size_t(xml.size()));
    const auto split = scanned(xml, limits, cut);
    require(bool(whole) == bool(split));
    if (!whole)
        return;
    const auto expat = DCFileListReader::decode(withLeadingComment(xml), limits);
    require(whole->ok() && split->ok() && expat.ok() && read.ok());
    requireSameList(whole->value(), expat.value());
    requireSameList(split->value(), expat.value());
    requireSameList(read.value(), expat.value());
}
} // namespace fuzzcheck
