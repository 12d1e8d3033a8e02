#pragma once
// The index of one shared folder: every shared file's relative path, the identity the file had
// when it was hashed, its TTH and its media facts.
#include "BrindleApp/share/MediaSummary.h"
#include "QueueCore/DCFileListWriter.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

struct ShareIndex {
    // What must still hold of a file for its entry to be trusted: the file system's own status
    // values, the device number kept as the 64-bit value the kernel reports.
    struct Identity {
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const Identity &, const Identity &) = default;
    };

    struct Entry {
        QString path; // relative, "/" between components
        Identity identity;
        QString tth;  // 39 Base32 characters; other text is kept as it is
        std::optional<MediaSummary> media;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    QString name;
    QString rootPath;
    quint64 rootDevice = 0;
    quint64 rootInode = 0;
    QHash<QString, Entry> entries; // keyed by each entry's own path
    bool complete = false;

    friend bool operator==(const ShareIndex &, const ShareIndex &) = default;

    std::vector<DCFileListWriter::Entry> listEntries() const;

    static std::optional<Entry> entryFromJson(const QJsonValue &value);
    static std::optional<Identity> identityFromJson(const QJsonValue &value);
    // The "entries" object of a folder or of the oldest index form.
    static std::optional<QHash<QString, Entry>> entriesFromJson(const QJsonValue &value);
    static std::optional<ShareIndex> fromJson(const QJsonValue &value);
    static QJsonObject toJson(const Entry &entry);
    QJsonObject toJson() const;
};

size_t qHash(const ShareIndex::Identity &identity, size_t seed = 0);
