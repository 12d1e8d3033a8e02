/*
 * Holds the catalog's totals, folder lookup, client id and JSON form. The totals are summed from
 * the folder indexes at each call, so they follow changes to the folders without a stored count to
 * update. Reading is all or nothing: a catalog comes back whole or not at all.
 */
#include "BrindleApp/share/ShareCatalog.h"

#include "BrindleApp/foundation/TigerBase32.h"
#include "BrindleApp/share/ShareJson.h"

#include <QJsonArray>

#include <cerrno>
#include <sys/random.h>

qint64 ShareCatalog::fileCount() const
{
    qint64 n = 0;
    for (const ShareIndex &f : folders)
        n += f.entries.size();
    return n;
}

qint64 ShareCatalog::totalBytes() const
{
    qint64 n = 0;
    for (const ShareIndex &f : folders)
        for (const ShareIndex::Entry &e : f.entries)
            n += e.identity.size;
    return n;
}

// Paths are compared as exact strings, so a trailing slash makes a different folder. The pointer
// leads into the folders list and must not be kept across changes to it.
const ShareIndex *ShareCatalog::folder(const QString &path) const
{
    for (const ShareIndex &f : folders)
        if (f.rootPath == path)
            return &f;
    return nullptr;
}

std::optional<QString> ShareCatalog::randomCID()
{
    QByteArray bytes(24, '\0');
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what is already filled.
        const ssize_t n = ::getrandom(bytes.data() + filled, std::size_t(bytes.size() - filled), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        filled += n;
    }
    // 24 zero bytes from a working source are as good as impossible; seeing them means the
    // buffer was never filled, and such an id would collide with every other broken client.
    if (bytes.count('\0') == bytes.size())
        return std::nullopt;
    return TigerBase32::encode(bytes);
}

std::optional<ShareCatalog> ShareCatalog::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto version = sharejson::integer(o.value(QStringLiteral("version")));
    const QJsonValue cid = o.value(QStringLiteral("cid"));
    const QJsonValue folders = o.value(QStringLiteral("folders"));
    if (!version || !cid.isString() || !folders.isArray())
        return std::nullopt;
    ShareCatalog catalog;
    catalog.version = *version;
    catalog.cid = cid.toString();
    for (const QJsonValue &f : folders.toArray()) {
        auto index = ShareIndex::fromJson(f);
        // One unreadable folder rejects the whole catalog, so a caller never takes a shortened
        // list for the full one.
        if (!index)
            return std::nullopt;
        catalog.folders.append(std::move(*index));
    }
    return catalog;
}

QJsonObject ShareCatalog::toJson() const
{
    QJsonArray list;
    for (const ShareIndex &f : folders)
        list.append(f.toJson());
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("cid"), cid);
    o.insert(QStringLiteral("folders"), list);
    return o;
}
