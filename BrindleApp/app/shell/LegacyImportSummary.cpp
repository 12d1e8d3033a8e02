/*
 * Turns the summary of an import from EiskaltDC++ into the texts and buttons of a confirmation
 * dialog, and turns the user's click back into an answer for the import command. Data goes one way
 * through it: `inputOf` flattens the command's summary into a plain `Input`, `alert` words that
 * `Input`, `answer` reads the button index against the same `Input`, and `commandAnswer`
 * translates the result into the command's own type. Two smaller alerts ask separately about files
 * and a download folder outside the download roots. The functions keep no state between calls, so
 * `alert` and `answer` agree only while they get the same `Input`.
 */
#include "BrindleApp/app/shell/LegacyImportSummary.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace LegacyImportSummary {

namespace {
QString count(qint64 n)
{
    return QLocale::system().toString(n);
}

// Formats with the app's own locale, whereas `count` follows the system's.
QString bytes(qint64 n)
{
    return FileSize::text(n, std::nullopt, L10n::locale());
}

// Joins the reasons of both plans into one list, largest count first. With a queue of A: 2, B: 1
// and favourites of B: 3, B becomes 4 and the text reads B: 4; A: 2. The result is empty when
// nothing was left out, and `alert` relies on that to drop the whole line.
QString leftOut(const Input &input)
{
    QList<QPair<QString, qint64>> merged = input.queue.left;
    for (const QPair<QString, qint64> &reason : input.favourites.left) {
        // Reasons are matched by their raw string, so both plans must spell a reason alike to be
        // summed. A reason found only in the favourites goes after the queue's.
        auto it = std::find_if(merged.begin(), merged.end(), [&reason](const auto &entry) { return entry.first == reason.first; });
        if (it != merged.end())
            it->second += reason.second;
        else
            merged.append(reason);
    }
    // Runs after the merge, so it is the summed count that decides whether a reason is shown.
    merged.removeIf([](const auto &entry) { return entry.second <= 0; });
    // The sort must be stable: reasons with equal counts stay in merge order, and the text doesn't
    // change from one run to the next.
    std::stable_sort(merged.begin(), merged.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList parts;
    for (const auto &[reason, n] : merged)
        parts.append(L10n::legacyLabel(reason) + QStringLiteral(": ") + count(n));
    return parts.join(QStringLiteral("; "));
}
}

namespace {
// Reduces a plan to counts. The paths outside the download folder aren't among them; `inputOf`
// takes those from the queue's summary itself.
Plan planOf(const LegacyProfile::Plan &plan)
{
    Plan out;
    out.hubs = qint64(plan.hubs.size());
    out.hubsAlreadyHere = plan.hubsAlreadyHere;
    const auto automatic = [](const HubFavorite &hub) { return hub.autoConnect; };
    // Counts new hubs and those already present, so this number can exceed `hubs`: with 1 new and
    // 3 present hubs, all automatic, `hubs` is 1 and this is 4.
    out.autoConnect = qint64(std::count_if(plan.hubs.begin(), plan.hubs.end(), automatic)
                             + std::count_if(plan.present.begin(), plan.present.end(), automatic));
    out.people = qint64(plan.people.size());
    out.renamed = plan.renamed;
    out.passwords = plan.passwords;
    out.files = plan.files;
    out.fileBytes = plan.fileBytes;
    out.awaited = plan.awaited;
    out.awaitedByCID = plan.awaitedByCID;
    out.withoutSources = plan.withoutSources;
    out.replaced = plan.replaced;
    out.keptWithProgress = plan.keptWithProgress;
    out.resumed = plan.resumed;
    out.resumedBytes = plan.resumedBytes;
    out.localNotAutomatic = plan.localNotAutomatic;
    // In the reasons' own order, so equal counts keep it after the summary's sort.
    for (LegacyProfile::Left reason : LegacyProfile::allLeft()) {
        if (const auto it = plan.left.find(reason); it != plan.left.end())
            out.left.append({LegacyProfile::rawValue(reason), it->second});
    }
    return out;
}

// A value that is missing, negative or too large for an int becomes empty, and `alert` then leaves
// out its phrase. Zero passes through as a real value. The range check has to come before the
// cast, which would otherwise change the number.
std::optional<int> narrow(const std::optional<qint64> &value)
{
    if (!value || *value < 0 || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}
}

Input inputOf(const LegacyImportCommand::Summary &summary)
{
    Input input;
    input.favourites = planOf(summary.favourites);
    input.queue = planOf(summary.queue);
    input.names = summary.names;
    for (const LegacyProfile::SharedFolder &folder : summary.shares)
        input.shares.append({folder.name, folder.path});
    input.connection.port = narrow(summary.connection.port);
    // The field ends in an underscore because `slots` is a macro in Qt's headers unless its
    // keywords are turned off.
    input.connection.slots_ = narrow(summary.connection.uploadSlots);
    input.connection.downloadDirectory = summary.connection.downloadDirectory;
    input.connection.filesAtOnce = narrow(summary.connection.filesAtOnce);
    input.ownQueue = summary.ownQueue;
    input.oldNickname = summary.oldNickname;
    input.keepsPasswords = summary.keepsPasswords;
    for (const QString &target : summary.queue.outside)
        input.outside.append(target);
    input.downloadRoots = summary.downloadRoots;
    for (const QString &folder : summary.exposingHome)
        input.exposingHome.append(folder);
    input.outsideDownloadFolder = summary.outsideDownloadFolder;
    return input;
}

// Takes the pair that `answer` returns: the choice, then whether to use the old nickname. The
// switch has no default, so a new `Choice` needs its own case here or `out.choice` keeps its
// initial value.
LegacyImportCommand::Answer commandAnswer(const QPair<Choice, bool> &answer)
{
    LegacyImportCommand::Answer out;
    switch (answer.first) {
    case Choice::replace: out.choice = LegacyImportCommand::Choice::replace; break;
    case Choice::add: out.choice = LegacyImportCommand::Choice::add; break;
    case Choice::cancel: out.choice = LegacyImportCommand::Choice::cancel; break;
    }
    out.usesOldNickname = answer.second;
    return out;
}

// Builds the text line by line, in reading order. Most lines appear only when their count is at
// least 1 or their value is set. The hub, people and file lines and the closing one are there even
// at zero.
Alert alert(const Input &input)
{
    const Plan &fav = input.favourites;
    const Plan &queue = input.queue;
    QStringList lines;

    // The sentence is glued from pieces that are each translated alone, so the spaces and
    // punctuation at their edges are part of the text.
    QString hubs = L10n::tr(ru("Хабов: {0}", count(fav.hubs)));
    if (fav.hubsAlreadyHere >= 1)
        hubs += L10n::tr(ru(" и ещё {0}, которые уже есть здесь: их ник, кодировка, группа ", count(fav.hubsAlreadyHere)))
                + L10n::tr(ru("и автоподключение станут как в EiskaltDC++"));
    hubs += L10n::tr(ru("; при запуске подключаются {0}, ", count(fav.autoConnect))) + L10n::tr(ru("как у него"));
    lines.append(hubs);
    lines.append(L10n::tr(ru("Людей в избранном: {0}; имён по CID известно {1}", count(fav.people), count(input.names))));
    if (queue.withoutSources >= 1)
        lines.append(L10n::tr(ru("Без источника: {0}. Перенесутся и будут ждать источник по TTH.", count(queue.withoutSources))));
    QString files = L10n::tr(ru("Файлов в очереди: {0} на {1}", count(queue.files), bytes(queue.fileBytes)));
    if (queue.awaited >= 1)
        files += L10n::tr(ru(", из них {0} ждут, пока их человек появится на хабе", count(queue.awaited)));
    if (queue.awaitedByCID >= 1)
        files += L10n::tr(ru(" ({0} у людей, которых старый клиент знает только по CID: ", count(queue.awaitedByCID)))
                 + L10n::tr(ru("имя найдётся на хабе, который он записал)"));
    lines.append(files);
    if (!input.outside.isEmpty())
        lines.append(L10n::tr(ru("Вне папки загрузок ({0}) файлов: {1}. Их места перечислены в подробностях; ",
                                 input.downloadRoots.join(QStringLiteral(", ")), count(input.outside.size())))
                     + L10n::tr(ru("они перенесутся, только если подтвердить это отдельно.")));
    if (fav.localNotAutomatic >= 1)
        lines.append(L10n::tr(ru("Хабов в локальной сети или на этом компьютере: {0}; автоподключение у них не переносится.",
                                 count(fav.localNotAutomatic))));
    if (const QString reasons = leftOut(input); !reasons.isEmpty())
        lines.append(L10n::tr(ru("Не переносится: ")) + reasons);
    // Skipped when there is an old nickname, since the checkbox at the end then offers to enter
    // the hubs under it.
    if (fav.renamed >= 1 && !input.oldNickname)
        lines.append(L10n::tr(ru("Хабов со своим псевдонимом старого клиента: {0}. ", count(fav.renamed)))
                     + L10n::tr(ru("Там он заменён на ваш здешний, иначе два клиента придут на хаб под одним именем.")));
    if (queue.resumed >= 1)
        lines.append(L10n::tr(ru("Начатых загрузок: {0}, уже скачано ", count(queue.resumed))) + bytes(queue.resumedBytes)
                     + L10n::tr(ru(". Они продолжатся с этих байтов, файлы копируются, оригиналы остаются на месте.")));
    const Connection &c = input.connection;
    QStringList parts;
    // Port, slots and file limit go through `QString::number`, not `count`, which could put a
    // group separator into a port, such as 1,412 for 1412.
    if (c.port)
        parts.append(L10n::tr(ru("активный режим на порту {0} (TCP и UDP) с каждого запуска, ", QString::number(*c.port)))
                     + L10n::tr(ru("EiskaltDC++ при этом должен быть закрыт, порт сейчас у него")));
    if (c.slots_)
        parts.append(L10n::tr(ru("слотов {0}", QString::number(*c.slots_))));
    if (c.filesAtOnce)
        parts.append(L10n::tr(ru("файлов одновременно {0}", QString::number(*c.filesAtOnce))));
    if (c.downloadDirectory)
        parts.append(L10n::tr(ru("загрузки в {0}", *c.downloadDirectory)));
    if (!parts.isEmpty())
        lines.append(L10n::tr(ru("Соединение, как у EiskaltDC++: ")) + parts.join(QStringLiteral("; ")) + QStringLiteral("."));
    if (input.outsideDownloadFolder)
        lines.append(L10n::tr(ru("Папка загрузок EiskaltDC++ {0} лежит вне {1}; ", *input.outsideDownloadFolder,
                                 input.downloadRoots.join(QStringLiteral(", "))))
                     + L10n::tr(ru("она станет здешней, только если подтвердить это отдельно.")));
    // The home folder warnings sit inside this block, right under the share line they refer to,
    // and don't appear without shared folders.
    if (!input.shares.isEmpty()) {
        QStringList folders;
        for (const SharedFolder &folder : input.shares)
            folders.append(QStringLiteral("«") + folder.name + QStringLiteral("» (") + folder.path + QStringLiteral(")"));
        lines.append(L10n::tr(ru("В раздачу: ")) + folders.join(QStringLiteral(", "))
                     + L10n::tr(ru(". Многие хабы не пускают без минимальной раздачи.")));
        for (const QString &folder : input.exposingHome)
            lines.append(L10n::tr(ru("Внимание: {0} — домашняя папка или папка над ней. В раздачу попадут все ваши файлы, ", folder))
                         + L10n::tr(ru("в том числе настройки, пароли и ключи.")));
    }
    if (input.ownQueue >= 1) {
        // The sentence stays open after the count of removed files, so that the clause on files
        // kept with progress can be put in before the closing part explains adding.
        QString own = L10n::tr(ru("В очереди здесь уже {0} файлов. «Заменить» уберёт {1} ", count(input.ownQueue), count(queue.replaced)))
                      + L10n::tr(ru("из них, по которым не скачано ни байта"));
        if (queue.keptWithProgress >= 1)
            own += L10n::tr(ru(", и оставит {0} с прогрессом", count(queue.keptWithProgress)));
        lines.append(own + L10n::tr(ru(". «Добавить» оставит всё как есть.")));
    }
    if (fav.passwords >= 1) {
        // Both wordings show the same count; `keepsPasswords` decides whether the passwords are
        // announced as moved or as needing to be typed in again.
        lines.append(input.keepsPasswords
                         ? L10n::tr(ru("Паролей хабов переносится: {0}. Они хранятся в связке ключей, "
                                       "и на эти хабы программа входит сама.",
                                       count(fav.passwords)))
                         : L10n::tr(ru("Паролей найдено: {0}. Связка ключей не отвечает, поэтому они не переносятся: "
                                       "пароль хаба нужно ввести здесь заново.",
                                       count(fav.passwords))));
    }
    lines.append(L10n::tr(ru("Ничего не запустится: всё встанет под удержание, как очередь после перезапуска.")));

    Alert out;
    out.message = L10n::tr(ru("Перенести из EiskaltDC++?"));
    out.informative = lines.join(QLatin1Char('\n'));
    out.details = input.outside.join(QLatin1Char('\n'));
    // The order of the buttons is a contract with `answer`, which sees only an index. Adding,
    // removing or moving one here means changing the mapping there.
    if (input.ownQueue >= 1)
        out.buttons = {L10n::tr(ru("Заменить очередь")), L10n::tr(ru("Добавить к очереди")), L10n::tr(ru("Отмена"))};
    else
        out.buttons = {L10n::tr(ru("Перенести")), L10n::tr(ru("Отмена"))};
    if (input.oldNickname)
        out.checkBox = L10n::tr(ru("Входить на хабы под ником {0}, как EiskaltDC++ ", *input.oldNickname))
                       + L10n::tr(ru("(тогда не запускайте их одновременно)"));
    return out;
}

// A separate consent for files outside the roots, with the agreeing button first. The text gives
// only their number; the paths go to the details, one on each line.
Alert outsideAlert(const QStringList &outside, const QStringList &roots)
{
    Alert out;
    out.message = L10n::tr(ru("Перенести файлы вне папки загрузок?"));
    out.informative = L10n::tr(ru("Очередь EiskaltDC++ сохранила бы {0} файлов вне {1}. ", count(outside.size()),
                                  roots.join(QStringLiteral(", "))))
                      + L10n::tr(ru("Там могут лежать программы и настройки; без вашего согласия эти файлы не переносятся."));
    out.buttons = {L10n::tr(ru("Перенести и их")), L10n::tr(ru("Не переносить"))};
    out.details = outside.join(QLatin1Char('\n'));
    return out;
}

// Asks apart from the main alert because agreeing affects later downloads too, not just the
// imported files.
Alert downloadFolderAlert(const QString &folder, const QStringList &roots)
{
    Alert out;
    out.message = L10n::tr(ru("Загружать в папку EiskaltDC++?"));
    out.informative = L10n::tr(ru("EiskaltDC++ сохранял загрузки в {0}, вне {1}. ", folder, roots.join(QStringLiteral(", "))))
                      + L10n::tr(ru("Туда легло бы всё, что скачается потом; там могут лежать программы и настройки."));
    out.buttons = {L10n::tr(ru("Загружать туда")), L10n::tr(ru("Не менять"))};
    out.details = folder;
    return out;
}

// The meaning of a button depends on `ownQueue`. With 5 files queued here, 0 is replace, 1 is add
// and 2 is cancel; with none, 0 is add and 1 is cancel. Any other index, negative ones included,
// also ends as cancel.
QPair<Choice, bool> answer(const Input &input, int button, bool checked)
{
    Choice choice = Choice::cancel;
    if (button == 0)
        choice = input.ownQueue >= 1 ? Choice::replace : Choice::add;
    else if (button == 1 && input.ownQueue >= 1)
        choice = Choice::add;
    // A ticked box counts only if a nickname was offered and the import goes ahead, so a cancelled
    // answer never carries the nickname flag.
    const bool usesOldNickname = input.oldNickname.has_value() && checked && choice != Choice::cancel;
    return {choice, usesOldNickname};
}

} // namespace LegacyImportSummary
