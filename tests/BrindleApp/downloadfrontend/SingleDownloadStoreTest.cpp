// The front end with dialog answers given by the test: checks of picks, the proposed place of
// each folder layout, the already-queued merge, notices, and the confirmation paths.
#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/queue/CollectionRouter.h"
#include "FrontEndFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace frontend;
using K = SingleDownloadError::Kind;

namespace {

// `n` sets both the id and the TTH, so two results with the same `n` are the same file whatever
// their paths. The nick is the default one of `source()`.
HubSearchResult result(const QString &path, qint64 size, quint64 n = 1)
{
    HubSearchResult r;
    r.id = QStringLiteral("r%1").arg(n);
    r.nick = QStringLiteral("alice");
    r.path = path;
    r.size = size;
    r.tth = tth(n);
    return r;
}

// Turns both outcomes into one string, so that a failed comparison prints the reason for the
// refusal instead of a bare false.
QString rejection(const Result<SingleDownloadSelection, QString> &picked)
{
    return picked.ok() ? QStringLiteral("<accepted>") : picked.error();
}

} // namespace

TEST(SingleDownloadStore, SearchResultsAreCheckedBeforeAnythingIsQueued)
{
    FrontRig rig;
    // One byte for each letter in UTF-8, so 1,024 letters sit exactly on the limit for a name and
    // one more goes over it.
    const QString name1024 = QString(1024, QLatin1Char('n'));
    struct Case {
        const char *what;
        HubSearchResult r;
        QString expected; // empty: accepted
    };
    // This result has a TTH from `result()`, so the folder flag alone must bring the missing-TTH
    // refusal.
    HubSearchResult directory = result(QStringLiteral("Music\\Album\\"), 10);
    directory.isDirectory = true;
    HubSearchResult noHash = result(QStringLiteral("a.bin"), 10);
    noHash.tth.reset();
    // The limits are tried on both sides. 64 GiB is 64 × 1024³ = 68,719,476,736 bytes, which is
    // still accepted, and one byte more is refused.
    const std::vector<Case> cases{
        {"zero bytes", result(QStringLiteral("a.bin"), 0), text(K::invalidSize)},
        {"64 GiB", result(QStringLiteral("a.bin"), 68'719'476'736), {}},
        {"64 GiB + 1", result(QStringLiteral("a.bin"), 68'719'476'737), text(K::sizeExceedsPolicy)},
        {"1,024-byte name", result(name1024, 1), {}},
        {"1,025-byte name", result(name1024 + QLatin1Char('n'), 1), text(K::invalidFileName)},
        {"U+2028 in the name", result(QStringLiteral("a\u2028b.txt"), 1), text(K::invalidFileName)},
        {"a folder", directory, text(K::missingTTH)},
        {"no TTH", noHash, text(K::missingTTH)},
    };
    for (const Case &c : cases) {
        const auto picked = rig.store->selection(c.r, source(), std::nullopt);
        EXPECT_EQ(rejection(picked), c.expected.isEmpty() ? QStringLiteral("<accepted>") : c.expected) << c.what;
    }
    // Both kinds of slash separate folders in the remote path, and a leading slash is added:
    // `a\b/c.txt` becomes `/a/b/c.txt`.
    const auto mixed = rig.store->selection(result(QStringLiteral("a\\b/c.txt"), 5), source(), std::nullopt);
    ASSERT_TRUE(mixed.ok());
    EXPECT_EQ(mixed->remotePath, QStringLiteral("/a/b/c.txt"));

    // The file itself would pass, so the refusal can come only from the connection check.
    // `canDownload` has to agree with `selection` here.
    rig.connected = false;
    EXPECT_EQ(rejection(rig.store->selection(result(QStringLiteral("a.bin"), 5), source(), std::nullopt)),
              HubFileListError(HubFileListError::Kind::sourceDisconnected).errorDescription());
    EXPECT_FALSE(rig.store->canDownload(result(QStringLiteral("a.bin"), 5), source()));
}

// The path of an answer is whatever the other client (or anyone who can send a datagram to the
// active-mode port) chose to write: the download it makes is one file, named by its last
// component, in the place the layout gives it, or nothing at all.
TEST(SingleDownloadStore, AnAnswersPathNeverNamesAnythingButOneFileInItsPlace)
{
    struct Case {
        const char *path;
        const char *name; // null: refused, nothing queued
    };
    // In these names only the backslash splits the path. `Share\song.mp3` keeps `song.mp3`, while
    // the slashes of `a/../../etc/passwd` turn into underscores within one name. A leading dot is
    // dropped, a colon becomes an underscore, and a last part of just dots falls back to
    // `download`. An empty path and a name with control characters are refused.
    const Case cases[] = {
        {"Share\\song.mp3", "song.mp3"},
        {"..\\..\\..\\.bashrc", "bashrc"},
        {"a/../../etc/passwd", "a_.._.._etc_passwd"},
        {"Share\\..", "download"},
        {"C:evil.txt", "C_evil.txt"},
        {"x\\\x01name\x7f", nullptr},
        {"..", "download"},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FrontRig rig; // a queue of its own: several cases come to the same name
        rig.useRoot();
        // Links are resolved on both sides of the later comparison, so a test directory that is
        // itself reached through a link doesn't upset it.
        const QString root = QDir(rig.downloads()).canonicalPath();
        const HubSearchResult r = result(QString::fromUtf8(c.path), 5);
        rig.store->put(r, source(), {}, DownloadPlace::proposed(), std::nullopt);
        const auto entries = rig.entries();
        // Looked up by TTH and not by name, so that an entry queued under a wrong name is still
        // found and then fails the name check.
        const auto made = std::find_if(entries.begin(), entries.end(), [&](const DownloadQueueEntry &e) {
            return e.job.selection.tth.base32() == *r.tth;
        });
        // A refusal has to be visible: nothing is in the queue and the store has a message to
        // show.
        if (!c.name) {
            EXPECT_EQ(made, entries.end());
            EXPECT_TRUE(rig.store->message());
            continue;
        }
        // Stops the test before the end iterator is read, and prints the store's own message as
        // the reason.
        ASSERT_NE(made, entries.end()) << (rig.store->message() ? rig.store->message()->toStdString() : std::string());
        const SingleDownloadDestination &d = *made->job.destination;
        EXPECT_EQ(d.fileName, QString::fromUtf8(c.name));
        EXPECT_FALSE(d.fileName.contains(u'/'));
        // `canonicalPath` is empty for a directory that doesn't exist, so this also requires the
        // directory to be there.
        EXPECT_EQ(QDir(d.directory).canonicalPath(), root);
    }
}

TEST(SingleDownloadStore, AMagnetLinkOfTheSameFileMustAgreeOnTheSize)
{
    FrontRig rig;
    rig.useRoot();
    // The result and the link share the TTH of 3 but say 5,000 and 4,000 bytes. One TTH can't
    // stand for two sizes, so the download is refused, and the message gives the result's size
    // first.
    const HubSearchResult r = result(QStringLiteral("Share\\song.mp3"), 5000, 3);
    const MagnetLink other(tth(3), 4000, QStringLiteral("named.mp3"));
    rig.store->put(r, source(), {}, DownloadPlace::proposed(), other);
    EXPECT_EQ(rig.store->message(), L10n::tr(ru("Размер этого файла не тот, что в ссылке: {0} вместо {1}.",
                                                FileSize::text(5000), FileSize::text(4000))));
    EXPECT_TRUE(rig.entries().empty());

    // A link of another file is ignored, its name too.
    const MagnetLink unrelated(tth(9), 4000, QStringLiteral("named.mp3"));
    rig.store->put(r, source(), {}, DownloadPlace::proposed(), unrelated);
    // The message of the refused call before must be gone once a download is accepted.
    EXPECT_FALSE(rig.store->message());
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_EQ(rig.entries().front().job.destination->fileName, QStringLiteral("song.mp3"));
}

TEST(SingleDownloadStore, TheProposedPlaceFollowsTheFolderLayout)
{
    FrontRig rig;
    // The colon in the last component shows that the proposed place uses the cleaned name:
    // `t:1.mp3` becomes `t_1.mp3`.
    const auto picked = rig.store->selection(result(QStringLiteral("Music\\Some Band\\Album\\t:1.mp3"), 5), source(), std::nullopt);
    ASSERT_TRUE(picked.ok());
    EXPECT_FALSE(rig.store->proposedPlace(*picked)); // no downloads root yet

    const QString root = rig.downloads();
    rig.useRoot(DownloadLayout::Mode::asChosen);
    // Only the file name is kept from the remote path; `Music`, `Some Band` and `Album` don't
    // appear below the root.
    EXPECT_EQ(rig.store->proposedPlace(*picked), root + QStringLiteral("/t_1.mp3"));
    rig.useRoot(DownloadLayout::Mode::byPerson);
    EXPECT_EQ(rig.store->proposedPlace(*picked), root + QStringLiteral("/alice/t_1.mp3"));
    rig.useRoot(DownloadLayout::Mode::byCollection);
    const auto place = rig.store->proposedPlace(*picked);
    ASSERT_TRUE(place);
    EXPECT_TRUE(place->startsWith(root + QLatin1Char('/')));
    EXPECT_TRUE(place->endsWith(QStringLiteral("/t_1.mp3")));
    // The name of the collection's folder is left open here. A file directly in the root has one
    // slash more than the root, so a count above that proves at least one folder in between.
    EXPECT_GT(place->count(QLatin1Char('/')), root.count(QLatin1Char('/')) + 1);

    // A root already named after the person gets no second folder of that name.
    const QString alice = rig.downloads() + QStringLiteral("/alice");
    QDir().mkpath(alice);
    // Set directly, because `useRoot` would put the root back to `downloads()`.
    rig.queue->setDownloadRoot(alice);
    rig.queue->setFolderMode(DownloadLayout::Mode::byPerson);
    EXPECT_EQ(rig.store->proposedPlace(*picked), alice + QStringLiteral("/t_1.mp3"));
}

TEST(SingleDownloadStore, PickingAQueuedFileAddsTheSourceAndSaysSo)
{
    FrontRig rig;
    rig.useRoot();
    const HubSearchResult r = result(QStringLiteral("Share\\a.bin"), 100, 5);
    // The first pick makes the entry, with alice as its source, and the chosen folder becomes a
    // recent place.
    rig.store->start(r, source(QStringLiteral("alice")), {}, rig.downloads());
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_EQ(rig.store->recentPlaces(), QStringList{rig.downloads()});

    rig.store->start(r, source(QStringLiteral("bob")), {}, rig.downloads());
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("Источник добавлен к загрузке «{0}».", QStringLiteral("a.bin"))));
    // `source()` makes a new UUID at each call, so bob has to be recognised as the same source by
    // something other than that id.
    rig.store->start(r, source(QStringLiteral("bob")), {}, rig.downloads());
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("«{0}» уже в очереди с этим источником.", QStringLiteral("a.bin"))));
    // The picked source and the extra one are counted together: carol and dave make the 2 in the
    // notice.
    rig.store->start(r, source(QStringLiteral("carol")), {DownloadSource{storefixtures::hub, QStringLiteral("dave"), {}}},
                     rig.downloads());
    EXPECT_EQ(rig.store->notice(),
              L10n::tr(ru("Источников добавлено к загрузке «{0}»: {1}.", QStringLiteral("a.bin"), QStringLiteral("2"))));
    ASSERT_EQ(rig.entries().size(), 1u);
    // alice, bob, carol and dave; bob's second pick added nothing.
    EXPECT_EQ(rig.entries().front().sources.size(), 4u);

    // With duplicates allowed the same file is queued again, at another name.
    rig.queue->setSkipsDuplicates(false);
    const QString other = rig.downloads() + QStringLiteral("/other");
    rig.store->start(r, source(QStringLiteral("erin")), {}, other);
    EXPECT_EQ(rig.entries().size(), 2u);
}

