/*
 * Builds localized status texts from a search document's phase, progress counters, results and
 * per-hub legs. The state, progress and per-hub texts are chosen by a switch over the current
 * phase or state, while the results line grows by appending a part for each limit that was hit.
 * Nothing is cached, so a caller must ask again after the document changes.
 */
#include "BrindleApp/search/center/SearchStatusText.h"

#include "AppLocalization/L10n.h"

namespace {
// Digits without group separators, used for the request, hub and per-hub answer counts.
QString plain(qint64 n)
{
    return QString::number(n);
}

// Digits with the separators of the system locale, used in the results line, where counts can grow
// large.
QString grouped(qint64 n)
{
    return QLocale::system().toString(n);
}
} // namespace

QString SearchStatusText::state(const SearchDocument &document)
{
    const auto &p = document.progress();
    switch (document.phase()) {
    case SearchDocument::Phase::idle: return L10n::tr(ru("Новый поиск"));
    case SearchDocument::Phase::searching: return L10n::tr(ru("Ищем · {0} из {1}", plain(p.sent), plain(p.total)));
    case SearchDocument::Phase::arriving: return L10n::tr(ru("Приходят ответы"));
    case SearchDocument::Phase::finished: return L10n::tr(ru("Завершён"));
    case SearchDocument::Phase::failed: return L10n::tr(ru("Не отправлен"));
    }
    return {};
}

QString SearchStatusText::progress(const SearchDocument &document)
{
    const auto &p = document.progress();
    switch (document.phase()) {
    case SearchDocument::Phase::idle: return L10n::tr(ru("Новый поиск"));
    case SearchDocument::Phase::searching:
    case SearchDocument::Phase::arriving:
        return L10n::tr(ru("Запросы: {0} из {1} · Ждём результаты", plain(p.sent), plain(p.total)));
    case SearchDocument::Phase::finished: {
        QString text = L10n::tr(ru("Ожидание завершено · Запросы: {0} из {1} · Результаты с {2} хабов", plain(p.sent),
                                   plain(p.total), plain(p.answered)));
        if (p.lost > 0)
            text += L10n::tr(ru(" · не отправлено: {0}", plain(p.lost)));
        return text;
    }
    // The document's own error text takes precedence over the general wording.
    case SearchDocument::Phase::failed:
        return document.error() ? *document.error() : L10n::tr(ru("Запрос не отправлен"));
    }
    return {};
}

QString SearchStatusText::found(const SearchDocument &document, std::optional<int> shown)
{
    // Before a request exists there is nothing to count, so the line stays empty rather than
    // reporting zero files.
    if (!document.request())
        return {};
    const auto &results = document.results();
    const QString n = grouped(qint64(results.groups.size()));
    // A given count of shown rows switches the wording: 3 shown of 12 groups reads as "3 из 12",
    // otherwise only the 12 is named. Files here are result groups; the answers behind them are
    // counted separately.
    QString text = shown ? L10n::tr(ru("Показано файлов: {0} из {1}", grouped(*shown), n))
                         : L10n::tr(ru("Найдено файлов: {0}", n));
    text += L10n::tr(ru(" · ответов: {0}", grouped(results.sourceCount)));
    if (results.truncated)
        text += L10n::tr(ru(" · Достигнут общий лимит ответов: {0}", grouped(SearchResultGroups::maximumSources)));
    // Counts the hubs whose own result was cut short. This is separate from the overall limit
    // above, and both notes may appear together.
    qint64 cut = 0;
    for (const auto &leg : document.legs()) {
        if (leg.document->result() && leg.document->result()->truncated)
            ++cut;
    }
    if (cut > 0)
        text += L10n::tr(ru(" · Часть ответов: лимит на {0} хабах", grouped(cut)));
    return text;
}

QString SearchStatusText::leg(const SearchDocument::Leg &leg)
{
    const HubSearchDocument &d = *leg.document;
    const auto &snapshot = d.result();
    // A hub without a snapshot counts as zero answers.
    const qint64 count = snapshot ? snapshot->results.size() : 0;
    switch (d.state()) {
    case HubSearchDocument::State::idle: return L10n::tr(ru("Не отправлен"));
    case HubSearchDocument::State::queued: {
        // Hours, minutes and seconds in the user's style, without the zone the long format adds.
        const QLocale locale = L10n::locale();
        // Removing the zone letter can leave a blank at the edge, hence the trim: "HH:mm:ss t"
        // becomes "HH:mm:ss".
        const QString format = locale.timeFormat(QLocale::LongFormat).remove(QLatin1Char('t')).trimmed();
        // The queue time is converted to local time before the date is dropped; a dash stands in
        // when no time is known.
        const QString until = d.queuedUntil() ? locale.toString(d.queuedUntil()->toLocalTime().time(), format)
                                              : QStringLiteral("\u2014");
        return L10n::tr(ru("Ждёт очереди, примерно до {0}", until));
    }
    case HubSearchDocument::State::submitting: return L10n::tr(ru("Отправляется"));
    case HubSearchDocument::State::searching: {
        // Until the first answer arrives the line says only that the request was sent. A second
        // pass in Windows-1251, sent or still planned, is appended in either case.
        QString text = count == 0 ? L10n::tr(ru("Отправлен")) : L10n::tr(ru("Ответов: {0}", plain(count)));
        if (snapshot && snapshot->legacyPass == HubSearchSnapshot::LegacyPass::sent)
            text += L10n::tr(ru(" · и в Windows-1251"));
        else if (snapshot && snapshot->legacyPass == HubSearchSnapshot::LegacyPass::planned)
            text += L10n::tr(ru(" · ещё будет запрос в Windows-1251"));
        return text;
    }
    case HubSearchDocument::State::complete: return L10n::tr(ru("Ответов: {0}", plain(count)));
    case HubSearchDocument::State::interrupted:
    case HubSearchDocument::State::failed:
        // A snapshot is tested before the error, so a hub that dropped out after delivering
        // results still shows its answer count. The error, or the general text, appears only
        // without one.
        if (snapshot)
            return L10n::tr(ru("Ответов: {0}, хаб отключился", plain(count)));
        if (d.error())
            return *d.error();
        return L10n::tr(ru("Не отправлен"));
    }
    return {};
}

QString SearchStatusText::hubDetails(const SearchDocument &document)
{
    QStringList lines{L10n::tr(ru("Время получения всех ответов неизвестно. Ожидание ограничено таймером; поздние "
                                  "результаты могут поступать."))};
    // The loop variable hides the function of the same name, so the call below needs its
    // namespace. Hubs are listed in the order of the document's legs, after the fixed note on
    // waiting.
    for (const auto &leg : document.legs())
        lines.push_back(leg.hub.name + QStringLiteral(": ") + SearchStatusText::leg(leg));
    return lines.join(QLatin1Char('\n'));
}
