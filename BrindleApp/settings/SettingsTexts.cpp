/*
 * Turns values already held by the settings stores into finished sentences, titles and hints for
 * the panes. Each method takes plain values and returns text, or in a few cases a number, a list
 * or a text with a warning flag, and keeps nothing between calls. Most are ladders of early
 * returns, so the order of the tests decides which message wins when several conditions hold at
 * once. Counts come in as arguments and are formatted here, and smaller translated pieces are
 * placed into a larger translated sentence.
 */
#include "BrindleApp/settings/SettingsTexts.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// Formats with the default QLocale, so digit grouping follows that locale; the count texts below
// go through here instead of passing the raw number to the translation.
QString SettingsTexts::integer(qint64 n) { return QLocale().toString(n); }

QString SettingsTexts::hubSummary(const std::vector<SettingsHubRegistry::ConnectedHub> &hubs)
{
    if (hubs.empty())
        return L10n::tr(ru("Нет подключённых"));
    // Each hub falls into exactly one group. The active flag is tested first, so a hub with both
    // flags set counts as active and not as awaiting an address.
    qint64 active = 0, awaiting = 0;
    for (const auto &h : hubs) {
        if (h.active)
            ++active;
        else if (h.awaitsAddress)
            ++awaiting;
    }
    // The remainder, so the three groups always add up to the total: 5 hubs with 2 active and 1
    // awaiting leave 2 passive. It cannot go negative because no hub is counted twice above.
    const qint64 passive = qint64(hubs.size()) - active - awaiting;
    // Empty groups are left out instead of being shown as zero. At least one part is always
    // present here, since the list is not empty and the groups cover it, so the text after the
    // colon is never blank.
    QStringList parts;
    if (active > 0)
        parts << L10n::tr(ru("активный на {0}", active));
    if (awaiting > 0)
        parts << L10n::tr(ru("ждут адреса {0}", awaiting));
    if (passive > 0)
        parts << L10n::tr(ru("пассивный на {0}", passive));
    return L10n::tr(ru("Подключено {0}: ", qint64(hubs.size()))) + parts.join(QStringLiteral(", "));
}

// Nullopt stands for "no line at all" and is returned only for the off state; a failure still
// gives a line, namely the reason carried by the connectivity value.
std::optional<QString> SettingsTexts::activeState(const SettingsHubRegistry::Connectivity &c, int inbound)
{
    using K = SettingsHubRegistry::Connectivity::Kind;
    switch (c.kind) {
    case K::listening: {
        QString s = L10n::tr(ru("Активный, порт {0}", c.port));
        // The inbound count is appended only from one upward, so a listening port that nobody has
        // reached yet shows just its number.
        if (inbound >= 1)
            s += L10n::tr(ru(" · входящих: {0}", inbound));
        return s;
    }
    case K::failed: return c.reason;
    case K::off: return std::nullopt;
    }
    // Reached only by a kind outside the three cases; it is treated like off.
    return std::nullopt;
}

QString SettingsTexts::portError() { return L10n::tr(ru("Порт должен быть числом от {0} до {1}.", 1024, 65535)); }

// The flag in the pair is true for the two states in which TLS is unavailable, and false both
// while it is being prepared and while it works.
std::pair<QString, bool> SettingsTexts::tlsLine(const std::optional<QString> &failure, bool hasIdentity, bool capable)
{
    // A recorded failure outranks the other inputs. If the identity were tested first, a failure
    // that left no identity would read as preparation still going on.
    if (failure)
        return {L10n::tr(ru("TLS недоступен. {0}", *failure)), true};
    // A missing identity without a failure means work in progress, so this must come before the
    // capability test, which would otherwise report a problem too early.
    if (!hasIdentity)
        return {L10n::tr(ru("Подготовка TLS…")), false};
    if (capable)
        return {L10n::tr(ru("TLS с клиентами, которые его поддерживают")), false};
    return {L10n::tr(ru("TLS недоступен: порт не принимает зашифрованные подключения.")), true};
}

std::pair<QString, bool> SettingsTexts::tlsNote(bool requireTLS, bool capable)
{
    // The warning appears only when TLS is required and the port is not capable of it, because
    // that is the combination that blocks transfers; the other three combinations get the neutral
    // explanation.
    if (!requireTLS || capable)
        return {L10n::tr(ru("Соединения с поддержкой TLS всегда шифруются. Эта настройка запрещает обмен с клиентами без TLS.")), false};
    return {L10n::tr(ru("TLS недоступен. Передачи заблокированы, пока включена эта настройка.")), true};
}

