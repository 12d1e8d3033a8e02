/*
 * Merges live downloads, resting people and running uploads into one list of rows, then derives
 * texts, sort keys and filter answers from a finished row. The builder fills each row's status
 * first and computes its queue order from that text, and the compact status later relies on both.
 * Several decisions compare localized strings instead of codes, so the wording here has to stay
 * equal to the wording the status was made with. A missing sort value is stored as a huge number,
 * which puts such rows last without special cases in the comparisons.
 */
#include "BrindleApp/transfers/TransferRow.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/foundation/NameOrder.h"
#include "BrindleApp/foundation/RussianPlural.h"
#include "BrindleApp/peers/PeerFileListError.h"
#include "BrindleApp/remotelists/HubFileListError.h"

#include <QHash>
#include <QLocale>

#include <cmath>

QString transferUuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

namespace {

using Direction = FinishedTransfer::Direction;

// Also serves as a test: rows and queuePosition look for this text at the start of a problem or
// status, so a changed wording here stops queued people from being recognised.
QString queuePrefix() { return L10n::tr(ru("В очереди у источника:")); }

QString defaultSlotsHelp() { return L10n::tr(ru("Всего слотов по данным хаба; число свободных источник не сообщил")); }

bool containsText(const QString &candidate, const QString &needle)
{
    return candidate.contains(needle, Qt::CaseInsensitive);
}

QString trimmedFilter(const QString &filter) { return filter.trimmed(); }

// The file's name and folder of an upload path: its last component and the rest.
std::pair<QString, QString> splitPath(const QString &path)
{
    // Trailing slashes are dropped first so that a folder path still yields a name: "/a/b/" gives
    // "b" and "/a". The size check keeps a lone "/", which gives an empty name in folder "/".
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {p, QString()};
    // For "/x" the part left of the slash is empty, so the root is written out; an empty folder is
    // kept for paths without a slash.
    return {p.mid(slash + 1), slash == 0 ? QStringLiteral("/") : p.left(slash)};
}

QString retryTimeText(const QDateTime &retry)
{
    // Gives the clock time alone, in the local zone and the locale's short form; the date is not
    // shown.
    return QLocale().toString(retry.toLocalTime().time(), QLocale::ShortFormat);
}

} // namespace

