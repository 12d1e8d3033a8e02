/*
 * Carries another client's hubs, people, passwords, settings, shares and queue into this program's
 * stores. run() refuses while that client is running and asks for its folder; read() then gathers
 * everything into one Read value, has the queue planned without applying it, and puts a summary to
 * the user. After consent, apply() changes the stores step by step and reports the outcome. The
 * steps run as coroutines that suspend at dialogs, the keyring and the queue import, so what was
 * read travels by value from one to the next.
 */
#include "BrindleApp/import/flow/LegacyImportCommand.h"

#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadSlots.h"

#include "AppLocalization/L10n.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent>

#include <sqlite3.h>
#include <unistd.h>

#include <set>

const QStringList &LegacyImportCommand::programNames()
{
    static const QStringList names{QStringLiteral("eiskaltdcpp-qt"), QStringLiteral("eiskaltdcpp-gtk"),
                                   QStringLiteral("eiskaltdcpp-daemon")};
    return names;
}

bool LegacyImportCommand::legacyIsRunning()
{
    return legacyIsRunning(QStringLiteral("/proc"), uint(::getuid()));
}

// Walks a process table laid out like Linux's /proc and looks for a program of the given user by
// the file name it was started under. The directory is a parameter, so another tree of the same
// shape can be given.
bool LegacyImportCommand::legacyIsRunning(const QString &proc, uint uid)
{
    const QStringList pids = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        // Process directories are named by number; entries such as "sys" or "self" are passed
        // over.
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile status(proc + QLatin1Char('/') + pid + QStringLiteral("/status"));
        // A process may end between the listing and this open, so a failure means moving on to the
        // next one.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        bool mine = false;
        bool zombie = false;
        for (const QByteArray &line : status.read(65'536).split('\n')) {
            if (line.startsWith("Uid:")) {
                // The line holds several user ids, the real one first: "Uid: 1000 1000 1000 1000"
                // gives 1000, which is comparable with what getuid() returns.
                const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
                mine = !ids.isEmpty() && ids.front().toUInt() == uid;
            } else if (line.startsWith("State:")) {
                // A finished process keeps its entry until its parent collects it. It no longer
                // runs, so it must not block the import.
                zombie = line.contains("Z (zombie)") || line.contains("X (dead)");
            }
        }
        if (!mine || zombie)
            continue;
        QFile cmdline(proc + QLatin1Char('/') + pid + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // Arguments are separated by NUL bytes, so the first piece is the program as it was
        // called: "/usr/bin/eiskaltdcpp-qt" is reduced to "eiskaltdcpp-qt" below. An empty command
        // line gives an empty name, which matches nothing.
        const QByteArray first = cmdline.read(4096).split('\0').value(0);
        const QString program = QFileInfo(QFile::decodeName(first)).fileName();
        if (programNames().contains(program))
            return true;
    }
    return false;
}

QString LegacyImportCommand::refusalTitle()
{
    return L10n::tr(ru("Сначала закройте EiskaltDC++"));
}

QString LegacyImportCommand::refusalText()
{
    return L10n::tr(ru("Пока EiskaltDC++ работает, оба клиента входили бы на хабы под одним именем, а его очередь ")) +
           L10n::tr(ru("менялась бы после переноса. Завершите EiskaltDC++ и выберите перенос ещё раз."));
}

QString LegacyImportCommand::failureTitle()
{
    return L10n::tr(ru("Не прочитано"));
}

QString LegacyImportCommand::reportTitle()
{
    return L10n::tr(ru("Перенесено"));
}

// An empty result covers a missing file, text that is not UTF-8 and an absent nickname alike;
// read() then offers no nickname to take over.
QString LegacyImportCommand::globalNickname(const QString &folder)
{
    QFile file(folder + QStringLiteral("/DCPlusPlus.xml"));
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(file.read(16 * 1024 * 1024));
    if (decoder.hasError())
        return {};
    return LegacyProfile::nicknameFrom(text);
}

// Maps each client identifier in the finished-downloads database to a nickname. The names are a
// help and not a condition: when the database cannot be opened or queried, the map is empty and
// the import goes on.
QHash<QString, QString> LegacyImportCommand::nicknamesByCID(const QString &folder)
{
    QHash<QString, QString> names;
    const QString path = folder + QStringLiteral("/FinishedDownloads.sqlite");
    if (!QFileInfo::exists(path))
        return names;
    // Read-only, and the file's own schema is not trusted: its views and triggers cannot call
    // functions with side effects while we read it.
    // Immutable: no lock, journal or shared-memory file is ever made beside it.
    const QByteArray uri = "file:" + QUrl::fromLocalFile(path).path(QUrl::FullyEncoded).toUtf8() + "?mode=ro&immutable=1";
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_URI is what makes SQLite read the mode and immutable parameters; without it the
    // whole string could be taken for a file name.
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed;
        // closing a null one does nothing.
        sqlite3_close(db);
        return names;
    }
    // Has to come before the query is prepared, so that the schema is already distrusted when the
    // statement is compiled. If the setting is refused, the database is left unread.
    if (sqlite3_exec(db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return names;
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "select NICK, CID from users", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return names;
    }
    // Any result other than a row ends the loop, an error included; the names collected until then
    // are kept.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto *nick = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        const auto *cid = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        // Column text is null for an SQL NULL. Otherwise the pointer lasts only until the next
        // step, which is why both values are copied into QStrings within this pass.
        if (!nick || !cid)
            continue;
        const QString name = QString::fromUtf8(nick).trimmed();
        if (name.isEmpty())
            continue;
        // When an identifier occurs in several rows, the last row read wins.
        names.insert(QString::fromUtf8(cid), name);
    }
    // The statement goes first: sqlite3_close() refuses to close a connection that still has one
    // open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return names;
}