QString SettingsTexts::autoConnectNote(bool enabled, qsizetype marked, qsizetype launching)
{
    // The switched-off text comes first whatever the counts are, and tells the user that the
    // choice of hubs is kept.
    if (!enabled)
        return L10n::tr(ru("Автоматическое подключение выключено. Выбор хабов сохранён."));
    // Separates "no hub is marked" from "hubs are marked but none is chosen for launch". With 3
    // marked and 0 launching the code falls through to the last text, which asks for a choice in
    // the menu.
    if (marked == 0)
        return L10n::tr(ru("Отметьте хабы для подключения при запуске в разделе «Хабы → Мои хабы». Здесь можно выбрать, к каким из них подключаться."));
    if (launching > 0)
        return L10n::tr(ru("При запуске будут подключены выбранные хабы: {0}. Остановить подключение можно в разделе «Хабы».", qint64(launching)));
    return L10n::tr(ru("Выберите хотя бы один хаб в меню выше."));
}

QString SettingsTexts::chatSummary(const std::optional<QString> &error, qint64 hidden)
{
    // An error replaces the count completely, so a number is never shown beside a failed state.
    if (error)
        return *error;
    if (hidden != 0)
        return L10n::tr(ru("Скрыто строк: {0}", integer(hidden)));
    return L10n::tr(ru("Ничего не скрыто."));
}

QString SettingsTexts::searchSummary(const std::optional<SettingsAlternateSearch::Outcome> &last, bool searching, bool isOn)
{
    // A running search hides the previous outcome, which becomes visible again once the flag is
    // cleared.
    if (searching)
        return L10n::tr(ru("Идёт поиск источников…"));
    // Without an outcome the text depends on the switch. With one, the last result is shown even
    // if the search has since been turned off.
    if (!last)
        return isOn ? L10n::tr(ru("Поиска ещё не было.")) : L10n::tr(ru("Поиск выключен."));
    // The stored moment is converted to local time before the date is dropped; taking the time
    // part first would show the hour of whatever zone the value was stored in.
    const QString time = L10n::locale().toString(last->at.toLocalTime().time(), QLocale::ShortFormat);
    // Zero hubs gets its own sentence, since a result such as "nobody answered" would be
    // misleading when nobody was asked.
    if (last->hubs == 0)
        return L10n::tr(ru("В {0} искать было негде: ни один хаб не подключён.", time));
    // The noun stands in the Russian prepositional case, where the few and many forms are the same
    // word, hence the repeated argument: 1 хабе, 2 хабах, 5 хабах.
    const QString hubs = QString::number(last->hubs) + QLatin1Char(' ') +
                         L10n::plural(last->hubs, L10n::tr(ru("хабе")), L10n::tr(ru("хабах")), L10n::tr(ru("хабах")), L10n::language());
    // Three outcomes in order: sources were added, nothing was found, or something was found but
    // none of it was new. With found 4 and added 0 the last one applies.
    QString result;
    if (last->added >= 1)
        result = L10n::tr(ru("добавлено источников: {0}", last->added));
    else if (last->found < 1)
        result = L10n::tr(ru("никто не ответил"));
    else
        result = L10n::tr(ru("новых источников не нашлось"));
    return L10n::tr(ru("В {0} искали «{1}» на {2}, {3}.", time, last->file, hubs, result));
}

// Whole minutes rounded down, but never below 1: 45 seconds gives 1, 150 seconds gives 2.
int SettingsTexts::intervalMinutes(qint64 seconds) { return seconds < 60 ? 1 : int(seconds / 60); }

QString SettingsTexts::slowNote(double slowBytesPerSecond, qint64 droppedSlow)
{
    // The speed is cut to whole bytes before formatting, and the "per second" part belongs to the
    // translated sentence, not to the size text.
    QString s = L10n::tr(ru("Источник медленнее {0}/с откладывается на две минуты, если другой источник уже передаёт этот файл быстрее.",
                            FileSize::text(qint64(slowBytesPerSecond), std::nullopt, L10n::locale())));
    if (droppedSlow > 0)
        s += L10n::tr(ru(" Отложено за сеанс: {0}.", integer(droppedSlow)));
    return s;
}