TEST(SingleDownloadStore, ANoticeLastsItsLifetimeAndANewerOneStartsItAgain)
{
    FrontRig rig;
    rig.store->setNoticeLifetime(std::chrono::milliseconds(300));
    rig.store->report(QStringLiteral("first"));
    EXPECT_EQ(rig.store->notice(), QStringLiteral("first"));
    // The condition is never true, so this just runs the event loop for 200 ms. A plain sleep
    // would keep the notice's timer from firing.
    opsfixtures::until([] { return false; }, 200);
    rig.store->report(QStringLiteral("second"));
    opsfixtures::until([] { return false; }, 200);
    // If the second report had not started the 300 ms again, the first timer would have cleared
    // this notice 100 ms ago.
    EXPECT_EQ(rig.store->notice(), QStringLiteral("second")); // 400 ms after the first, 200 after the second
    EXPECT_TRUE(opsfixtures::until([&] { return !rig.store->notice(); }, 2000));
    // Reporting no text while nothing is shown must leave it that way.
    rig.store->report(std::nullopt);
    EXPECT_FALSE(rig.store->notice());
}

TEST(SingleDownloadStore, AFileListFileIsConfirmedAtItsPlaceOrAskedForWithoutARoot)
{
    FrontRig rig;
    const auto l = list(folder(QStringLiteral("Share"), file(QStringLiteral("a.txt"), 10, 1) + file(QStringLiteral("b.txt"), 20, 2)));
    const QString saveTo = rig.downloads() + QStringLiteral("/chosen/b-renamed.txt");

    // There is no root yet, so the save panel is asked. It proposes the name from the list, but
    // the path in the answer decides the target, renamed file included.
    rig.panels->saveAnswers.push_back(saveTo);
    rig.store->start(l, node(l, QStringLiteral("b.txt")), source());
    ASSERT_EQ(rig.panels->saves.size(), 1u);
    EXPECT_EQ(rig.panels->saves.front().proposedName, QStringLiteral("b.txt"));
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_EQ(rig.entries().front().target, saveTo);
    // The recent place is the folder of the chosen file, not the file's path.
    EXPECT_EQ(rig.store->recentPlaces().front(), rig.downloads() + QStringLiteral("/chosen"));

    rig.useRoot();
    // Answer 0 confirms and 1 cancels. With a root set, the place is known and this alert takes
    // the place of the save panel.
    rig.panels->alertAnswers.push_back({0, std::nullopt});
    rig.store->start(l, node(l, QStringLiteral("a.txt")), source());
    ASSERT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.panels->alerts.front().title,
              L10n::tr(ru("Скачать «{0}» в {1}?", QStringLiteral("a.txt"), rig.downloads())));
    EXPECT_EQ(rig.entries().size(), 2u);

    // The root is set by now, so the refusal is about the node, which is a folder, and not about
    // the place.
    const auto byRule = rig.store->enqueueByRule(l, node(l, QStringLiteral("Share")), source());
    ASSERT_FALSE(byRule.ok());
    EXPECT_EQ(byRule.error(), text(K::notAFile));
}