// One root, as a list because isWithin() and the queue filter take several: the folder chosen for
// the queue, or the standard downloads folder when none is set.
QStringList LegacyImportCommand::downloadRoots(const DownloadQueueStore &queue)
{
    return {queue.downloadRoot().value_or(SingleDownloadDestination::downloadsRoot())};
}

bool LegacyImportCommand::isWithin(const QString &folder, const QStringList &roots)
{
    // Where the folder's links lead: a link below the download folder may point anywhere.
    const QString real = QFileInfo(folder).canonicalFilePath();
    // A path that does not exist has no canonical form, so it counts as outside.
    if (real.isEmpty())
        return false;
    for (const QString &root : roots) {
        // Each root is tried both as written and with its links resolved. If "/home/u/Downloads"
        // links to "/data/dl", the folder "/home/u/Downloads/dc" resolves to "/data/dl/dc" and is
        // matched only by the second form. A root that does not exist resolves to an empty string,
        // which is skipped.
        for (const QString &place : {QDir::cleanPath(root), QFileInfo(root).canonicalFilePath()}) {
            if (!place.isEmpty() && (real == place || LegacyProfile::isBelow(real, {place})))
                return true;
        }
    }
    return false;
}

// Looks for the other client before asking for a folder, because a queue still in use could change
// after it was read. Dismissing the chooser ends the import without a message.
QCoro::Task<> LegacyImportCommand::run(Stores stores, Dialogs dialogs)
{
    if (legacyIsRunning()) {
        dialogs.alert(refusalTitle(), refusalText());
        co_return;
    }
    const QString start = QDir::homePath() + QStringLiteral("/.config/eiskaltdc++");
    std::optional<QString> folder = co_await dialogs.chooseFolder(start);
    if (!folder)
        co_return;
    co_await read(*folder, stores, dialogs);
}

