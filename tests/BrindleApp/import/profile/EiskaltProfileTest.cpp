// The import of a settings folder written by eiskaltdcpp-daemon itself: favourites it loaded,
// a folder it shared, a queued file without a source and a download from ncdc on uhub that was
// interrupted by stopping the daemon. The folder must come through the import unchanged.
#include "BrindleApp/hubdirectory/FavoriteUserStore.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"
#include "BrindleApp/hubs/FavoriteHubStore.h"
#include "BrindleApp/import/ImportFixtures.h"
#include "BrindleApp/import/flow/LegacyImportCommand.h"
#include "BrindleApp/peers/interop/EiskaltPeer.h"
#include "BrindleApp/peers/interop/NcdcPeer.h"
#include "BrindleApp/platform/SandboxLauncher.h"
#include "BrindleApp/queueops/StoreFixtures.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadSlots.h"
#include "Hubwarden/support/UhubProcess.h"
#include "QueueCore/DCFileListReader.h"
#include "support/SecretServiceSession.h"
#include "support/SyncWait.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <sqlite3.h>

namespace {

using namespace opsfixtures;
using interop::waitFor;
using LP = LegacyProfile;
using namespace importfixtures;

bool toolsMissing()
{
    return QStandardPaths::findExecutable(QStringLiteral("eiskaltdcpp-daemon")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("ncdc")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty() || !hubtest::UhubProcess::available();
}

// Every file below the folders, by path, with its SHA-256.
QMap<QString, QByteArray> snapshot(const QStringList &roots)
{
    QMap<QString, QByteArray> files;
    for (const QString &root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            if (f.open(QIODevice::ReadOnly))
                hash.addData(&f);
            files.insert(path, hash.result());
        }
    }
    return files;
}

QString ncdcCID(const QString &session)
{
    sqlite3 *db = nullptr;
    QString cid;
    if (sqlite3_open_v2(QFile::encodeName(session + QStringLiteral("/db.sqlite3")).constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "select value from vars where name='cid'", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            cid = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return cid;
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(EiskaltProfile, ImportRefusesWhileTheOtherClientRuns)
{
    if (toolsMissing())
        GTEST_SKIP() << "eiskaltdcpp-daemon, ncdc, tmux or uhub is not installed";
    interop::EiskaltPeer daemon;
    ASSERT_TRUE(daemon.start(kxtest::testHome() + QStringLiteral("/running"), QStringLiteral("runner"), false));
    EXPECT_TRUE(LegacyImportCommand::legacyIsRunning());
    Rig rig;
    auto queue = rig.make();
    FavoriteHubStore favourites(*rig.defaults);
    Answers answers;
    runCommand({&favourites, queue.get()}, answers.dialogs(rig.dir.path()));
    ASSERT_EQ(answers.alerts.size(), 1);
    EXPECT_EQ(answers.alerts.front().first, LegacyImportCommand::refusalTitle());
    EXPECT_FALSE(answers.panelOpened);
    daemon.stop();
    stop(*queue);
}

TEST(EiskaltProfile, AProfileWrittenByTheDaemonIsCarriedOverWithoutChangingIt)
{
    if (toolsMissing())
        GTEST_SKIP() << "eiskaltdcpp-daemon, ncdc, tmux or uhub is not installed";
    const QString home = kxtest::testHome();
    const QString profile = home + QStringLiteral("/.config/eiskaltdc++");
    const QString downloads = home + QStringLiteral("/eiskalt-downloads");
    const QString shared = home + QStringLiteral("/eiskalt-share");
    QDir().mkpath(downloads);
    QDir().mkpath(shared);
    QFile(shared + QStringLiteral("/note.txt")).open(QIODevice::WriteOnly);

    // uhub, and ncdc sharing one file slowly enough to be interrupted.
    hubtest::UhubProcess hub;
    ASSERT_TRUE(hub.start({}));
    const QString hubUrl = QStringLiteral("adc://127.0.0.1:%1").arg(hub.port());
    const QString ncHome = home + QStringLiteral("/ncdc");
    QDir().mkpath(ncHome + QStringLiteral("/session"));
    QDir().mkpath(ncHome + QStringLiteral("/share"));
    QByteArray big(24 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(37).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    {
        QFile f(ncHome + QStringLiteral("/share/big.bin"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(big);
    }
    interop::NcdcPeer ncdc;
    ASSERT_TRUE(ncdc.start(ncHome + QStringLiteral("/session")));
    ncdc.type(QStringLiteral("/set nick ncpeer"));
    ncdc.type(QStringLiteral("/set upload_rate 1M"));
    ncdc.type(QStringLiteral("/share files ") + ncHome + QStringLiteral("/share"));
    ASSERT_TRUE(ncdc.openHub(QStringLiteral("t"), hubUrl, [&] { return ncdc.screen().contains(QStringLiteral("Connected")); }));
    // ncdc offers the file once it is hashed and its own list rewritten; a refresh asked too
    // early is not acted on, so it is asked again now and then.
    const bool hashed = waitFor(
        [&] {
            static QElapsedTimer asked;
            if (!asked.isValid() || asked.elapsed() > 12000) {
                ncdc.type(QStringLiteral("/refresh"));
                asked.restart();
            }
            QFile list(ncHome + QStringLiteral("/session/files.xml.bz2"));
            if (!list.open(QIODevice::ReadOnly))
                return false;
            const auto xml = DCFileListReader::decompressBZip2(list.readAll(), 1 << 20);
            return xml && xml->contains("big.bin");
        },
        60000);
    ASSERT_TRUE(hashed) << ncdc.screen().toStdString();
    QString peerCID;
    ASSERT_TRUE(waitFor([&] { return (peerCID = ncdcCID(ncHome + QStringLiteral("/session"))).size() == 39; }, 20000));

    // Favourites the daemon loads at start: the hub with a password (joined through the
    // daemon's interface: two logins of one client would fight), an NMDC hub in code page 1251
    // marked to connect at start (nothing listens there), and ncdc's user by its CID.
    QDir().mkpath(profile);
    {
        QFile f(profile + QStringLiteral("/Favorites.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<Favorites>\n\t<Hubs>\n"
                               "\t\t<Group Name=\"Loopback\" Private=\"0\"/>\n"
                               "\t\t<Hub Name=\"Test hub\" Connect=\"0\" Description=\"\" Nick=\"\" Password=\"hub secret\" "
                               "Server=\"%1\" UserDescription=\"mine\" Encoding=\"\" Group=\"Loopback\"/>\n"
                               "\t\t<Hub Name=\"Old hub\" Connect=\"1\" Nick=\"eiuser_old\" Password=\"\" "
                               "Server=\"dchub://127.0.0.1:1\" Encoding=\"CP1251\" Group=\"\"/>\n\t</Hubs>\n"
                               "\t<Users>\n\t\t<User LastSeen=\"0\" GrantSlot=\"1\" UserDescription=\"\" Nick=\"ncpeer\" "
                               "URL=\"%1\" CID=\"%2\"/>\n\t</Users>\n\t<UserCommands/>\n</Favorites>\n")
                    .arg(hubUrl, peerCID)
                    .toUtf8());
    }
    interop::EiskaltPeer daemon;
    // The shared folder is part of the settings the daemon starts with: a folder added through
    // its interface reaches the file only at some later save.
    ASSERT_TRUE(daemon.start(profile, QStringLiteral("eiuser"), false,
                             QStringLiteral("<DownloadDirectory type=\"string\">%1/</DownloadDirectory>\n"
                                            "<DownloadSlots type=\"int\">4</DownloadSlots>\n</Settings>\n<Share>\n"
                                            "<Directory Virtual=\"Films &amp; more\">%2/</Directory>\n</Share>\n<Settings>\n")
                                 .arg(downloads, shared)));
    const auto listed = daemon.call(QStringLiteral("share.list"), {});
    ASSERT_TRUE(listed && QJsonDocument(QJsonArray{*listed}).toJson().contains("Films & more"))
        << (listed ? QJsonDocument(QJsonArray{*listed}).toJson().toStdString() : std::string("no answer"));
    const auto rpc = [&](const char *method, const QJsonObject &params) {
        return daemon.call(QString::fromLatin1(method), params);
    };
    ASSERT_TRUE(rpc("hub.add", {{"huburl", hubUrl}, {"enc", ""}}));
    // A name whose UTF-8 bytes were once read as Latin-1, queued without any source.
    const QString mangled = QString::fromLatin1(QStringLiteral("Фильм.mkv").toUtf8());
    const QString other = QStringLiteral("magnet:?xt=urn:tree:tiger:LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ&xl=1000&dn=") +
                          QString::fromLatin1(QUrl::toPercentEncoding(mangled));
    ASSERT_TRUE(rpc("magnet.add", {{"magnet", other}, {"directory", downloads + QLatin1Char('/')}}));
    QString bigTTH;
    {
        QProcess rhash;
        rhash.start(QStringLiteral("rhash"), {QStringLiteral("--tth"), QStringLiteral("--simple"), ncHome + QStringLiteral("/share/big.bin")});
        ASSERT_TRUE(rhash.waitForFinished(60000));
        bigTTH = QString::fromLatin1(rhash.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).toUpper();
    }
    ASSERT_EQ(bigTTH.size(), 39);
    ASSERT_TRUE(rpc("magnet.add", {{"magnet", QStringLiteral("magnet:?xt=urn:tree:tiger:%1&xl=%2&dn=big.bin").arg(bigTTH).arg(big.size())},
                                   {"directory", downloads + QLatin1Char('/')}}));
    // ncdc's list gives the queued file its source; the daemon saves its queue now and then.
    const QString queueXml = profile + QStringLiteral("/Queue.xml");
    const bool begun = waitFor(
        [&] {
            static QElapsedTimer asked;
            if (!asked.isValid() || asked.elapsed() > 4000) {
                rpc("list.download", {{"huburl", hubUrl}, {"nick", "ncpeer"}});
                rpc("queue.matchlists", {});
                asked.restart();
            }
            const QString text = readAll(queueXml);
            return text.contains(QStringLiteral("TempTarget=")) && text.contains(QStringLiteral("<Segment "));
        },
        90000);
    ASSERT_TRUE(begun) << readAll(queueXml).toStdString();
    // The daemon holds an upload slot count of its own (3), whatever its settings file says, and
    // writes its settings out only when its shutdown gets that far before it crashes, which it
    // mostly does not. The profile then holds either the 5 written before the start or the
    // daemon's own count, and the import must carry over whichever it is.
    const auto held = rpc("settings.getset", {{"key", "Slots"}});
    ASSERT_TRUE(held);
    const int daemonSlots = held->toObject().value(QStringLiteral("value")).toString().toInt();
    rpc("daemon.stop", {});
    EXPECT_TRUE(waitFor([&] { return !daemon.running(); }, 20000));
    daemon.stop();
    ncdc.stop();
    hub.stop();

    const QString queueText = readAll(queueXml);
    const QString temporary = queueText.section(QStringLiteral("TempTarget=\""), 1).section(QLatin1Char('"'), 0, 0);
    ASSERT_TRUE(temporary.startsWith(QLatin1Char('/'))) << queueText.toStdString();
    const auto before = snapshot({profile, QFileInfo(temporary).path()});
    const QString settingsXml = readAll(profile + QStringLiteral("/DCPlusPlus.xml"));
    const auto slotsElement = QRegularExpression(QStringLiteral("<Slots type=\"int\">(\\d+)</Slots>")).match(settingsXml);
    ASSERT_TRUE(slotsElement.hasMatch()) << settingsXml.toStdString();
    const int profileSlots = slotsElement.captured(1).toInt();
    ASSERT_TRUE(profileSlots == 5 || profileSlots == daemonSlots) << profileSlots << " " << daemonSlots;

    // Our stores, empty, and the import.
    Rig rig;
    auto queue = rig.make();
    FavoriteHubStore favourites(*rig.defaults);
    ASSERT_TRUE(favourites.setDefaultNickname(QStringLiteral("kxuser")));
    FavoriteUserStore people(*rig.defaults);
    // The hub password goes into a real keyring of this test's own.
    ASSERT_TRUE(kxtest::SecretServiceSession::available()) << "gnome-keyring or secret-tool is not installed";
    kxtest::SecretServiceSession keyring;
    ASSERT_TRUE(keyring.ready()) << keyring.log().toStdString();
    HubProfilePasswords passwords(rig.dir.filePath(QStringLiteral("Credentials/hub-passwords.json")));
    passwords.start();
    ASSERT_TRUE(syncwait::waitUntil([&] { return passwords.settled(); }, 60000));
    ASSERT_TRUE(passwords.canRemember());
    ShareStoreOptions shareOptions;
    shareOptions.helperPath = QStringLiteral(KX_BIN_DIR "/Treewarden");
    shareOptions.launcherPath = SandboxLauncher::launcherPath();
    ShareStore share(*rig.defaults, ShareIndexStorage(rig.dir.filePath(QStringLiteral("Share"))), shareOptions);
    UploadSlots uploadSlots(std::nullopt, rig.defaults.get());
    // A count of its own that the import has to replace: the daemon's may be our default.
    ASSERT_TRUE(uploadSlots.setSlots(profileSlots == 1 ? 2 : 1));
    FakeRegistry registry;
    // The user downloads where the daemon did: its queue lies below that folder.
    queue->setDownloadRoot(downloads);
    Answers answers;
    readFolder(profile, {&favourites, queue.get(), &passwords, &people, &share, &uploadSlots, &registry},
               answers.dialogs(profile));

    ASSERT_TRUE(answers.summary);
    const auto &summary = *answers.summary;
    EXPECT_EQ(summary.oldNickname, QStringLiteral("eiuser"));
    EXPECT_EQ(summary.favourites.hubs.size(), 2u);
    EXPECT_EQ(summary.favourites.passwords, 1);
    ASSERT_EQ(summary.favourites.people.size(), 1u);
    EXPECT_EQ(summary.favourites.people[0].cid, peerCID);
    EXPECT_EQ(summary.queue.files, 2);
    EXPECT_EQ(summary.queue.withoutSources, 1);
    EXPECT_EQ(summary.queue.resumed, 1);
    EXPECT_GT(summary.queue.resumedBytes, 0);
    ASSERT_EQ(summary.shares.size(), 1u) << readAll(profile + QStringLiteral("/DCPlusPlus.xml")).toStdString();
    EXPECT_EQ(summary.shares[0].name, QStringLiteral("Films & more"));
    EXPECT_EQ(summary.connection.uploadSlots, profileSlots);
    EXPECT_EQ(summary.connection.filesAtOnce, 4);
    EXPECT_EQ(summary.connection.downloadDirectory, downloads);
    EXPECT_TRUE(summary.connection.port);

    ASSERT_FALSE(answers.alerts.isEmpty());
    EXPECT_EQ(answers.alerts.back().first, LegacyImportCommand::reportTitle()) << answers.alerts.back().second.toStdString();
    const QString canonicalHub = hubUrl + QLatin1Char('/');
    ASSERT_TRUE(favourites.hub(canonicalHub));
    EXPECT_EQ(favourites.hub(canonicalHub)->nickname, QStringLiteral("kxuser"));
    EXPECT_EQ(syncwait::wait(passwords.password(canonicalHub, QStringLiteral("kxuser"))), QStringLiteral("hub secret"));
    EXPECT_EQ(keyring.lookup(SecretServiceKeyring::service(), HubProfilePasswords::itemName(canonicalHub, QStringLiteral("kxuser"))),
              std::optional(QStringLiteral("hub secret")));
    EXPECT_FALSE(readAll(rig.dir.filePath(QStringLiteral("Credentials/hub-passwords.json"))).contains(QStringLiteral("hub secret")));
    EXPECT_TRUE(people.user({QStringLiteral("ncpeer"), canonicalHub}));
    EXPECT_EQ(uploadSlots.slotCount(), profileSlots);
    EXPECT_EQ(queue->filesAtOnce(), 4);
    EXPECT_EQ(queue->downloadRoot(), downloads);
    EXPECT_TRUE(registry.atLaunch && registry.on);
    // The hub marked to connect at start is on this computer: that is not carried over.
    EXPECT_EQ(summary.favourites.localNotAutomatic, 1);
    EXPECT_FALSE(registry.autoConnect);
    EXPECT_TRUE(summary.queue.outside.empty());
    EXPECT_FALSE(answers.outsideAsked);
    ASSERT_EQ(share.folders().size(), 1);
    EXPECT_EQ(share.folders().front().name, QStringLiteral("Films & more"));

    // The queue: the begun file continues from the daemon's bytes and its source, known to
    // the daemon only by CID, is ncdc on the hub; the mangled name comes back as it was meant.
    ASSERT_EQ(queue->queue().count(), 2);
    for (const auto &entry : queue->queue().ordered()) {
        EXPECT_TRUE(entry.restartHold);
        if (entry.job.destination->fileName == QLatin1String("big.bin")) {
            ASSERT_EQ(entry.sources.size(), 1u);
            EXPECT_EQ(entry.sources[0].hubAddress, canonicalHub);
            EXPECT_EQ(entry.sources[0].nickname, QStringLiteral("ncpeer"));
            ASSERT_FALSE(entry.done.isEmpty());
            QFile partial(entry.job.destination->partialPath(entry.id()));
            ASSERT_TRUE(partial.open(QIODevice::ReadOnly));
            const QByteArray copied = partial.readAll();
            for (const auto &r : entry.done.ranges())
                EXPECT_EQ(copied.mid(r.lower, r.upper - r.lower), big.mid(r.lower, r.upper - r.lower));
        } else {
            EXPECT_EQ(entry.job.destination->fileName, QStringLiteral("Фильм.mkv"));
            EXPECT_TRUE(entry.sources.empty());
        }
    }
    // Nothing in the other client's folder or its temporary files was written.
    EXPECT_EQ(snapshot({profile, QFileInfo(temporary).path()}), before);
    stop(*queue);
}

}
