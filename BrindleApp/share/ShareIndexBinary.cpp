/*
 * Writes a share catalog as one compact byte sequence and reads it back. The order is magic,
 * version, client id and folder count, then each folder followed by its entries, then an end
 * marker and the total number of entries. Integers are little-endian, and strings are UTF-8 behind
 * a 32-bit length. Nothing in the data names a field, so encode() and decode() must handle the
 * same fields in the same order. decode() reads through Reader, whose methods return none rather
 * than pass the end, and it never returns a partial catalog.
 */
#include "BrindleApp/share/ShareIndexBinary.h"

#include "BrindleApp/foundation/TigerBase32.h"

#include <QSet>

#include <algorithm>
#include <vector>

namespace {
// Shifting fixes the byte order whatever the machine's own is: 258 becomes 02 01 00 00.
void put32(QByteArray &out, quint32 v)
{
    char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    out.append(b, 4);
}

void put64(QByteArray &out, quint64 v)
{
    char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    out.append(b, 8);
}

// The length counts UTF-8 bytes, not characters: "é" in NFC is written as the length 2, then C3
// A9.
void putString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    put32(out, quint32(utf8.size()));
    out.append(utf8);
}

// Paths order by the scalar values of their NFC forms, which for UTF-8 is the byte order.
std::vector<const ShareIndex::Entry *> sortedEntries(const ShareIndex &index)
{
    // QHash iterates in no fixed order, so sorting gives the file a repeatable one. The pointers
    // lead into index.entries and hold only while that map is unchanged.
    std::vector<std::pair<QByteArray, const ShareIndex::Entry *>> keyed;
    keyed.reserve(std::size_t(index.entries.size()));
    for (auto it = index.entries.begin(); it != index.entries.end(); ++it)
        keyed.emplace_back(it.key().normalized(QString::NormalizationForm_C).toUtf8(), &it.value());
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<const ShareIndex::Entry *> out;
    out.reserve(keyed.size());
    for (const auto &k : keyed)
        out.push_back(k.second);
    return out;
}

// Tells paths apart as Unicode text: canonically equivalent spellings are one path. Only paths
// that are not already in NFC need a second form remembered.
class PathSet {
public:
    explicit PathSet(const QHash<QString, ShareIndex::Entry> &entries) : m_entries(entries) {}
    bool contains(const QString &path)
    {
        // m_entries is the folder's live map, so a path inserted in NFC is found there directly.
        // One inserted in another spelling is found through the NFC form that added() put in
        // m_other.
        const QString nfc = path.normalized(QString::NormalizationForm_C);
        return m_entries.contains(nfc) || m_other.contains(nfc);
    }
    void added(const QString &path)
    {
        const QString nfc = path.normalized(QString::NormalizationForm_C);
        if (nfc != path)
            m_other.insert(nfc);
    }

private:
    const QHash<QString, ShareIndex::Entry> &m_entries;
    QSet<QString> m_other;
};
}