// Collects and plans, leaving the changes to our settings to apply(). The parameters are taken by
// value because the coroutine outlives the expression that starts it and needs them after each
// suspension.
QCoro::Task<> LegacyImportCommand::read(QString folder, Stores stores, Dialogs dialogs)
{
    Read r;
    r.folder = folder;
    r.favouritesPath = folder + QStringLiteral("/Favorites.xml");
    r.queuePath = folder + QStringLiteral("/Queue.xml");
    r.nickname = globalNickname(folder);
    FavoriteHubStore &favorites = *stores.favorites;
    const auto have = [&favorites](const QString &address) { return favorites.hub(address).has_value(); };
    try {
        // The result depends on our default nickname and on which hubs we already have, which is
        // why apply() reads the file again if the default changes.
        r.favourites = LegacyProfile::readFavourites(r.favouritesPath, favorites.defaultNickname(), r.nickname, have);
    } catch (const LegacyProfile::Trouble &trouble) {
        dialogs.alert(failureTitle(), trouble.errorDescription());
        co_return;
    }
    r.names = nicknamesByCID(folder);
    // Runs after the database names on purpose: insert() replaces, so a nickname from the
    // favourites beats one from the finished downloads.
    for (const auto &person : r.favourites.people)
        if (!person.cid.isEmpty())
            r.names.insert(person.cid, person.nickname);
    // Here the first entry wins instead: a person listed on two hubs keeps the hub that comes
    // first.
    for (const auto &person : r.favourites.people)
        if (!person.hubAddress.isEmpty() && !r.hubs.contains(person.cid))
            r.hubs.insert(person.cid, person.hubAddress);
    if (stores.share) {
        for (const auto &shared : LegacyProfile::readShares(folder)) {
            // Folders are compared by exact path, and one already shared is left out. So is one
            // that no longer exists on disk.
            const bool already = std::any_of(stores.share->folders().begin(), stores.share->folders().end(),
                                             [&](const ShareStore::Folder &f) { return f.path == shared.path; });
            if (!already && QFileInfo::exists(shared.path))
                r.shares.push_back(shared);
        }
    }
    r.hasQueue = QFileInfo::exists(r.queuePath);
    if (r.hasQueue) {
        const QString path = r.queuePath;
        // Reading goes to a pool thread so that a large queue does not hold up the caller. The
        // path is captured by copy, and exceptions become an empty map inside the worker, so the
        // await below gets a plain value and no download counts as begun.
        QFuture<std::map<QString, LegacyProfile::BegunDownload>> future = QtConcurrent::run([path] {
            try {
                return LegacyProfile::readBegun(path, begunChunkBytes);
            } catch (const std::exception &) {
                return std::map<QString, LegacyProfile::BegunDownload>{};
            }
        });
        r.begun = co_await future;
    }
    // Counts our own unfinished entries, for the summary and to decide whether replacement has to
    // be planned.
    qint64 ownQueue = 0;
    for (const auto &entry : stores.queue->queue().ordered())
        if (entry.job.state.isUnfinished())
            ++ownQueue;
    LegacyProfile::Plan queuePlan;
    r.roots = downloadRoots(*stores.queue);
    if (r.hasQueue) {
        // A named local: g++ 12 mishandles a lambda turned into a std::function inside co_await.
        std::function<bool(const QString &)> carries = [roots = r.roots](const QString &target) {
            return LegacyProfile::isBelow(target, roots);
        };
        // The first false asks for a plan; apply() passes true in its place. The user has not
        // chosen yet, so replacement is planned whenever we have unfinished entries, and the
        // summary can show its effect. The filter is given here in any case, so that files outside
        // the roots are found and can be asked about.
        auto dry = co_await stores.queue->importQueue(r.queuePath, r.names, r.hubs, false, ownQueue > 0, r.begun, carries);
        if (!dry) {
            dialogs.alert(failureTitle(), dry.error().errorDescription());
            co_return;
        }
        queuePlan = *dry;
    }
    r.connection = LegacyProfile::readConnection(folder);
    Summary summary;
    summary.favourites = r.favourites;
    summary.queue = queuePlan;
    summary.names = r.names.size();
    summary.shares = r.shares;
    summary.connection = r.connection;
    summary.ownQueue = ownQueue;
    // The old nickname is offered only when there is one and it differs from ours; otherwise the
    // field stays unset.
    if (!r.nickname.isEmpty() && r.nickname != favorites.defaultNickname())
        summary.oldNickname = r.nickname;
    // Without a keyring nothing is carried: a password is never written anywhere in clear.
    summary.keepsPasswords = stores.passwords && stores.passwords->canRemember();
    summary.downloadRoots = r.roots;
    // These shares stay in the list to be added; naming them separately lets the dialog point them
    // out.
    for (const auto &shared : r.shares)
        if (LegacyProfile::exposesHome(shared.path, QDir::homePath()))
            summary.exposingHome.push_back(shared.path);
    // A download folder that does not exist is not asked about, and apply() passes over it as
    // well.
    if (const auto &folder = r.connection.downloadDirectory; folder && QFileInfo::exists(*folder) && !isWithin(*folder, r.roots))
        summary.outsideDownloadFolder = *folder;
    const Answer answer = co_await dialogs.confirm(summary);
    // Last way out: apply() has not started, so none of its changes have been made.
    if (answer.choice == Choice::cancel)
        co_return;
    // Files the other client would put beside programs or settings go only when the user has
    // seen their places one by one and said so; so does a download folder there, which every
    // later download would write into.
    bool carriesOutside = false;
    // Without this dialog the flag stays false, so a missing question counts as a refusal. The
    // same holds for the download folder below.
    if (!queuePlan.outside.empty() && dialogs.confirmOutside)
        carriesOutside = co_await dialogs.confirmOutside(queuePlan.outside, r.roots);
    bool takesFolder = false;
    if (summary.outsideDownloadFolder && dialogs.confirmDownloadFolder)
        takesFolder = co_await dialogs.confirmDownloadFolder(*summary.outsideDownloadFolder, r.roots);
    // The summary holds its own copies, and r is not used again here, so it can be moved.
    co_await apply(std::move(r), answer, carriesOutside, takesFolder, stores, dialogs);
}