std::vector<TransferRow> TransferRow::rows(const std::vector<DownloadQueueStore::LiveDownload> &downloads,
                                           const QList<UploadRecord> &uploads,
                                           const std::vector<DownloadQueueScheduler::RestingPerson> &waiting,
                                           const HubTitle &hubTitle, const QString &filter, const Slots &slotCounts)
{
    const QString needle = trimmedFilter(filter);
    // One case-insensitive substring hit in one candidate is enough. A filter of blanks is empty
    // after trimming and hides nothing.
    const auto accepts = [&](std::initializer_list<const QString *> fixed, const QStringList &more = {}) {
        if (needle.isEmpty())
            return true;
        for (const QString *c : fixed)
            if (containsText(*c, needle))
                return true;
        for (const QString &c : more)
            if (containsText(c, needle))
                return true;
        return false;
    };
    // The callback runs once per address in a build, however many rows share the hub. Without a
    // callback the address itself is shown.
    QHash<QString, QString> titles;
    const auto title = [&](const QString &address) {
        const auto known = titles.constFind(address);
        if (known != titles.cend())
            return *known;
        const QString t = hubTitle ? hubTitle(address) : address;
        titles.insert(address, t);
        return t;
    };
    // A folder's files mostly come from the same few people: each one's count is looked up once.
    QHash<QString, std::optional<qint64>> counts;
    const auto slotCount = [&](const DownloadPerson &person) -> std::optional<qint64> {
        if (!slotCounts)
            return std::nullopt;
        // The NUL keeps the two parts apart: hub "ab" with nick "c" and hub "a" with nick "bc"
        // would otherwise share a key. A stored nullopt counts as known too, so a person without a
        // count is not asked about again.
        const QString key = person.hub + QChar(u'\0') + person.nickname;
        const auto known = counts.constFind(key);
        if (known != counts.cend())
            return *known;
        const std::optional<qint64> count = slotCounts(person);
        counts.insert(key, count);
        return count;
    };

    std::vector<TransferRow> files;
    for (const auto &download : downloads) {
        // The filter judges the download as a whole: one matching nickname keeps the file with all
        // its connections, not just the matching one.
        QStringList nicks;
        for (const auto &c : download.connections)
            nicks << c.source.nickname;
        if (!accepts({&download.name, &download.folder}, nicks))
            continue;
        const QString job = transferUuidText(download.id);
        std::vector<TransferRow> children;
        // Stays empty until a connection reports a speed, so the file row can tell an unknown
        // speed from a sum of zero.
        std::optional<double> speedSum;
        bool allSecure = true;
        for (const auto &c : download.connections) {
            TransferRow r;
            // Made of the job, hub and nickname and not of a position, so the id survives a
            // rebuild and sets of selected or expanded ids still find the row. The leading letter
            // keeps the kinds of rows apart.
            r.id = QStringLiteral("d:") + job + QLatin1Char(':') + c.source.hubAddress + QChar(u'\0') + c.source.nickname;
            r.kind = Connection{download.id, c.source};
            r.direction = Direction::download;
            if (c.segment)
                r.name = L10n::tr(ru("Часть с {0} по {1}", FileSize::text(c.segment->lower),
                                     FileSize::text(c.segment->upper)));
            r.folder = download.folder;
            r.user = c.source.nickname;
            r.hub = title(c.source.hubAddress);
            r.status = phaseText(c.phase);
            r.speed = c.bytesPerSecond;
            r.done = c.delivered;
            // The upper bound is taken as exclusive: a part from 4096 to 6144 has 2048 bytes.
            // Without a segment the total is 0, which progress reports as 0 and timeLeftValue as
            // no estimate.
            r.total = c.segment ? c.segment->upper - c.segment->lower : 0;
            r.secure = c.secure;
            r.slotsText = slotText(slotCount(DownloadPerson{c.source.hubAddress, c.source.nickname}), false);
            r.slotsHelp = defaultSlotsHelp();
            r.queueOrder = queuePosition(r.status);
            if (c.bytesPerSecond)
                speedSum = speedSum.value_or(0) + *c.bytesPerSecond;
            allSecure = allSecure && c.secure;
            children.push_back(std::move(r));
        }
        // The file row comes after its connections because its user, hub, speed, security and
        // slots are drawn from them.
        TransferRow f;
        f.id = QStringLiteral("f:") + job;
        f.kind = File{download.id};
        f.direction = Direction::download;
        f.name = download.name;
        f.folder = download.folder;
        // A single source is named; otherwise the text gives the number of people, zero included.
        if (children.size() == 1)
            f.user = children.front().user;
        else
            f.user = RussianPlural::users(qint64(children.size()));
        if (!children.empty()) {
            const QString first = children.front().hub;
            // Titles are compared, not addresses, so two addresses with the same title count as
            // one hub. Mixed hubs leave the field empty.
            const bool same = std::all_of(children.begin(), children.end(),
                                          [&](const TransferRow &c) { return c.hub == first; });
            f.hub = same ? first : QString();
        }
        f.status = download.status;
        f.speed = speedSum;
        f.done = download.received;
        f.total = download.size;
        // allSecure starts as true, so without connections it would claim security for nothing;
        // the field then stays unset.
        if (!children.empty())
            f.secure = allSecure;
        // A slot count belongs to one person, so with several sources it is shown on the
        // connection rows alone.
        if (children.size() == 1)
            f.slotsText = children.front().slotsText;
        f.slotsHelp = defaultSlotsHelp();
        f.queueOrder = queuePosition(f.status);
        // Moved last, since the lines above still read the vector. A download without connections
        // keeps an unset optional, not an empty list.
        if (!children.empty())
            f.children = std::move(children);
        files.push_back(std::move(f));
    }

    std::vector<TransferRow> rests;
    for (const auto &person : waiting) {
        // Only the nickname is searched, as in matches: the name of such a row is a count of
        // files.
        if (!accepts({&person.person.nickname}))
            continue;
        const QString at = retryTimeText(person.retry);
        // A lack of slots is recognised by text, either the fixed error message or the queue
        // prefix, and makes slotText word the answer as none free.
        const bool noSlot = person.problem == PeerFileListError(PeerFileListError::Kind::noSlots).errorDescription()
                            || person.problem.startsWith(queuePrefix());
        TransferRow r;
        r.id = QStringLiteral("w:") + person.person.hub + QChar(u'\x01') + person.person.nickname;
        r.kind = Waiting{person.person};
        r.direction = Direction::download;
        r.name = RussianPlural::files(person.files);
        r.user = person.person.nickname;
        r.hub = title(person.person.hub);
        // The problem has to come first: queuePosition expects the queue prefix at the very start,
        // and compactStatus splits at the same " · " to drop the retry time.
        r.status = L10n::tr(ru("{0} · повтор в {1}", person.problem, at));
        r.slotsText = slotText(slotCount(person.person), noSlot);
        r.slotsHelp = L10n::tr(
            ru("Последний ответ источника; число доступных вам слотов могло измениться. Повтор в {0}", at));
        r.retryText = at;
        // Seconds since the epoch with milliseconds as the fraction, so 1500 ms becomes 1.5 and
        // two retries within one second still sort apart.
        r.retryOrder = double(person.retry.toMSecsSinceEpoch()) / 1000.0;
        r.queueOrder = queuePosition(r.status);
        rests.push_back(std::move(r));
    }

    std::vector<TransferRow> sending;
    for (const UploadRecord &record : uploads) {
        if (record.state != UploadRecord::State::running)
            continue;
        // The name is settled before the filter runs, so an upload without a path can be found by
        // the label it shows.
        QString name;
        QString folder;
        if (record.path)
            std::tie(name, folder) = splitPath(*record.path);
        else
            name = L10n::tr(ru("Список файлов"));
        if (!accepts({&name, &folder, &record.peer}))
            continue;
        TransferRow r;
        r.id = QStringLiteral("u:") + transferUuidText(record.id);
        r.kind = Upload{record.id};
        r.direction = Direction::upload;
        r.name = name;
        r.folder = folder;
        r.user = record.peer;
        r.hub = record.hub;
        // The order decides: a file list is named as such whatever its slot, and a granted slot
        // wins over a mini slot when both are set.
        if (!record.path)
            r.status = L10n::tr(ru("Отдаётся список файлов"));
        else if (record.granted)
            r.status = L10n::tr(ru("Отдаётся по выданному слоту"));
        else if (record.miniSlot)
            r.status = L10n::tr(ru("Отдаётся без слота"));
        else
            r.status = L10n::tr(ru("Отдаётся"));
        // Zero stays unset, so the row counts as having no speed.
        if (record.speed > 0)
            r.speed = record.speed;
        r.done = record.sent;
        r.total = record.length;
        r.secure = record.secure;
        r.slotsHelp = defaultSlotsHelp();
        r.queueOrder = queuePosition(r.status);
        sending.push_back(std::move(r));
    }

    // Downloads, then resting people, then uploads. This order stays on show when no sort is
    // applied and settles ties in a stable sort.
    std::vector<TransferRow> all = std::move(files);
    all.insert(all.end(), std::make_move_iterator(rests.begin()), std::make_move_iterator(rests.end()));
    all.insert(all.end(), std::make_move_iterator(sending.begin()), std::make_move_iterator(sending.end()));
    return all;
}