QString SettingsTexts::sizeNote()
{
    // The limits are 256 × 1024 × 1024 and 10 × 1024 × 1024 bytes. They are only displayed here,
    // so the text must be kept in step with the code that assigns priorities.
    return L10n::tr(ru("От {0} наивысший приоритет, от {1} высокий.", FileSize::text(268'435'456, FileSize::makeFormatter(), L10n::locale()),
                       FileSize::text(10'485'760, FileSize::makeFormatter(), L10n::locale())));
}

QString SettingsTexts::folderNote(int mode)
{
    QString s;
    switch (mode) {
    case 0: s = L10n::tr(ru("Файлы сохраняются в папку загрузок без группировки.")); break;
    case 1: s = L10n::tr(ru("В папке загрузок создаётся вложенная папка с ником пользователя.")); break;
    // Every mode other than 0 and 1 is described as grouping by collection, the same fallback as
    // in layoutExample, so the note and the example agree.
    default:
        s = L10n::tr(ru("Папка коллекции определяется по пути у источника. Адрес сайта в пути используется как имя коллекции. ")) +
            L10n::tr(ru("Одно имя без адреса коллекцией не считается."));
    }
    // The closing remarks hold for every mode and are therefore added after the switch. The first
    // begins and ends with a blank, which keeps the sentences apart.
    return s + L10n::tr(ru(" Если выбрать папку вручную, группировка не применяется. ")) + L10n::tr(ru("Расположение файлов в очереди не меняется."));
}

QString SettingsTexts::layoutExample(int mode, const std::optional<QString> &root)
{
    if (!root)
        return L10n::tr(ru("Папка загрузок не выбрана, место спрашивается при каждой загрузке."));
    // Only the last folder name is kept. cleanPath removes a trailing slash first, because
    // fileName() of a path ending in one is empty: "/data/Downloads/" becomes "…/Downloads".
    const QString start = QStringLiteral("…/") + QFileInfo(QDir::cleanPath(*root)).fileName();
    switch (mode) {
    case 0: return L10n::tr(ru("Например: {0}/Папка", start));
    case 1: return L10n::tr(ru("Например: {0}/Ник/Папка", start));
    default: return L10n::tr(ru("Например: {0}/Коллекция/Папка", start));
    }
}

QString SettingsTexts::removeTitle(const std::optional<SettingsQueueTidy::Tidy> &tidy)
{
    // A count that is not known yet and a count of zero both give the bare title, so the number
    // appears only when there is something to remove.
    if (!tidy || tidy->hopeless < 1)
        return L10n::tr(ru("Убрать недоступные"));
    return L10n::tr(ru("Убрать недоступные: {0}", integer(tidy->hopeless)));
}

QString SettingsTexts::duplicateTitle(const std::optional<SettingsQueueTidy::Tidy> &tidy)
{
    if (!tidy || tidy->duplicates < 1)
        return L10n::tr(ru("Убрать повторы"));
    return L10n::tr(ru("Убрать повторы: {0}", integer(tidy->duplicates)));
}

QString SettingsTexts::tidyNote(const std::optional<SettingsQueueTidy::Tidy> &tidy)
{
    // No value means the queue is still being counted, which must not be confused with a counted
    // queue that needs nothing.
    if (!tidy)
        return L10n::tr(ru("Подсчёт файлов в очереди…"));
    // The findings are independent full sentences, so any combination can be joined with a blank;
    // an empty list means that all three counts are zero.
    QStringList parts;
    if (tidy->hopeless >= 1)
        parts << L10n::tr(ru("Недоступные загрузки: {0} ({1}). У них нет пригодных источников. Временно отключённые хабы не учитываются.",
                             integer(tidy->hopeless), FileSize::text(tidy->hopelessBytes, std::nullopt, L10n::locale())));
    if (tidy->misordered > 0)
        parts << L10n::tr(ru("Приоритет по размеру можно изменить у {0} файлов.", integer(tidy->misordered)));
    if (tidy->duplicates > 0)
        parts << L10n::tr(ru("Повторы: {0} ({1}). При объединении сохраняются прогресс и источники.", integer(tidy->duplicates),
                             FileSize::text(tidy->duplicateBytes, std::nullopt, L10n::locale())));
    if (parts.isEmpty())
        return L10n::tr(ru("Очередь не требует очистки или изменения приоритетов."));
    return parts.join(QLatin1Char(' '));
}