namespace {
// Groups digits as the system locale does: 12345 reads "12,345" in US English.
QString count(qint64 n)
{
    return QLocale::system().toString(n);
}
}

// The order matters: the nickname settles how favourites are read, and the hubs must be in the
// store before passwords and people look them up. A later failure does not undo earlier steps, so
// settings already taken over remain if the queue import fails.
QCoro::Task<> LegacyImportCommand::apply(Read r, Answer answer, bool carriesOutside, bool takesFolder, Stores stores,
                                         Dialogs dialogs)
{
    FavoriteHubStore &favorites = *stores.favorites;
    const auto have = [&favorites](const QString &address) { return favorites.hub(address).has_value(); };
    LegacyProfile::Plan plan = r.favourites;
    // 1. The other client's nickname as ours, and the favourites read again under it.
    if (answer.usesOldNickname && favorites.setDefaultNickname(r.nickname)) {
        try {
            plan = LegacyProfile::readFavourites(r.favouritesPath, r.nickname, QString(), have);
        } catch (const LegacyProfile::Trouble &trouble) {
            dialogs.alert(failureTitle(), trouble.errorDescription());
            co_return;
        }
    }
    // 2. Favourite hubs.
    qint64 hubsAdded = 0;
    qint64 hubsConformed = 0;
    std::optional<QString> hubFailure;
    // Hubs we already have are conformed only after the new ones were added. Either failure is
    // kept for the report and does not stop the import.
    if (const auto added = favorites.add(plan.hubs); !added) {
        hubFailure = added.error();
    } else {
        hubsAdded = *added;
        if (const auto conformed = favorites.conform(plan.present); !conformed)
            hubFailure = conformed.error();
        else
            hubsConformed = *conformed;
    }
    // 3. Hub passwords, under the nickname the favourite now has.
    qint64 passwordsSaved = 0;
    // Into the keyring, one at a time; without one nothing is carried.
    if (stores.passwords && stores.passwords->canRemember()) {
        // A password whose hub is not among the favourites is skipped, as there is no nickname to
        // file it under. Saves that fail are left out of the count.
        for (const auto &[address, password] : plan.hubPasswords) {
            const auto favourite = favorites.hub(address);
            if (!favourite)
                continue;
            const auto saved = co_await stores.passwords->save(password, address, favourite->nickname);
            if (saved)
                ++passwordsSaved;
        }
    }
    // 4. Favourite users.
    qint64 people = 0;
    for (const auto &person : plan.people) {
        // A person is stored together with a hub, so one without a hub address cannot be added.
        if (person.hubAddress.isEmpty())
            continue;
        QString hubName;
        for (const auto &hub : favorites.hubs()) {
            if (hub.address == person.hubAddress) {
                // The hub's address stands in for a missing name; if the hub is not a favourite,
                // the name stays empty.
                hubName = hub.name.isEmpty() ? hub.address : hub.name;
                break;
            }
        }
        if (stores.people &&
            stores.people->add(person.nickname, person.hubAddress, hubName, false, QDateTime::currentDateTime()))
            ++people;
    }
    QStringList notes;
    // 5. Port and active mode.
    if (r.connection.port && stores.registry) {
        LegacyImportRegistry &registry = *stores.registry;
        const int port = int(*r.connection.port);
        // A running listener is stopped before the port changes and started after it, so that it
        // opens on the new one. With the port unchanged and the listener running, nothing is
        // restarted.
        if (port != registry.activePort()) {
            if (registry.listening()) {
                co_await registry.stopActiveMode();
                registry.setActivePort(port);
                co_await registry.startActiveMode();
            } else {
                registry.setActivePort(port);
            }
        }
        registry.setActiveAtLaunch(true);
        // Covers both a listener that was off and one that did not come back after the port
        // change, which gets a second try here.
        if (!registry.listening())
            co_await registry.startActiveMode();
        // Asks for the state after the attempts, so the note tells whether the port really opened.
        notes.append(registry.listening()
                         ? L10n::tr(ru("активный режим на порту {0}", QString::number(port)))
                         : L10n::tr(ru("порт {0} не открылся: закройте EiskaltDC++ и включите активный режим в настройках",
                                       QString::number(port))));
    }
    // 6. Auto-connect.
    const bool anyAuto = std::any_of(plan.hubs.begin(), plan.hubs.end(), [](const HubFavorite &h) { return h.autoConnect; }) ||
                         std::any_of(plan.present.begin(), plan.present.end(), [](const HubFavorite &h) { return h.autoConnect; });
    // Auto-connect is only ever switched on here: if no imported hub asks for it, our own setting
    // stays as it is.
    if (anyAuto && stores.registry) {
        stores.registry->setAutoConnect(true);
        notes.append(L10n::tr(ru("отмеченные хабы подключаются при запуске")));
    }
    // 7. Upload slots.
    if (r.connection.uploadSlots && stores.uploadSlots) {
        stores.uploadSlots->setSlots(int(*r.connection.uploadSlots));
        // Reads the number back from the store, so the note shows the value in force and not the
        // one asked for. The files-at-once note does the same.
        notes.append(L10n::tr(ru("слотов {0}", QString::number(stores.uploadSlots->slotCount()))));
    }
    // 8. Files at once.
    if (r.connection.filesAtOnce) {
        stores.queue->setFilesAtOnce(int(*r.connection.filesAtOnce));
        notes.append(L10n::tr(ru("файлов одновременно {0}", QString::number(stores.queue->filesAtOnce()))));
    }
    // 9. Download folder: judged again now against the folders the user had before the import,
    // so a folder swapped for a link since the summary is not taken unasked either.
    std::optional<QString> folderLeft;
    if (const auto &folder = r.connection.downloadDirectory; folder && QFileInfo::exists(*folder)) {
        if (takesFolder || isWithin(*folder, r.roots)) {
            stores.queue->setDownloadRoot(*folder);
            if (stores.queue->downloadRoot())
                notes.append(L10n::tr(ru("загрузки в {0}", *folder)));
        } else {
            folderLeft = *folder;
        }
    }
    // 10. Shared folders.
    QStringList sharedNames;
    QStringList shareFailures;
    if (stores.share) {
        for (const auto &folder : r.shares) {
            const auto added = stores.share->addFolder(folder.path);
            // One refused folder does not stop the others; its reason goes into the report.
            if (!added) {
                shareFailures.append(folder.name + QStringLiteral(": ") + L10n::tr(added.error().userText()));
                continue;
            }
            // The store may have given the folder another name, so the one it had in the other
            // client is put back.
            if (added->name != folder.name)
                stores.share->rename(added->path, folder.name);
            sharedNames.append(folder.name);
        }
    }
    // 11. The queue.
    LegacyProfile::Plan queue;
    if (r.hasQueue) {
        // Left empty when the user agreed to the outside files, so no filter is applied. Otherwise
        // the roots are those used for the plan, not the folder set in step 9, and files are
        // judged as they were for the summary.
        std::function<bool(const QString &)> carries;
        if (!carriesOutside)
            carries = [roots = r.roots](const QString &target) { return LegacyProfile::isBelow(target, roots); };
        auto applied = co_await stores.queue->importQueue(r.queuePath, r.names, r.hubs, true,
                                                          answer.choice == Choice::replace, r.begun, carries);
        // Ends with the alert alone; the report is not shown, although the steps above have taken
        // effect.
        if (!applied) {
            dialogs.alert(failureTitle(), applied.error().errorDescription());
            co_return;
        }
        queue = *applied;
    }
    // 12. The report.
    QStringList lines;
    QString first;
    if (hubFailure)
        first += L10n::tr(ru("Хабы не добавлены: {0}\n", *hubFailure));
    // Three hubs added, one conformed, two people and 40 files with 5 awaited read: "Хабов: 3,
    // приведено к EiskaltDC++ 1. Людей: 2. Файлов в очереди: 40, из них ждут своего человека 5."
    first += L10n::tr(ru("Хабов: {0}", count(hubsAdded)));
    if (hubsConformed >= 1)
        first += L10n::tr(ru(", приведено к EiskaltDC++ {0}", count(hubsConformed)));
    first += L10n::tr(ru(". Людей: {0}. ", count(people)));
    first += L10n::tr(ru("Файлов в очереди: {0}", count(queue.files)));
    if (queue.awaited >= 1)
        first += L10n::tr(ru(", из них ждут своего человека {0}", count(queue.awaited)));
    lines.append(first + QLatin1Char('.'));
    // Entries kept for their progress are mentioned only as part of this line, so they go
    // unreported when nothing was replaced.
    if (answer.choice == Choice::replace && queue.replaced >= 1) {
        QString line = L10n::tr(ru("Заменено прежних записей без скачанных байт: {0}", count(queue.replaced)));
        if (queue.keptWithProgress >= 1)
            line += L10n::tr(ru("; с прогрессом оставлено {0}", count(queue.keptWithProgress)));
        lines.append(line + QLatin1Char('.'));
    }
    if (queue.withoutSources >= 1)
        lines.append(L10n::tr(ru("Ожидают источник: {0}. Записи сохранены по TTH.", count(queue.withoutSources))));
    // Counted from the applied import and not from the earlier plan, so it reflects the user's
    // answer.
    if (!queue.outside.empty())
        lines.append(L10n::tr(ru("Не перенесено файлов вне папки загрузок: {0}.", count(qint64(queue.outside.size())))));
    if (folderLeft)
        lines.append(L10n::tr(ru("Папка загрузок EiskaltDC++ не принята: {0} вне {1}.", *folderLeft,
                                 r.roots.join(QStringLiteral(", ")))));
    if (plan.localNotAutomatic >= 1)
        lines.append(L10n::tr(ru("Хабов в локальной сети или на этом компьютере без автоподключения: {0}.",
                                 count(plan.localNotAutomatic))));
    if (passwordsSaved >= 1)
        lines.append(L10n::tr(ru("Паролей хабов сохранено: {0}.", count(passwordsSaved))));
    if (queue.resumed >= 1)
        lines.append(L10n::tr(ru("Начатых загрузок продолжится: {0}, уже скачано ", count(queue.resumed))) +
                     FileSize::text(queue.resumedBytes, std::nullopt, L10n::locale()) + QLatin1Char('.'));
    if (!notes.isEmpty())
        lines.append(L10n::tr(ru("Соединение: ")) + notes.join(QStringLiteral("; ")) + QLatin1Char('.'));
    if (!sharedNames.isEmpty())
        lines.append(L10n::tr(ru("В раздачу добавлено: ")) + sharedNames.join(QStringLiteral(", ")) +
                     L10n::tr(ru(", идёт индексация.")));
    if (!shareFailures.isEmpty())
        lines.append(L10n::tr(ru("Раздача не добавлена: ")) + shareFailures.join(QStringLiteral("; ")));
    // Added whatever the outcome above, so the report has at least two lines.
    lines.append(L10n::tr(ru("Ничего не запущено: всё под удержанием, как после перезапуска.")));
    dialogs.alert(reportTitle(), lines.join(QLatin1Char('\n')));
}