TEST(SingleDownloadStore, AnAutoDownloadHitNeedsARootAndNeverAsks)
{
    FrontRig rig;
    const auto l = list(folder(QStringLiteral("Share"), file(QStringLiteral("hit.txt"), 10, 1)));
    // With no root there is nowhere to put the file. A rule has nobody to ask, so the call returns
    // an error where `start` would open the save panel.
    const auto withoutRoot = rig.store->enqueueByRule(l, node(l, QStringLiteral("hit.txt")), source());
    ASSERT_FALSE(withoutRoot.ok());
    EXPECT_EQ(withoutRoot.error(), text(K::destinationNotDirectory));
    EXPECT_TRUE(rig.panels->saves.empty());

    rig.useRoot(DownloadLayout::Mode::byPerson);
    EXPECT_TRUE(rig.store->enqueueByRule(l, node(l, QStringLiteral("hit.txt")), source()).ok());
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_EQ(rig.entries().front().target, rig.downloads() + QStringLiteral("/alice/hit.txt"));
    // A hit that was queued by a rule leaves no trace of a user's choice: no recent place and no
    // notice.
    EXPECT_TRUE(rig.store->recentPlaces().isEmpty());
    EXPECT_FALSE(rig.store->notice());
}

TEST(SingleDownloadStore, PlacesNameTheFoldersBelowTheRoot)
{
    FrontRig rig;
    rig.useRoot();
    // These entries are never queued. `places` works on the list it is given, and only the targets
    // are filled in.
    std::vector<DownloadQueueEntry> entries;
    const QString root = rig.downloads();
    // The root itself becomes `/`, the repeated `a` is listed once, and `b/c` keeps its whole path
    // below the root. `/elsewhere` is not below the root and drops out. `f` would be the fifth
    // place, and the list ends at four.
    const QStringList folders{root, root + QStringLiteral("/a"), root + QStringLiteral("/a"), root + QStringLiteral("/b/c"),
                              root + QStringLiteral("/d"), QStringLiteral("/elsewhere"), root + QStringLiteral("/f")};
    for (const QString &f : folders) {
        DownloadQueueEntry e;
        e.target = f + QStringLiteral("/x.bin");
        entries.push_back(e);
    }
    EXPECT_EQ(rig.store->places(entries),
              (QStringList{QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("b/c"), QStringLiteral("d")}));
}

