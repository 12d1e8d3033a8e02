/*
 * Fills and reads the packed storage behind a file list. appendText stores a text and returns an
 * offset that combines page number and position, which text later turns back into bytes for names
 * and media. finishChildren has to run after the last node is added and before children is used,
 * because it turns the child counts into ranges of the shared index array. node and path check
 * their id and build values from the accessors, which do not check it.
 */
#include "QueueCore/DCFileList.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr unsigned kTextPageBits = 21; // 2 MiB pages; one text never spans two
constexpr std::size_t kTextPageSize = std::size_t(1) << kTextPageBits;
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

std::string_view DCFileList::text(std::uint64_t offset, std::size_t length) const
{
    // appendText returns 0 for an empty text without creating a page, so the page lookup must be
    // skipped here.
    if (length == 0)
        return {};
    // Offset 6,291,556 is 3 * 2,097,152 + 100, so it means page 3, position 100.
    return {m_s->textPages[offset >> kTextPageBits].bytes() + (offset & (kTextPageSize - 1)), length};
}

std::uint64_t DCFileList::appendText(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    // With 2,097,100 bytes used, 52 are left, so a 60-byte text starts a new page and those 52
    // stay unused.
    if (m_s->textPages.empty() || kTextPageSize - m_s->textUsed < bytes.size()) {
        // Texts are bounded by the attribute value limit, far below a page; a longer one
        // still gets a page of its own.
        if (m_s->reserve && bytes.size() <= kTextPageSize && m_s->reserve->blockBytes() == kTextPageSize)
            m_s->textPages.push_back(m_s->reserve->take());
        else
            m_s->textPages.emplace_back(std::max(kTextPageSize, bytes.size()));
        m_s->textUsed = 0;
    }
    const std::uint64_t offset = (std::uint64_t(m_s->textPages.size() - 1) << kTextPageBits) | m_s->textUsed;
    std::memcpy(m_s->textPages.back().bytes() + m_s->textUsed, bytes.data(), bytes.size());
    m_s->textUsed += bytes.size();
    return offset;
}

void DCFileList::finishChildren()
{
    // Child lists become ranges of one shared index array. Counts were kept while reading;
    // walking the nodes backwards fills every range in document order without a cursor array.
    const std::size_t n = m_s->nodes.size();
    // Each node except the root is one entry in its parent's range, so n - 1 indices are enough.
    m_s->children = HugePageBlock((n > 0 ? n - 1 : 0) * sizeof(std::int32_t));
    auto *children = static_cast<std::int32_t *>(m_s->children.data());
    std::int32_t end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Files are passed over because the same field holds their media index.
        if (m_s->nodes[i].flags & IsDirectory) {
            // childCount must equal the number of nodes naming this one as parent, or the ranges
            // would overlap or leave gaps.
            end += std::int32_t(m_s->nodes[i].childCount);
            m_s->nodes[i].childStartOrMedia = end; // one past the range; moved down while filling
        }
    }
    // Say root 0 has children 1 and 3, and folder 1 has child 2. The range ends are 2 and 3; going
    // down from node 3 fills the array as 1, 3, 2 and leaves the starts at 0 and 2.
    for (std::size_t i = n; i-- > 1;) {
        PackedNode &parent = m_s->nodes[std::size_t(m_s->nodes[i].parent)];
        children[--parent.childStartOrMedia] = std::int32_t(i);
    }
}

std::string_view DCFileList::nameUtf8(qint64 id) const
{
    const PackedNode &p = packed(id);
    return text(p.nameOffset, p.nameLength);
}

std::optional<qint64> DCFileList::parentID(qint64 id) const
{
    const std::int32_t parent = packed(id).parent;
    if (parent < 0)
        return std::nullopt;
    return parent;
}

std::span<const std::int32_t> DCFileList::children(qint64 id) const
{
    const PackedNode &p = packed(id);
    if (p.childCount == 0)
        return {};
    return {static_cast<const std::int32_t *>(m_s->children.data()) + p.childStartOrMedia, p.childCount};
}

std::optional<QString> DCFileList::tth(qint64 id) const
{
    const PackedNode &p = packed(id);
    if (!(p.flags & HasTTH))
        return std::nullopt;
    char digits[39];
    for (int i = 0; i < 39; ++i) {
        const int bit = i * 5;
        // A digit can cross a byte boundary, so two bytes are joined before shifting. Digit 1
        // starts at bit 5 and takes pair >> 6; digit 38 starts at bit 190 and uses bytes 23 and
        // 24.
        const unsigned pair = (unsigned(p.tth[bit / 8]) << 8) | (bit / 8 + 1 < 25 ? p.tth[bit / 8 + 1] : 0);
        digits[i] = kBase32[(pair >> (11 - bit % 8)) & 31];
    }
    return QString::fromLatin1(digits, 39);
}

std::optional<DCFileListMedia> DCFileList::media(qint64 id) const
{
    const PackedNode &p = packed(id);
    // For a folder this field is the start of its child range and must not be used as a media
    // index.
    if ((p.flags & IsDirectory) || p.childStartOrMedia < 0)
        return std::nullopt;
    const PackedMedia &m = m_s->media[std::size_t(p.childStartOrMedia)];
    // One view covers all three texts and is cut by their lengths: with 4, 3 and 8 bytes, the cuts
    // fall at 4 and 7.
    const std::string_view all = text(m.offset, std::size_t(m.videoLength) + m.audioLength + m.resolutionLength);
    return DCFileListMedia(QString::fromUtf8(all.substr(0, m.videoLength)),
                           QString::fromUtf8(all.substr(m.videoLength, m.audioLength)),
                           QString::fromUtf8(all.substr(std::size_t(m.videoLength) + m.audioLength)), m.bitrate,
                           m.seconds);
}

std::optional<DCFileList::Node> DCFileList::node(qint64 id) const
{
    if (id < 0 || id >= nodeCount())
        return std::nullopt;
    Node n;
    n.id = id;
    n.parentID = parentID(id);
    n.name = name(id);
    n.isDirectory = isDirectory(id);
    const auto kids = children(id);
    n.children.assign(kids.begin(), kids.end());
    n.size = size(id);
    n.fileCount = fileCount(id);
    n.isIncomplete = isIncomplete(id);
    n.tth = tth(id);
    n.media = media(id);
    return n;
}

QString DCFileList::path(qint64 id) const
{
    if (id < 0 || id >= nodeCount())
        return {};
    std::vector<std::string_view> names;
    // The walk stops at the root without adding its name, and collects the deepest name first,
    // which is why the join runs in reverse.
    for (qint64 at = id; packed(at).parent >= 0; at = packed(at).parent)
        names.push_back(nameUtf8(at));
    std::string joined;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin())
            joined.push_back('/');
        joined.append(*it);
    }
    // The root is left out because its path is basePath alone; with the default "/", a folder "a"
    // below it gives "/a/".
    if (id != 0 && isDirectory(id))
        joined.push_back('/');
    return m_s->basePath + QString::fromUtf8(joined.data(), qsizetype(joined.size()));
}
