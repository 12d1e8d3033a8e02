// Folders of small files from ncdc on a real uhub (127.0.0.1), queued through the front end and
// downloaded by the scheduler through the production runner wiring, while every thread the
// process starts is counted: after a first folder has warmed the wiring up, a folder of ten times
// as many files starts no more threads than a small one. Each file must equal the shared one.
#include "BrindleApp/downloadfrontend/interop/NcdcFolderSource.h"
#include "support/FileDigests.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace {
std::atomic<long> g_threadsStarted{0};
}

// Every thread of this program, whichever library starts it, comes through here.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*routine)(void *),
                              void *argument)
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int started = real(thread, attributes, routine, argument);
    if (started == 0)
        g_threadsStarted.fetch_add(1, std::memory_order_relaxed);
    return started;
}

using namespace frontend;
using interop::waitFor;

namespace {

struct SharedFolder {
    const char *name;
    int files;
};
// The first warms the wiring up (its long-lived threads, the peer's session); the other two
// differ tenfold in files.
constexpr SharedFolder kFolders[] = {{"Warm", 3}, {"Few", 4}, {"Many", 40}};

QString partName(int i) { return QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0')); }

// Distinct bytes per file, all small enough to need no tree.
QByteArray partBytes(const QString &folder, int i)
{
    QByteArray data(2048 + i * 211, Qt::Uninitialized);
    QRandomGenerator gen{quint32(qHash(folder) + quint32(i))};
    for (char &c : data)
        c = char(gen.bounded(256));
    return data;
}

} // namespace

TEST(FolderThreadsNcdc, AFolderOfManySmallFilesStartsNoMoreThreadsThanAFewFiles)
{
    if (const auto why = hubtest::cannotRunRealHub({"ncdc", "tmux"}))
        GTEST_SKIP() << why->toStdString();
    const QString home = kxtest::testHome() + QStringLiteral("/threads-") + QUuid::createUuid().toString(QUuid::Id128);
    QStringList names;
    for (const SharedFolder &folder : kFolders)
        for (int i = 0; i < folder.files; ++i) {
            names << partName(i);
            write(home + QStringLiteral("/share/%1/").arg(QLatin1String(folder.name)) + partName(i),
                  partBytes(QLatin1String(folder.name), i));
        }
    names.removeDuplicates();
    NcdcFolderSource source;
    ASSERT_NO_FATAL_FAILURE(source.start(home, names, QStringLiteral("kxthreads"), {QStringLiteral("/set slots 10")}));
    const DCFileList &list = *source.list;
    const RemoteFileListSource peer = *source.peer;
    interop::NcdcPeer &ncdc = source.ncdc;

    FrontRig rig([&](DownloadQueueStore::Options &o) { source.wire(o); });
    rig.useRoot(DownloadLayout::Mode::byPerson);
    auto scheduler = std::make_unique<DownloadQueueScheduler>(rig.queue.get(), source.schedulerOptions(rig.queue->trees()));
    int failed = 0;
    QObject counting;
    QObject::connect(scheduler.get(), &DownloadQueueScheduler::downloadEnded, &counting,
                     [&failed](QUuid, const SingleDownloadJob &final) {
                         if (final.state.kind() != SingleDownloadState::Kind::completed)
                             ++failed;
                     });

    std::vector<long> started;
    for (const SharedFolder &folder : kFolders) {
        const QString folderName = QLatin1String(folder.name);
        const qint64 folderNode = node(list, folderName);
        ASSERT_GE(folderNode, 0) << folder.name;
        const long before = g_threadsStarted.load();
        rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
        rig.store->start(list, folderNode, peer);
        ASSERT_TRUE(rig.folderDone()) << folder.name;
        ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 120000))
            << folder.name << ": " << rig.entries().size() << " left, " << failed << " failed\n"
            << ncdc.screen().toStdString();
        started.push_back(g_threadsStarted.load() - before);
        const QString place = rig.downloads() + QStringLiteral("/kxpeer/") + folderName;
        for (int i = 0; i < folder.files; ++i)
            EXPECT_EQ(kxtest::sha256(place + QLatin1Char('/') + partName(i)),
                      kxtest::sha256(home + QStringLiteral("/share/") + folderName + QLatin1Char('/') + partName(i)))
                << folder.name << ' ' << i;
    }
    EXPECT_EQ(failed, 0);
    // Ten times the files, not ten times the threads: what a folder starts is the folder's own
    // (its whole-file checker's feeding thread), the odd pool thread at most beside it.
    EXPECT_LE(started[2], started[1] + 2) << "threads started: " << started[0] << " warming up, " << started[1]
                                          << " for " << kFolders[1].files << " files, " << started[2] << " for "
                                          << kFolders[2].files << " files";
    std::cerr << "threads started: " << started[0] << " warming up, " << started[1] << " for " << kFolders[1].files
              << " files, " << started[2] << " for " << kFolders[2].files << " files\n";

    scheduler.reset();
    source.stop();
}