QString SettingsTexts::rulesNote(bool on, const QString &lastRun, bool queueingRuleWithoutFolder)
{
    if (!on)
        return L10n::tr(ru("Правила выключены. Поиск в списках файлов не выполняется."));
    // The missing folder matters only while rules are on. The hint goes in front of the last run's
    // text and does not replace it, so that result stays visible.
    if (queueingRuleWithoutFolder)
        return L10n::tr(ru("Выберите папку загрузок, чтобы правила могли добавлять файлы в очередь. ")) +
               L10n::tr(ru("Она задаётся в настройках «Загрузки». ")) + lastRun;
    return lastRun;
}

QString SettingsTexts::does(const SettingsRule &rule)
{
    // Being switched off wins over the action, so a disabled queueing rule reads as off.
    if (!rule.isOn)
        return L10n::tr(ru("выключено"));
    return rule.queues ? L10n::tr(ru("в очередь")) : L10n::tr(ru("отмечает"));
}

QString SettingsTexts::scopeTitle(SettingsRule::Scope scope)
{
    switch (scope) {
    case SettingsRule::Scope::fileName: return L10n::tr(ru("Имя файла"));
    case SettingsRule::Scope::folderName: return L10n::tr(ru("Имя папки"));
    case SettingsRule::Scope::fullPath: return L10n::tr(ru("Весь путь"));
    }
    // The switch has no default, which lets a compiler warn when a new scope lacks a title; a
    // value outside the enumeration yields an empty string.
    return {};
}

QString SettingsTexts::boundTitle(SettingsRule::SizeBound bound)
{
    switch (bound) {
    case SettingsRule::SizeBound::any: return L10n::tr(ru("любого размера"));
    case SettingsRule::SizeBound::atLeast: return L10n::tr(ru("не меньше"));
    case SettingsRule::SizeBound::atMost: return L10n::tr(ru("не больше"));
    }
    return {};
}

QList<int> SettingsTexts::filesChoices(int current)
{
    QList<int> out{1, 3, 5, 10, 20, 50, 100};
    // The current setting is always offered, even if it is not one of the presets, so the menu can
    // show it as selected. A current value of 7 gives 1, 3, 5, 7, 10 and so on; a preset value is
    // not added twice.
    if (!out.contains(current))
        out.append(current);
    std::sort(out.begin(), out.end());
    return out;
}

QString SettingsTexts::filesTitle(int n)
{
    // Russian needs three forms: 1 файл, 3 файла, 5 файлов.
    return QString::number(n) + QLatin1Char(' ') +
           L10n::plural(n, L10n::tr(ru("файл")), L10n::tr(ru("файла")), L10n::tr(ru("файлов")), L10n::language());
}

QString SettingsTexts::speedSummary(int upload, int download, bool scheduled)
{
    // Anything below 1 means no limit, and each direction is judged separately: upload 0 with
    // download 500 gives an unlimited upload and a download of up to 500 KiB/s.
    const auto text = [](int v) { return v < 1 ? L10n::tr(ru("без ограничения")) : L10n::tr(ru("до {0} КиБ/с", QLocale().toString(v))); };
    QString s = L10n::tr(ru("Отдача {0}, загрузка {1}", text(upload), text(download)));
    if (scheduled)
        s += L10n::tr(ru(" (по расписанию)"));
    return s;
}

// Pads the hour to two digits with zeros, so 7 becomes "07:00".
QString SettingsTexts::hourTitle(int hour) { return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0')); }

QString SettingsTexts::logsSummary(const std::optional<QString> &failure, bool anyEnabled, qint64 written)
{
    // A failure is shown even when no log is enabled; after that, "nothing is recorded" is kept
    // apart from "nothing recorded so far".
    if (failure)
        return *failure;
    if (!anyEnabled)
        return L10n::tr(ru("Ничего не записывается."));
    if (written == 0)
        return L10n::tr(ru("Пока ничего не записано."));
    return L10n::tr(ru("Записано строк: {0}", integer(written)));
}

QString SettingsTexts::refreshTitle(int minutes)
{
    // Zero is the manual setting, not an interval, and has to be caught before the test for less
    // than an hour.
    if (minutes == 0)
        return L10n::tr(ru("Вручную"));
    if (minutes < 60)
        return L10n::tr(ru("Каждые {0} мин", minutes));
    if (minutes == 60)
        return L10n::tr(ru("Каждый час"));
    // Intervals above one hour are shown in whole hours: 180 minutes gives 3 and the form "часа".
    const int hours = minutes / 60;
    return L10n::tr(ru("Каждые {0} {1}", hours,
                       L10n::plural(hours, L10n::tr(ru("час")), L10n::tr(ru("часа")), L10n::tr(ru("часов")), L10n::language())));
}
