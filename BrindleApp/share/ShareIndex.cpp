/*
 * Converts a folder index to and from JSON, and into the entries a file list is written from.
 * Reading is all or nothing: identity, entry, entry map and folder each return none when a part
 * they need is missing or of the wrong type, and the level above fails with them. Writing uses the
 * same keys, so a key changed on one side must be changed on the other.
 */
#include "BrindleApp/share/ShareIndex.h"

#include "BrindleApp/share/ShareJson.h"

#include <QHashFunctions>
#include <QJsonArray>

size_t qHash(const ShareIndex::Identity &i, size_t seed)
{
    // Covers the same five fields as the defaulted operator==, so equal identities hash alike for
    // a given seed.
    return qHashMulti(seed, i.size, i.modifiedSeconds, i.modifiedNanoseconds, i.device, i.inode);
}

std::vector<DCFileListWriter::Entry> ShareIndex::listEntries() const
{
    std::vector<DCFileListWriter::Entry> out;
    out.reserve(std::size_t(entries.size()));
    for (const Entry &e : entries) {
        std::optional<DCFileListMedia> media;
        if (e.media)
            media = DCFileListMedia(e.media->video, e.media->audio, e.media->resolution, e.media->bitrate,
                                    e.media->seconds);
        // The results follow the order of the QHash, which is not fixed. Empty path parts are
        // dropped, so "a//b" yields the two components "a" and "b".
        out.emplace_back(e.path.split(QLatin1Char('/'), Qt::SkipEmptyParts), e.identity.size, e.tth,
                         std::move(media));
    }
    return out;
}

std::optional<ShareIndex::Identity> ShareIndex::identityFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto size = sharejson::integer(o.value(QStringLiteral("size")));
    const auto seconds = sharejson::integer(o.value(QStringLiteral("modifiedSeconds")));
    const auto nanos = sharejson::integer(o.value(QStringLiteral("modifiedNanoseconds")));
    const auto device = sharejson::integer(o.value(QStringLiteral("device")));
    const auto inode = sharejson::integer(o.value(QStringLiteral("inode")));
    if (!size || !seconds || !nanos || !device || !inode)
        return std::nullopt;
    // Device and inode are stored as signed numbers, and this cast undoes the one in toJson(): a
    // stored -1 becomes 2^64 - 1 again.
    return Identity{*size, *seconds, *nanos, quint64(*device), quint64(*inode)};
}

std::optional<ShareIndex::Entry> ShareIndex::entryFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue path = o.value(QStringLiteral("path"));
    const QJsonValue tth = o.value(QStringLiteral("tth"));
    const auto identity = identityFromJson(o.value(QStringLiteral("identity")));
    if (!path.isString() || !tth.isString() || !identity)
        return std::nullopt;
    // The TTH is taken as any text, with no check of its length or alphabet here.
    Entry e{path.toString(), *identity, tth.toString(), std::nullopt};
    if (o.contains(QStringLiteral("media"))) {
        const QJsonValue m = o.value(QStringLiteral("media"));
        // A missing key and a null both mean that there are no media facts. A value that is
        // present but unreadable fails the entry instead of silently losing the facts.
        if (!m.isNull()) {
            e.media = MediaSummary::fromJson(m);
            if (!e.media)
                return std::nullopt;
        }
    }
    return e;
}

std::optional<QHash<QString, ShareIndex::Entry>> ShareIndex::entriesFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // An empty object gives an empty map, not none, so a folder without files can be read back.
    QHash<QString, Entry> entries;
    entries.reserve(o.size());
    for (auto it = o.begin(); it != o.end(); ++it) {
        auto e = entryFromJson(it.value());
        if (!e)
            return std::nullopt;
        entries.insert(it.key(), std::move(*e));
    }
    return entries;
}

std::optional<ShareIndex> ShareIndex::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue name = o.value(QStringLiteral("name"));
    const QJsonValue root = o.value(QStringLiteral("rootPath"));
    const auto device = sharejson::integer(o.value(QStringLiteral("rootDevice")));
    const auto inode = sharejson::integer(o.value(QStringLiteral("rootInode")));
    const QJsonValue complete = o.value(QStringLiteral("complete"));
    auto entries = entriesFromJson(o.value(QStringLiteral("entries")));
    // A missing key yields an undefined value, which fails these type tests. Everything is checked
    // before the index is filled, so the dereferences below always have a value.
    if (!name.isString() || !root.isString() || !device || !inode || !complete.isBool() || !entries)
        return std::nullopt;
    ShareIndex index;
    index.name = name.toString();
    index.rootPath = root.toString();
    index.rootDevice = quint64(*device);
    index.rootInode = quint64(*inode);
    index.entries = std::move(*entries);
    index.complete = complete.toBool();
    return index;
}

QJsonObject ShareIndex::toJson(const Entry &e)
{
    QJsonObject identity;
    identity.insert(QStringLiteral("size"), e.identity.size);
    identity.insert(QStringLiteral("modifiedSeconds"), e.identity.modifiedSeconds);
    identity.insert(QStringLiteral("modifiedNanoseconds"), e.identity.modifiedNanoseconds);
    // QJsonValue keeps integers as qint64, so the unsigned values go through the signed type: 2^63
    // is written as -9223372036854775808, and the bits survive the way back.
    identity.insert(QStringLiteral("device"), qint64(e.identity.device));
    identity.insert(QStringLiteral("inode"), qint64(e.identity.inode));
    QJsonObject o;
    o.insert(QStringLiteral("path"), e.path);
    o.insert(QStringLiteral("identity"), identity);
    o.insert(QStringLiteral("tth"), e.tth);
    // The key is left out when there are no facts, which entryFromJson() reads as none.
    if (e.media)
        o.insert(QStringLiteral("media"), e.media->toJson());
    return o;
}

QJsonObject ShareIndex::toJson() const
{
    QJsonObject list;
    // The map key becomes the JSON key, and entriesFromJson() restores it from there; the entry
    // carries its path as well.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        list.insert(it.key(), toJson(it.value()));
    QJsonObject o;
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("rootPath"), rootPath);
    o.insert(QStringLiteral("rootDevice"), qint64(rootDevice));
    o.insert(QStringLiteral("rootInode"), qint64(rootInode));
    o.insert(QStringLiteral("entries"), list);
    o.insert(QStringLiteral("complete"), complete);
    return o;
}