QString TransferRow::phaseText(SingleDownloadRunner::Connection::Phase phase)
{
    using Phase = SingleDownloadRunner::Connection::Phase;
    // There is no default case, so a compiler that checks switches over enums can point out a
    // phase added later. A value outside the enum gives an empty text.
    switch (phase) {
    case Phase::connecting:
        return L10n::tr(ru("Соединение"));
    case Phase::tree:
        return L10n::tr(ru("Получает дерево хешей"));
    case Phase::transferring:
        return L10n::tr(ru("Скачивает"));
    case Phase::checking:
        return L10n::tr(ru("Проверка частей"));
    }
    return {};
}

QString TransferRow::slotText(std::optional<qint64> total, bool waiting)
{
    // A negative count is treated as unknown. With a total of 5 a waiting person shows "0 of 5",
    // since the source has just refused, and a connection shows the total 5.
    if (total && *total >= 0)
        return waiting ? L10n::tr(ru("0 из {0}", *total)) : L10n::tr(ru("Всего {0}", *total));
    return waiting ? L10n::tr(ru("Нет свободных")) : L10n::tr(ru("Неизвестно"));
}

double TransferRow::queuePosition(const QString &status)
{
    // A number sign in some other status must not pass for a queue position, so the prefix is
    // required first.
    if (!status.startsWith(queuePrefix()))
        return never;
    const qsizetype hash = status.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return never;
    QString digits;
    for (qsizetype i = hash + 1; i < status.size(); ++i) {
        const QChar c = status.at(i);
        // Every kind of Unicode number is collected, not just the digits the parser takes. "#3½"
        // is thus read as a whole, fails to parse and gives never, where stopping early would
        // report 3.
        if (c.category() != QChar::Number_DecimalDigit && c.category() != QChar::Number_Letter
            && c.category() != QChar::Number_Other)
            break;
        digits += c;
    }
    bool ok = false;
    const qint64 position = digits.toLongLong(&ok);
    // An empty run after the sign, an overflow and a position below 1 all end as never; "#12"
    // gives 12.
    return ok && position >= 1 ? double(position) : never;
}

