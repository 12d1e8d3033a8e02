#pragma once
// One Direct Connect file list: every accepted folder and file as a flat array in document
// order, the root first. Lists are made only by DCFileListReader; everyone else reads them.
//
// Storage is compact on purpose (a list may hold 4,000,000 entries): fixed-size packed
// records in pages, all names and media texts in one text arena, and all child lists in one
// shared index array. node() builds a full Node value on demand; the typed accessors below it
// read single fields without building one.
#include "QueueCore/DCFileListMedia.h"
#include "QueueCore/PagedArray.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class DCFileList {
public:
    struct Node {
        qint64 id = 0;
        std::optional<qint64> parentID;
        QString name;
        bool isDirectory = false;
        std::vector<qint64> children;
        qint64 size = 0;
        qint64 fileCount = 0;
        bool isIncomplete = false;
        std::optional<QString> tth;
        std::optional<DCFileListMedia> media;
        friend bool operator==(const Node &, const Node &) = default;
    };

    // How many folder or file elements the reader left out; views may adjust it.
    qint64 skipped = 0;

    const std::optional<QString> &cid() const { return m_s->cid; }
    const std::optional<QString> &generator() const { return m_s->generator; }
    const QString &basePath() const { return m_s->basePath; }

    qint64 nodeCount() const { return qint64(m_s->nodes.size()); }
    std::optional<Node> node(qint64 id) const;
    // basePath, the names below the root joined with "/", and a final "/" for folders other
    // than the root. Empty for an id out of range.
    QString path(qint64 id) const;

    // Field accessors; id must be in range.
    std::string_view nameUtf8(qint64 id) const;
    QString name(qint64 id) const { return QString::fromUtf8(nameUtf8(id)); }
    std::optional<qint64> parentID(qint64 id) const;
    bool isDirectory(qint64 id) const { return packed(id).flags & IsDirectory; }
    bool isIncomplete(qint64 id) const { return packed(id).flags & IsIncomplete; }
    qint64 size(qint64 id) const { return packed(id).size; }
    qint64 fileCount(qint64 id) const { return packed(id).fileCount; }
    std::span<const std::int32_t> children(qint64 id) const;
    std::optional<QString> tth(qint64 id) const;
    std::optional<DCFileListMedia> media(qint64 id) const;

private:
    friend class DCFileListXMLDelegate;

    enum : std::uint8_t { IsDirectory = 1, IsIncomplete = 2, HasTTH = 4 };

    // 64 bytes: 32,768 of them fill one 2 MiB page exactly.
    struct PackedNode {
        qint64 size;
        qint64 fileCount;
        std::uint64_t nameOffset;
        std::int32_t parent; // -1 for the root
        std::uint32_t childCount;
        // Folders: where their range in m_children starts. Files: index into m_media, -1 for none.
        std::int32_t childStartOrMedia;
        std::uint16_t nameLength; // names are attribute values, at most 16,384 bytes
        std::uint8_t flags;
        std::uint8_t tth[25]; // the 39 Base32 digits, five bits each, exactly as given
    };
    static_assert(sizeof(PackedNode) == 64);
    struct PackedMedia {
        std::uint64_t offset; // video, audio and resolution texts back to back in the arena
        std::uint16_t videoLength;
        std::uint16_t audioLength;
        std::uint16_t resolutionLength;
        std::int32_t bitrate;
        std::int32_t seconds;
    };

    const PackedNode &packed(qint64 id) const { return m_s->nodes[std::size_t(id)]; }
    std::string_view text(std::uint64_t offset, std::size_t length) const;
    std::uint64_t appendText(std::string_view bytes);
    void finishChildren();

    // Everything but `skipped`. Fixed once the reader hands the list over, so copies of a list
    // share it instead of duplicating millions of nodes.
    struct Storage {
        PagedArray<PackedNode, 15> nodes;
        PagedArray<PackedMedia, 15> media;
        std::vector<HugePageBlock> textPages;
        std::size_t textUsed = 0; // bytes used in the last text page
        HugePageBlock children;   // every child list, one range per folder
        PageReserve *reserve = nullptr; // while a large list is read: where text pages come from
        std::optional<QString> cid;
        std::optional<QString> generator;
        QString basePath = QStringLiteral("/");
    };
    std::shared_ptr<Storage> m_s = std::make_shared<Storage>();
};