TEST(SingleDownloadStore, FolderRequestsAreConfirmedOneAtATime)
{
    FrontRig rig;
    rig.useRoot(DownloadLayout::Mode::asChosen);
    // `One` has a normal and an empty file, `Two` a normal one, and the only file in `Bad` has no
    // TTH, which makes that folder impossible to add.
    const auto l = list(folder(QStringLiteral("One"), file(QStringLiteral("1.bin"), 10, 1) + file(QStringLiteral("e.txt"), 0, 9))
                        + folder(QStringLiteral("Two"), file(QStringLiteral("2.bin"), 10, 2))
                        + folder(QStringLiteral("Bad"), file(QStringLiteral("x"), 10, 3, false)));
    // No alert answer is queued, so the first alert stays open and the second request has to wait
    // behind it.
    rig.store->start(l, node(l, QStringLiteral("One")), source());
    rig.store->start(l, node(l, QStringLiteral("Two")), source());
    // The alert doesn't come up within `start`; the event loop has to run first.
    ASSERT_TRUE(opsfixtures::until([&] { return rig.panels->openAlert != nullptr; }));
    EXPECT_EQ(rig.panels->alerts.size(), 1u);
    EXPECT_EQ(rig.store->waitingFolders(), 1);
    EXPECT_EQ(rig.panels->alerts.back().title,
              L10n::tr(ru("Скачать папку «{0}» в {1}?", QStringLiteral("One"), rig.downloads())));
    ASSERT_TRUE(rig.panels->alerts.back().priority);

    // Paused: held entries and the paused note; then the second request's alert comes up.
    // The second alert comes only once the first folder is in the queue.
    auto answer = std::exchange(rig.panels->openAlert, nullptr);
    answer({0, QueuePriority::paused});
    // Answering must not bring up the next alert in the same call, as the first folder is not in
    // the queue yet.
    EXPECT_EQ(rig.panels->alerts.size(), 1u);
    ASSERT_TRUE(opsfixtures::until([&] { return rig.panels->openAlert != nullptr; }));
    EXPECT_EQ(rig.store->notice(), L10n::tr(ru("Добавлено на паузе: {0}", QStringLiteral("1"))) + QStringLiteral(" · ")
                                       + L10n::tr(ru("Создано пустых файлов: {0}", QStringLiteral("1"))));
    // `One` has two files but gives one entry: the empty file is made on disk at once and never
    // queued.
    ASSERT_EQ(rig.entries().size(), 1u);
    EXPECT_TRUE(rig.entries().front().held);
    EXPECT_TRUE(QFileInfo::exists(rig.downloads() + QStringLiteral("/One/e.txt")));
    EXPECT_EQ(rig.panels->alerts.back().title,
              L10n::tr(ru("Скачать папку «{0}» в {1}?", QStringLiteral("Two"), rig.downloads())));
    // The callback is taken out before it is called, so that `openAlert` is free for an alert that
    // may follow. The cancelled `Two` leaves the queue at one entry.
    std::exchange(rig.panels->openAlert, nullptr)({1, std::nullopt}); // cancel
    EXPECT_TRUE(rig.folderDone());
    EXPECT_EQ(rig.entries().size(), 1u);

    // Three at once, one of them refused: the alert says which will not be added.
    rig.panels->alertAnswers.push_back({0, std::nullopt});
    // `Bad` is refused, so the title counts 2 folders for the 3 nodes passed, and the alert's text
    // names the refused one with its reason.
    rig.store->put(l, {node(l, QStringLiteral("Bad")), node(l, QStringLiteral("Two")), node(l, QStringLiteral("One"))}, source(),
                   DownloadPlace::into(QUrl::fromLocalFile(rig.downloads() + QStringLiteral("/into"))), std::nullopt);
    ASSERT_TRUE(rig.folderDone());
    EXPECT_TRUE(rig.panels->alerts.back().text.contains(L10n::tr(ru("Не добавятся: ")) + QStringLiteral("«Bad»: ")))
        << rig.panels->alerts.back().text.toStdString();
    EXPECT_EQ(rig.panels->alerts.back().title,
              L10n::tr(ru("Скачать папки ({0}) в {1}?", QStringLiteral("2"), rig.downloads() + QStringLiteral("/into"))));
    EXPECT_EQ(rig.entries().size(), 2u); // 1.bin is the same file as before: its source is added instead
    // A file that was not made would be quoted by name in the notice; there must be none.
    EXPECT_FALSE(rig.store->notice() && rig.store->notice()->contains(QStringLiteral("«")));

    // All refused: no alert, the lines become the message.
    const size_t alerts = rig.panels->alerts.size();
    // Adding 100 gives an index far past the end of this small list, so the second node is refused
    // as well and no plan is left to confirm.
    rig.store->put(l, {node(l, QStringLiteral("Bad")), node(l, QStringLiteral("1.bin")) + 100}, source(),
                   DownloadPlace::into(QUrl::fromLocalFile(rig.downloads())), std::nullopt);
    ASSERT_TRUE(rig.folderDone());
    EXPECT_EQ(rig.panels->alerts.size(), alerts);
    ASSERT_TRUE(rig.store->message());
    EXPECT_TRUE(rig.store->message()->startsWith(QStringLiteral("«Bad»: ")));
}

