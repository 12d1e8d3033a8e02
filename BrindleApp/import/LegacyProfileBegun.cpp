// Begun downloads in Queue.xml: read line by line in pieces, looking for fixed byte patterns,
// since the other client writes each element on its own line.
#include "BrindleApp/import/LegacyProfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <limits>
#include <system_error>

namespace {
// Holds one download from its start tag until finish() settles it. Segments are half-open byte
// ranges, upper bound excluded, and size is the length of the whole file, not of what has arrived.
struct Open {
    QString target;
    QString temporary;
    qint64 size = 0;
    QString tth;
    std::vector<LegacyProfile::ByteRange> segments;
};

// The blank in front of the name keeps a search for Target from stopping inside TempTarget. An
// empty value comes back as an empty string; only a missing attribute or a missing closing quote
// gives nullopt.
std::optional<QString> attribute(const QString &line, const QString &name)
{
    const QString pattern = QLatin1Char(' ') + name + QStringLiteral("=\"");
    const qsizetype at = line.indexOf(pattern);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + pattern.size();
    const qsizetype end = line.indexOf(QLatin1Char('"'), start);
    if (end < 0)
        return std::nullopt;
    return LegacyProfile::unescaped(line.mid(start, end - start));
}

// Unlike attribute(), an empty value counts as missing here, and the digits are parsed as written,
// without unescaping.
std::optional<qint64> number(const QString &line, const QString &name)
{
    const QString pattern = name + QStringLiteral("=\"");
    const qsizetype at = line.indexOf(pattern);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + pattern.size();
    const qsizetype end = line.indexOf(QLatin1Char('"'), start);
    if (end < 0 || end == start)
        return std::nullopt;
    return LegacyProfile::integer(QStringView(line).mid(start, end - start));
}

// Carries state from line to line: a Segment counts only while a download is open, so lines must
// arrive in file order.
struct Reader {
    std::optional<Open> open;
    std::map<QString, LegacyProfile::BegunDownload> result;

    // Clips the segments to the file and stores what remains. With size 100, a segment 90 to 120
    // becomes 90 to 100, while 100 to 150 becomes empty and is dropped. Does nothing when no
    // download is open, so it may be called at any boundary.
    void finish()
    {
        if (open && open->size > 0 && !open->segments.empty()) {
            std::vector<LegacyProfile::ByteRange> kept;
            for (auto r : open->segments) {
                r.lower = std::max<qint64>(r.lower, 0);
                r.upper = std::min(r.upper, open->size);
                if (r.upper > r.lower)
                    kept.push_back(r);
            }
            if (!kept.empty()) {
                const QString key = LegacyProfile::localTarget(open->target);
                // A target that cannot be a local path of ours has nothing to continue.
                if (!key.isEmpty())
                    result[key] = {key, open->temporary, open->size, open->tth, std::move(kept)};
            }
        }
        open.reset();
    }

    void line(const QByteArray &bytes)
    {
        // Stateless makes a sequence cut off at the end of the line an error too, so a damaged
        // line is skipped whole and cannot affect the next one.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return;
        if (text.contains(QLatin1String("<Download "))) {
            // A new start tag also settles a download whose closing tag never came. This must
            // precede the returns below, or later segments would be added to the previous
            // download.
            finish();
            if (!text.contains(QLatin1String("TempTarget=\"")))
                return;
            const auto target = attribute(text, QStringLiteral("Target"));
            const auto temporary = attribute(text, QStringLiteral("TempTarget"));
            const auto size = attribute(text, QStringLiteral("Size"));
            const auto tth = attribute(text, QStringLiteral("TTH"));
            if (!target || !temporary || !size || !tth)
                return;
            const auto bytesTotal = LegacyProfile::integer(*size);
            if (!bytesTotal)
                return;
            open = Open{*target, *temporary, *bytesTotal, *tth, {}};
        } else if (open && text.contains(QLatin1String("<Segment "))) {
            // Start="100" Size="50" is stored as 100 to 150.
            const auto start = number(text, QStringLiteral("Start"));
            const auto size = number(text, QStringLiteral("Size"));
            // A segment whose end would pass the largest offset cannot be a place in a file.
            if (start && size && *start >= 0 && *size >= 1 && *size <= std::numeric_limits<qint64>::max() - *start)
                open->segments.push_back({*start, *start + *size});
        } else if (text.contains(QLatin1String("</Download>"))) {
            finish();
        }
    }
};
}

std::map<QString, LegacyProfile::BegunDownload> LegacyProfile::readBegun(const QString &path, qsizetype chunkBytes)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "Queue.xml");
    Reader reader;
    QByteArray leftover;
    static const QByteArray marker = QByteArrayLiteral("TempTarget=\"");
    while (true) {
        // A request for zero bytes would return an empty piece, which the loop takes for the end
        // of the file.
        const QByteArray piece = file.read(std::max<qsizetype>(chunkBytes, 1));
        if (piece.isEmpty()) {
            if (!leftover.isEmpty())
                reader.line(leftover);
            reader.finish();
            return std::move(reader.result);
        }
        leftover += piece;
        // Only whole lines are passed on; the tail waits for more. Pieces "ab\ncd" and "ef\n" give
        // the lines "ab" and "cdef".
        const qsizetype lf = leftover.lastIndexOf('\n');
        if (lf < 0)
            continue;
        const QByteArray block = leftover.left(lf);
        leftover = leftover.mid(lf + 1);
        // With nothing open, only a line with this marker can change the reader's state. The block
        // holds whole lines, so the marker is never split across two blocks.
        if (!reader.open && !block.contains(marker))
            continue;
        for (const QByteArray &line : block.split('\n'))
            reader.line(line);
    }
}