// Accepts only well-formed UTF-8, so that a later fromUtf8 has nothing to replace. Empty input is
// valid, and so is a zero byte.
bool ShareIndexBinary::isValidUtf8(const char *data, std::size_t size)
{
    const auto *s = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        char32_t cp;
        // n is the number of bytes that must follow the lead. Leads 80 to C1 match no branch and
        // are refused: they are continuation bytes, or could only spell ASCII in two bytes.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // size - i includes the lead byte, so it must be greater than n. Subtracting also avoids
        // an overflow in i + n.
        if (size - i <= n)
            return false;
        // Each following byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC,
        // the euro sign.
        for (std::size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The lead alone cannot rule out these forms: E0 80 80 is overlong, ED A0 80 is the
        // surrogate D800, and F4 90 80 80 is 0x110000, past the last code point.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Gives none and leaves the position alone when fewer than four bytes remain; the other fixed-size
// reads do the same.
std::optional<quint32> ShareIndexBinary::Reader::load()
{
    if (remaining() < 4)
        return std::nullopt;
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= quint32(m_position[i]) << (8 * i);
    m_position += 4;
    return v;
}

std::optional<quint64> ShareIndexBinary::Reader::load64()
{
    if (remaining() < 8)
        return std::nullopt;
    quint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v |= quint64(m_position[i]) << (8 * i);
    m_position += 8;
    return v;
}

std::optional<quint8> ShareIndexBinary::Reader::byte()
{
    if (remaining() < 1)
        return std::nullopt;
    return *m_position++;
}

std::optional<QByteArray> ShareIndexBinary::Reader::bytes(std::size_t count)
{
    if (remaining() < count)
        return std::nullopt;
    QByteArray out(reinterpret_cast<const char *>(m_position), qsizetype(count));
    m_position += count;
    return out;
}

std::optional<QString> ShareIndexBinary::Reader::string()
{
    const auto length = load();
    // The stored length is compared with what remains before any data is touched, so an oversized
    // length can neither read past the end nor cause a large allocation.
    if (!length || remaining() < *length)
        return std::nullopt;
    const char *data = reinterpret_cast<const char *>(m_position);
    if (!isValidUtf8(data, *length))
        return std::nullopt;
    m_position += *length;
    return QString::fromUtf8(data, qsizetype(*length));
}

QByteArray ShareIndexBinary::encode(const ShareCatalog &catalog)
{
    QByteArray out;
    out.append(magic.data(), 4);
    // This is the format's own version; catalog.version is not written, and decode() sets it to 3.
    put32(out, version);
    putString(out, catalog.cid);
    put32(out, quint32(catalog.folders.size()));
    quint64 total = 0;
    for (const ShareIndex &folder : catalog.folders) {
        putString(out, folder.name);
        putString(out, folder.rootPath);
        put64(out, folder.rootDevice);
        put64(out, folder.rootInode);
        out.append(char(folder.complete ? 1 : 0));
        put32(out, quint32(folder.entries.size()));
        for (const ShareIndex::Entry *e : sortedEntries(folder)) {
            // A TTH that decodes is stored as raw bytes, and any other text as a string with flag
            // 2 set so that it survives unchanged. Flag 1 announces media facts, so an entry with
            // both has flags 3.
            const auto raw = TigerBase32::decode(e->tth);
            out.append(char((e->media ? 1 : 0) | (raw ? 0 : 2)));
            putString(out, e->path);
            put64(out, quint64(e->identity.size));
            put64(out, quint64(e->identity.modifiedSeconds));
            put64(out, quint64(e->identity.modifiedNanoseconds));
            put64(out, e->identity.device);
            put64(out, e->identity.inode);
            if (raw)
                out.append(*raw);
            else
                putString(out, e->tth);
            if (e->media) {
                put64(out, quint64(e->media->seconds));
                putString(out, e->media->resolution);
                put64(out, quint64(e->media->bitrate));
                putString(out, e->media->video);
                putString(out, e->media->audio);
            }
            ++total;
        }
    }
    out.append(end.data(), 4);
    put64(out, total);
    return out;
}

Result<ShareCatalog, ShareIndexError> ShareIndexBinary::decode(const QByteArray &bytes)
{
    using R = Result<ShareCatalog, ShareIndexError>;
    const R corrupt = R::failure(ShareIndexError::corrupt());
    if (bytes.size() < 4 || std::string_view(bytes.constData(), 4) != magic)
        return corrupt;
    Reader reader(bytes);
    // Steps over the magic that was just compared.
    reader.bytes(4);
    const auto fileVersion = reader.load();
    if (!fileVersion)
        return corrupt;
    // Tested before anything else is read, because the layout that follows is known only for this
    // version. The caller gets the number found, apart from plain corruption.
    if (*fileVersion != version)
        return R::failure(ShareIndexError::incompatible(*fileVersion));
    const auto cid = reader.string();
    const auto folderCount = reader.load();
    // Every folder takes more than one byte, so a count above the remaining bytes must be false.
    // Refusing it here keeps reserve() from being asked for a size the data cannot back; the entry
    // count below is bounded in the same way.
    if (!cid || !folderCount || *folderCount > reader.remaining())
        return corrupt;
    ShareCatalog catalog;
    catalog.version = 3;
    catalog.cid = *cid;
    catalog.folders.reserve(qsizetype(*folderCount));
    quint64 total = 0;
    for (quint32 f = 0; f < *folderCount; ++f) {
        ShareIndex folder;
        const auto name = reader.string();
        const auto root = reader.string();
        // Each read runs only if the one before succeeded, so testing the last value, count,
        // vouches for all of them. The media fields below are chained likewise.
        const auto device = name && root ? reader.load64() : std::nullopt;
        const auto inode = device ? reader.load64() : std::nullopt;
        const auto complete = inode ? reader.byte() : std::nullopt;
        const auto count = complete ? reader.load() : std::nullopt;
        if (!count || *count > reader.remaining())
            return corrupt;
        folder.name = *name;
        folder.rootPath = *root;
        folder.rootDevice = *device;
        folder.rootInode = *inode;
        folder.complete = *complete == 1;
        folder.entries.reserve(qsizetype(*count));
        // Refers to folder.entries and sees each insertion, so it must not be used once the folder
        // has been moved into the catalog.
        PathSet seen(folder.entries);
        for (quint32 i = 0; i < *count; ++i) {
            const auto flags = reader.byte();
            const auto path = flags ? reader.string() : std::nullopt;
            std::optional<quint64> fields[5];
            bool ok = bool(path);
            // Reads size, seconds, nanoseconds, device and inode in the order encode() wrote them;
            // after one failure the rest are skipped.
            for (auto &field : fields) {
                if (ok)
                    field = reader.load64();
                ok = ok && field;
            }
            if (!ok)
                return corrupt;
            ShareIndex::Entry e;
            e.path = *path;
            // The signed casts undo those in encode(): a modification time of -1 second is stored
            // as eight FF bytes and comes back as -1.
            e.identity = {qint64(*fields[0]), qint64(*fields[1]), qint64(*fields[2]), *fields[3], *fields[4]};
            if (*flags & 2) {
                const auto tth = reader.string();
                if (!tth)
                    return corrupt;
                e.tth = *tth;
            } else {
                // Raw hashes have no length in front, so this 24 must match what encode() appends.
                const auto raw = reader.bytes(24);
                const auto text = raw ? TigerBase32::encode(*raw) : std::nullopt;
                if (!text)
                    return corrupt;
                e.tth = *text;
            }
            if (*flags & 1) {
                const auto seconds = reader.load64();
                const auto resolution = seconds ? reader.string() : std::nullopt;
                const auto bitrate = resolution ? reader.load64() : std::nullopt;
                const auto video = bitrate ? reader.string() : std::nullopt;
                const auto audio = video ? reader.string() : std::nullopt;
                if (!audio)
                    return corrupt;
                e.media = MediaSummary::raw(qint64(*seconds), *resolution, qint64(*bitrate), *video, *audio);
            }
            // Must come before the insertion, or every NFC path would be found as its own
            // duplicate.
            if (seen.contains(e.path))
                return corrupt;
            seen.added(e.path);
            folder.entries.insert(e.path, std::move(e));
            ++total;
        }
        catalog.folders.append(std::move(folder));
    }
    const auto marker = reader.bytes(4);
    if (!marker || std::string_view(marker->constData(), 4) != end)
        return corrupt;
    // The entry total must match and no byte may follow it, so lost entries or appended data make
    // the whole catalog corrupt.
    const auto written = reader.load64();
    if (!written || *written != total || reader.remaining() != 0)
        return corrupt;
    return catalog;
}