TEST(SingleDownloadStore, WithoutARootAFolderIsAskedForAndRecordedOnlyWhenConfirmed)
{
    FrontRig rig;
    const auto l = list(folder(QStringLiteral("One"), file(QStringLiteral("1.bin"), 10, 1)));
    const QString chosen = rig.downloads() + QStringLiteral("/picked");
    QDir().mkpath(chosen);
    // The folder panel is answered but the alert that follows is cancelled. Choosing a folder
    // alone must not make it a recent place.
    rig.panels->folderAnswers.push_back(chosen);
    rig.panels->alertAnswers.push_back({1, std::nullopt});
    rig.store->start(l, node(l, QStringLiteral("One")), source());
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->folders.size(), 1u);
    EXPECT_EQ(rig.panels->folders.front().title, L10n::tr(ru("Куда сохранить папку «{0}»", QStringLiteral("One"))));
    EXPECT_TRUE(rig.store->recentPlaces().isEmpty());

    // Both answers are used up by the first round, so the second needs its own pair.
    rig.panels->folderAnswers.push_back(chosen);
    rig.panels->alertAnswers.push_back({0, std::nullopt});
    rig.store->start(l, node(l, QStringLiteral("One")), source());
    ASSERT_TRUE(rig.folderDone());
    EXPECT_EQ(rig.store->recentPlaces(), QStringList{chosen});
    ASSERT_EQ(rig.entries().size(), 1u);
    // The folder keeps its own name below the chosen place.
    EXPECT_EQ(rig.entries().front().target, chosen + QStringLiteral("/One/1.bin"));
    EXPECT_FALSE(rig.store->notice()); // "auto" priority: nothing added to tell apart from the list
}

