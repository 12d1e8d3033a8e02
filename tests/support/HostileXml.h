#pragma once
// Hostile XML made at test time instead of committed as large files: a prefix, one unit
// repeated, a suffix; as plain bytes or as one bzip2 stream compressed while it is produced,
// so a list that unpacks to hundreds of megabytes costs only its compressed bytes to hold.
// Also measures how far a piece of work raises the process's peak resident memory.
#include "QueueCore/BZip2Memory.h"

#include <QByteArray>
#include <QFile>

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kxtest {

inline QByteArray repeatedXml(const QByteArray &prefix, const QByteArray &unit, qint64 count,
                              const QByteArray &suffix = {})
{
    QByteArray out;
    out.reserve(prefix.size() + unit.size() * count + suffix.size());
    out += prefix;
    for (qint64 i = 0; i < count; ++i)
        out += unit;
    out += suffix;
    return out;
}

// The same text as repeatedXml, compressed (block size 100k: the fastest to make).
inline QByteArray repeatedXmlBzip2(const QByteArray &prefix, const QByteArray &unit, qint64 count,
                                   const QByteArray &suffix = {})
{
    bz_stream s{};
    BZip2Memory::use(s);
    if (BZ2_bzCompressInit(&s, 1, 0, 0) != BZ_OK)
        return {};
    QByteArray out;
    char buffer[65'536];
    auto push = [&](const QByteArray &bytes, int action) {
        s.next_in = const_cast<char *>(bytes.constData());
        s.avail_in = unsigned(bytes.size());
        for (;;) {
            s.next_out = buffer;
            s.avail_out = sizeof buffer;
            const int rc = BZ2_bzCompress(&s, action);
            out.append(buffer, qsizetype(sizeof buffer - s.avail_out));
            if (action == BZ_RUN ? s.avail_in == 0 : rc == BZ_STREAM_END)
                return;
        }
    };
    push(prefix, BZ_RUN);
    // The unit is handed over in batches of about 1 MiB to keep the calls few.
    const qint64 perBatch = std::max<qint64>(1, (1 << 20) / std::max<qsizetype>(1, unit.size()));
    const QByteArray batch = unit.repeated(qsizetype(std::min(perBatch, count)));
    qint64 left = count;
    for (; left >= perBatch; left -= perBatch)
        push(batch, BZ_RUN);
    push(unit.repeated(qsizetype(left)), BZ_RUN);
    push(suffix, BZ_FINISH);
    BZ2_bzCompressEnd(&s);
    return out;
}

inline qint64 statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').front().toLongLong();
    return -1;
}

// How many bytes `work` raised the peak resident size above the resident size it started at;
// nothing when the peak cannot be reset (writing 5 to clear_refs, Linux 4.0 and later).
template <typename Work>
std::optional<qint64> peakMemoryGrowth(Work &&work)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return std::nullopt;
    clear.close();
    const qint64 start = statusKiB("VmRSS:");
    work();
    const qint64 peak = statusKiB("VmHWM:");
    if (start < 0 || peak < 0)
        return std::nullopt;
    return (peak - start) * 1024;
}

} // namespace kxtest