double TransferRow::statusOrder() const
{
    // Moving rows get 0, idle ones 1 and waiting people 2 plus their position, so place 3 sorts as
    // 5. Without a position the sum stays at never, because adding 2 to the largest double changes
    // nothing.
    if (speed && *speed > 0)
        return 0;
    return isWaiting() ? 2 + queueOrder : 1;
}

int TransferRow::activityRank() const
{
    // The same three groups as statusOrder but without the position, which defaultLess compares as
    // a later step of its own.
    if (speed && *speed > 0)
        return 0;
    return isWaiting() ? 2 : 1;
}

QString TransferRow::compactStatus() const
{
    const QString separator = QStringLiteral(" · ");
    // Splitting an empty status still yields one part, so front has an element to return.
    const QStringList parts = status.split(separator);
    const QString first = parts.front();
    // A known queue position goes before every text rule. It is read from the field that rows
    // filled, not parsed again from the status.
    if (queueOrder < never)
        return QStringLiteral("#") + QString::number(qint64(queueOrder));
    if (first == L10n::tr(ru("Скачивается")))
        return L10n::tr(ru("Загрузка"));
    if (first == L10n::tr(ru("Отдаётся")))
        return L10n::tr(ru("Отдача"));
    if (first == PeerFileListError(PeerFileListError::Kind::noSlots).errorDescription())
        return L10n::tr(ru("Нет слота"));
    if (first == L10n::tr(ru("Передача не началась: клиент источника отклонил запрос или не ответил."))) {
        using P = PeerFileListError::Kind;
        using H = HubFileListError::Kind;
        // The second part of the status names the cause. When it is absent, every test below fails
        // and the general source error is returned.
        const std::optional<QString> detail = parts.size() >= 2 ? std::optional<QString>(parts.at(1)) : std::nullopt;
        // Causes are matched by the text of the error kind, from the peer or from the hub, because
        // the row carries no error code.
        const auto peer = [&](P kind) { return detail && *detail == PeerFileListError(kind).errorDescription(); };
        const auto hubSaid = [&](H kind) { return detail && *detail == HubFileListError(kind).errorDescription(); };
        if (peer(P::timeout) || hubSaid(H::noOffer))
            return L10n::tr(ru("Источник не ответил"));
        if (hubSaid(H::sourceDisconnected))
            return L10n::tr(ru("Хаб отключён"));
        if (hubSaid(H::busy))
            return L10n::tr(ru("Ожидание запроса"));
        if (hubSaid(H::invalidOffer))
            return L10n::tr(ru("Некорректный ответ хаба"));
        if (peer(P::invalidHandshake))
            return L10n::tr(ru("Ошибка приветствия"));
        if (peer(P::invalidResponse))
            return L10n::tr(ru("Некорректный ответ"));
        if (peer(P::unexpectedNickname))
            return L10n::tr(ru("Другое имя источника"));
        if (peer(P::wrongDirection))
            return L10n::tr(ru("Не согласовано направление"));
        if (peer(P::unsupportedPeer))
            return L10n::tr(ru("Протокол не поддерживается"));
        if (peer(P::truncated))
            return L10n::tr(ru("Источник закрыл соединение"));
        if (peer(P::remoteError))
            return L10n::tr(ru("Источник отклонил запрос"));
        // A cause without a short form of its own ends here as well.
        return L10n::tr(ru("Ошибка источника"));
    }
    if (first == L10n::tr(ru("Не удалось подключиться к источнику.")))
        return L10n::tr(ru("Нет соединения"));
    if (first == L10n::tr(ru("Источник перестал отвечать.")))
        return L10n::tr(ru("Нет ответа"));
    if (first == L10n::tr(ru("Источник прервал передачу.")))
        return L10n::tr(ru("Передача прервана"));
    // Phrases without a rule pass through unchanged, minus all that follows the first separator,
    // such as the retry time.
    return first;
}