TEST(SingleDownloadStore, ConfirmationTextsForManyPlans)
{
    // Seven plans are more than the text names one by one: it lists five and counts the other 7 -
    // 5 = 2.
    std::vector<FolderDownloadPlan> plans(7);
    for (size_t i = 0; i < plans.size(); ++i) {
        plans[i].rootName = QStringLiteral("F%1").arg(i);
        // One plan goes elsewhere, so there is no single destination and the title leaves the
        // place out.
        plans[i].destination = i == 6 ? QStringLiteral("/b") : QStringLiteral("/a");
    }
    EXPECT_EQ(SingleDownloadStore::confirmationTitle(plans), L10n::tr(ru("Скачать папки ({0})?", QStringLiteral("7"))));
    const QString text = SingleDownloadStore::confirmationText(plans, {});
    EXPECT_TRUE(text.startsWith(L10n::tr(ru("{0} и ещё {1}", QStringLiteral("«F0», «F1», «F2», «F3», «F4»"), QStringLiteral("2")))));
    EXPECT_TRUE(text.endsWith(L10n::tr(ru("Существующие файлы не перезаписываются."))));
    // No note when nothing was added, and none without a chosen priority, even for 5 files.
    EXPECT_FALSE(SingleDownloadStore::addedNote(0, QueuePriority::high));
    EXPECT_FALSE(SingleDownloadStore::addedNote(5, std::nullopt));
}

