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

    const std::optional<QString> &cid() const { return m_cid; }
    const std::optional<QString> &generator() const { return m_generator; }
    const QString &basePath() const { return m_basePath; }

    qint64 nodeCount() const { return qint64(m_nodes.size()); }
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

    struct PackedNode {
        qint64 size;
        qint64 fileCount;
        std::uint64_t nameOffset;
        std::int32_t parent; // -1 for the root
        std::uint32_t nameLength;
        std::uint32_t childStart;
        std::uint32_t childCount;
        std::int32_t media; // index into m_media, -1 for none
        std::uint8_t flags;
        std::uint8_t tth[25]; // the 39 Base32 digits, five bits each, exactly as given
    };
    struct PackedMedia {
        std::uint64_t offset; // video, audio and resolution texts back to back in the arena
        std::uint16_t videoLength;
        std::uint16_t audioLength;
        std::uint16_t resolutionLength;
        std::int32_t bitrate;
        std::int32_t seconds;
    };

    const PackedNode &packed(qint64 id) const { return m_nodes[std::size_t(id)]; }
    std::string_view text(std::uint64_t offset, std::size_t length) const;
    std::uint64_t appendText(std::string_view bytes);
    void finishChildren();

    PagedArray<PackedNode, 15> m_nodes;
    PagedArray<PackedMedia, 15> m_media;
    std::vector<std::unique_ptr<char[]>> m_textPages;
    std::size_t m_textUsed = 0; // bytes used in the last text page
    std::vector<std::int32_t> m_children;
    std::optional<QString> m_cid;
    std::optional<QString> m_generator;
    QString m_basePath = QStringLiteral("/");
};