QString TransferRow::statusHelp() const
{
    if (retryText.isEmpty())
        return status;
    return status + L10n::tr(ru(" · Повтор в ")) + retryText;
}

double TransferRow::progress() const
{
    // Avoids a division by zero for rows of unknown size. The clamp below holds the result at 1
    // when more bytes arrived than the total says.
    if (total <= 0)
        return 0;
    return std::clamp(double(done) / double(total), 0.0, 1.0);
}

double TransferRow::timeLeftValue() const
{
    // Written as a negated comparison so that NaN fails too. Speeds up to 1 byte per second count
    // as standing still; otherwise 1000 bytes left at 250 per second give 4 seconds.
    if (!speed || !(*speed > 1) || done >= total)
        return never;
    return double(total - done) / *speed;
}

std::optional<QUuid> TransferRow::jobID() const
{
    // A connection answers with the job of its download, so a command on a child row reaches the
    // whole file. Uploads and resting people have no job.
    if (const auto *f = std::get_if<File>(&kind))
        return f->job;
    if (const auto *c = std::get_if<Connection>(&kind))
        return c->job;
    return std::nullopt;
}

bool TransferRow::matches(const QString &text) const
{
    const QString needle = trimmedFilter(text);
    if (needle.isEmpty())
        return true;
    if (isWaiting())
        return containsText(user, needle);
    if (containsText(name, needle) || containsText(folder, needle) || containsText(user, needle))
        return true;
    // Nicknames of connections are searched because a file with several sources shows just their
    // number as its user.
    if (children)
        for (const TransferRow &c : *children)
            if (containsText(c.user, needle))
                return true;
    return false;
}

int TransferRow::compareNames(const QString &a, const QString &b)
{
    return NameOrder::compare(a, b);
}

bool TransferRow::defaultLess(const TransferRow &a, const TransferRow &b)
{
    // Each key is consulted only when the ones before it are equal. Rows without a queue position
    // or retry time hold never and so follow those that have one. Rows equal in every key compare
    // as not less both ways, which a sort requires.
    if (a.activityRank() != b.activityRank())
        return a.activityRank() < b.activityRank();
    if (a.speedValue() != b.speedValue())
        return a.speedValue() > b.speedValue();
    if (a.queueOrder != b.queueOrder)
        return a.queueOrder < b.queueOrder;
    if (a.retryOrder != b.retryOrder)
        return a.retryOrder < b.retryOrder;
    return compareNames(a.name, b.name) < 0;
}

QString TransferFormat::speed(std::optional<double> bytesPerSecond)
{
    if (!bytesPerSecond || !(*bytesPerSecond > 0))
        return QStringLiteral("—");
    // Nothing the stores report comes near the limit; a larger value shows the limit.
    const double capped = std::min(*bytesPerSecond, 9.0e18);
    // The cap is needed for this cast: qint64 ends near 9.22e18, and converting a larger double is
    // undefined. Fractions are cut, so 1023.9 counts as 1023.
    return FileSize::text(qint64(std::trunc(capped))) + L10n::tr(ru("/с"));
}