// A confirmed folder goes into the queue in pieces, whatever its size, with the event loop
// turning between them; the request ends only once every file is in, each row is then written,
// and the list shows them all.
TEST(SingleDownloadStore, FolderAddsGoInPiecesWithTheEventLoopTurningBetween)
{
    FrontRig rig;
    rig.useRoot();
    // Enough files to need several pieces. Each gets its own TTH and its own name, since files
    // with the same TTH would merge into one entry and the counts below would not hold.
    constexpr qsizetype files = 1'200;
    FolderDownloadPlan plan;
    plan.rootName = QStringLiteral("album");
    plan.destination = rig.downloads();
    for (qsizetype i = 0; i < files; ++i)
        plan.files.push_back({i, QStringLiteral("album/d%1/f%2.bin").arg(i / 500).arg(i),
                              QStringLiteral("/album/f%1.bin").arg(i), 10, tth(quint64(i))});

    // A zero timer stands for the rest of the main thread's work: it must get turns while the
    // files go in, and see the queue part-filled.
    bool done = false;
    // Takes the queue's length at every turn of the timer until the request ends. The callbacks
    // refer to these locals, which therefore have to outlive the wait below.
    QList<qsizetype> seen;
    QTimer other;
    other.setInterval(0);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (!done)
            seen.append(qsizetype(rig.queue->queue().count()));
    });
    other.start();
    // `add` skips the confirmation and only says whether the request was taken; the callback tells
    // when it has ended.
    ASSERT_TRUE(rig.store->add({plan}, source(), QueuePriority::normal, [&] { done = true; }));
    EXPECT_EQ(rig.queue->queue().count(), 0); // nothing yet: the jobs are made on a worker first
    ASSERT_TRUE(opsfixtures::until([&] { return done; }, 60'000));
    other.stop();
    // Lengths of 0 and 1,200 don't count, as they would be seen even if all files went in at one
    // go. Only a length in between shows a turn of the loop between two pieces.
    const auto partFilled = std::count_if(seen.begin(), seen.end(), [](qsizetype n) { return n > 0 && n < files; });
    EXPECT_GE(partFilled, 2) << "the event loop did not turn between the pieces";
    // The queue may only grow while the files go in.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(rig.entries().size(), size_t(files));
    EXPECT_EQ(rig.store->notice(),
              L10n::tr(ru("Добавлено: {0}, приоритет «{1}»", QString::number(files), title(QueuePriority::normal))));

    // Every row reaches the database, and the list shows every file.
    ASSERT_TRUE(opsfixtures::until([&] { return rig.queue->pendingRows().isEmpty() && !rig.queue->hasWriter(); }, 30'000));
    EXPECT_EQ(rig.saved().size(), size_t(files));
    opsfixtures::settle(*rig.queue);
    EXPECT_EQ(rig.queue->totalCount(), files);
}

// A folder of the download that is a link by the time it is added: nothing is made through it,
// and the notice names the empty files that were not made, and why, as it names the others.
TEST(SingleDownloadStore, EmptyFilesNotMadeThroughALinkAreNamedInTheNotice)
{
    FrontRig rig;
    rig.useRoot(DownloadLayout::Mode::asChosen);
    const auto l = list(folder(QStringLiteral("One"), file(QStringLiteral("1.bin"), 10, 1)
                                                          + folder(QStringLiteral("sub"), file(QStringLiteral("e.txt"), 0, 9)
                                                                                              + file(QStringLiteral("f.txt"), 0, 8))));
    // Beside the downloads folder and not in it, so anything found there later can only have come
    // through the link.
    const QString elsewhere = rig.downloads() + QStringLiteral("-elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // The parent is made first, as a link can't be created in a folder that isn't there.
    ASSERT_TRUE(QDir().mkpath(rig.downloads() + QStringLiteral("/One")));
    ASSERT_TRUE(QFile::link(elsewhere, rig.downloads() + QStringLiteral("/One/sub")));
    rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
    rig.store->start(l, node(l, QStringLiteral("One")), source());
    ASSERT_TRUE(rig.folderDone());
    ASSERT_EQ(rig.panels->alerts.size(), 1u);
    // The alert still promises both empty files, because the link is only met when the folder is
    // added.
    EXPECT_TRUE(rig.panels->alerts.back().text.contains(L10n::tr(ru("пустых: {0} (создаются сразу)", QStringLiteral("2")))))
        << rig.panels->alerts.back().text.toStdString();
    ASSERT_TRUE(rig.store->notice());
    const QString why = L10n::tr(ru("папку не удалось создать без ссылки на пути"));
    // Each file is named with its own reason, and the pairs are joined by semicolons.
    const QString notMade = L10n::tr(ru("Пустые файлы не созданы: {0}", QStringLiteral("«One/sub/e.txt»: ") + why
                                                                           + QStringLiteral("; «One/sub/f.txt»: ") + why));
    // Only the end is compared: the note about the added file comes first.
    EXPECT_TRUE(rig.store->notice()->endsWith(QStringLiteral(" · ") + notMade)) << rig.store->notice()->toStdString();
    // Nothing else is said of them: they are not counted among the files that could not be added.
    EXPECT_FALSE(rig.store->notice()->contains(L10n::tr(ru("Не удалось добавить: {0}", QStringLiteral("2")))));
    // Hidden and system entries are included, so that a leftover the default listing passes over
    // would show up too.
    EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    // `One` is a real folder and only `sub` is a link, so `1.bin` is queued as usual.
    EXPECT_EQ(rig.entries().size(), 1u);
}

// A folder queued again whose one file was not added: either that file is still in the queue
// with this source, or it was downloaded before and deleted since. The notice says which.
TEST(SingleDownloadStore, AFolderQueuedAgainSaysWhyItsFileWasNotAdded)
{
    struct Case {
        const char *name;
        bool downloadedBefore; // else queued already, from the same person
        qsizetype queued;      // entries after the second add
        QString said;
    };
    const Case cases[] = {
        {"downloaded and deleted since", true, 0, L10n::tr(ru("Скачаны раньше: {0}", QStringLiteral("1")))},
        {"still in the queue", false, 1, L10n::tr(ru("Уже в очереди: {0}", QStringLiteral("1")))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, as the history or the queue of one would change what the other
        // says.
        FrontRig rig;
        rig.useRoot(DownloadLayout::Mode::asChosen);
        auto index = CompletedDownloadIndex::open(rig.dir.filePath(QStringLiteral("history")));
        ASSERT_TRUE(index.ok());
        // Attached before anything is queued, so that the add below can look the file up in it.
        rig.queue->attachHistory(*index);
        const auto l = list(folder(QStringLiteral("One"), file(QStringLiteral("1.bin"), 10, 1)));
        // Every run opens one alert and uses up one answer, so the answer is queued here and not
        // once for both runs.
        const auto queueFolder = [&] {
            rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
            rig.store->start(l, node(l, QStringLiteral("One")), source());
            return rig.folderDone();
        };
        // The recorded TTH and size are those of `1.bin` in the list, or the history would not
        // recognise the file. In the other case the folder is queued once first, with the same
        // nick, so the second run finds both file and source there.
        if (c.downloadedBefore)
            ASSERT_TRUE((*index)->record(tth(1), 10).ok()); // as a finished download records it
        else
            ASSERT_TRUE(queueFolder());
        ASSERT_TRUE(queueFolder());
        // The whole notice is compared, so nothing else may be said beside the reason.
        EXPECT_EQ(rig.store->notice(), c.said);
        // The downloaded file is not queued again, which leaves 0 entries; the queued one keeps
        // its single entry.
        EXPECT_EQ(qsizetype(rig.entries().size()), c.queued);
    }
}
