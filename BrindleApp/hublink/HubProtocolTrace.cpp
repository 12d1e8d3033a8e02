/*
 * Merges pages of trace lines into a bounded queue and renders it as text or as a one-line status.
 * The dropped count adds up what the pages report and what the queue itself discards, and stops at
 * the largest qint64 instead of overflowing.
 */
#include "BrindleApp/hublink/HubProtocolTrace.h"

#include "AppLocalization/L10n.h"

#include <limits>

namespace {

qint64 saturatingAdd(qint64 a, qint64 b)
{
    if (b > 0 && a > std::numeric_limits<qint64>::max() - b)
        return std::numeric_limits<qint64>::max();
    return a + b;
}

} // namespace

void HubProtocolTrace::apply(const HubTracePage &page)
{
    recording = page.watching;
    dropped = saturatingAdd(dropped, std::max<qint64>(0, page.dropped));
    // Taken before appending, so a page delivered twice adds nothing the second time; with an
    // empty queue only sequence numbers above 0 get in.
    const qint64 last = lines.empty() ? 0 : lines.back().seq;
    for (const HubTraceLine &l : page.lines)
        if (l.seq > last)
            lines.push_back(l);
    // With 1990 lines held and 30 new ones, 20 leave the front and dropped grows by 20.
    qint64 removed = 0;
    while (lines.size() > size_t(maximumLines)) {
        lines.pop_front();
        ++removed;
    }
    dropped = saturatingAdd(dropped, removed);
}

QString HubProtocolTrace::text() const
{
    QString out;
    bool first = true;
    for (const HubTraceLine &l : lines) {
        if (!first)
            out += QLatin1Char('\n');
        first = false;
        out += l.out ? QStringLiteral("→ ") : QStringLiteral("← ");
        out += l.text;
    }
    return out;
}

QString HubProtocolTrace::summary() const
{
    const QLocale locale = L10n::locale();
    if (!lines.empty()) {
        QString s = L10n::tr(ru("Строк: {0}", locale.toString(qint64(lines.size()))));
        if (dropped >= 1)
            s += L10n::tr(ru(" · потеряно: {0}", locale.toString(dropped)));
        return s;
    }
    if (dropped >= 1)
        return L10n::tr(ru("Строк потеряно: {0}", locale.toString(dropped)));
    return recording ? L10n::tr(ru("Пока ничего не прошло.")) : L10n::tr(ru("Начинаю следить…"));
}
