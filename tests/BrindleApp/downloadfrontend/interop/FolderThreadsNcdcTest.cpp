// Folders of small files from ncdc on a real uhub (127.0.0.1), queued through the front end and
// downloaded by the scheduler through the production runner wiring, while every thread the
// process starts is counted: after a first folder has warmed the wiring up, a folder of ten times
// as many files starts no more threads than a small one; of files with trees (over 64 KiB), a
// folder of five times as many files starts no more tree helpers than a small one (the folder's
// warm helper proves each tree, checks its blocks and the whole file). Each file must equal the
// shared one.
#include "BrindleApp/downloadfrontend/interop/NcdcFolderSource.h"
#include "support/FileDigests.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <dlfcn.h>
#include <pthread.h>

namespace {
std::atomic<long> g_threadsStarted{0};
std::atomic<long> g_treeHelpersStarted{0};

using Exec = int (*)(const char *, char *const[], char *const[]);
// Looked up before any helper starts: a launch's child runs in our memory until its exec and
// may take no lock there.
const Exec g_realExec = reinterpret_cast<Exec>(dlsym(RTLD_NEXT, "execve"));

bool namesTreeHelper(const char *argument)
{
    const std::size_t length = std::strlen(argument);
    constexpr std::string_view name = "/Treewarden";
    return length >= name.size() && std::string_view(argument + length - name.size()) == name;
}
}

// Every program the process starts comes through here, in the child about to become it; the
// count lives in memory the child shares with us until then. A tree helper is named on the
// sandbox's command line.
extern "C" int execve(const char *path, char *const argv[], char *const envp[])
{
    for (char *const *a = argv; a && *a; ++a)
        if (namesTreeHelper(*a)) {
            g_treeHelpersStarted.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    return g_realExec(path, argv, envp);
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
    int bytes; // of its first file; each next one 211 bytes more
};
// The first warms the wiring up (its long-lived threads, the peer's session); the next two
// differ tenfold in small files, the last two fivefold in files with trees.
constexpr SharedFolder kFolders[] = {{"Warm", 3, 2048},        {"Few", 4, 2048},         {"Many", 40, 2048},
                                     {"FewTrees", 4, 300 << 10}, {"ManyTrees", 20, 300 << 10}};

QString partName(int i) { return QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0')); }

// Distinct bytes per file.
QByteArray partBytes(const SharedFolder &folder, int i)
{
    QByteArray data(folder.bytes + i * 211, Qt::Uninitialized);
    QRandomGenerator gen{quint32(qHash(QLatin1String(folder.name)) + quint32(i))};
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
                  partBytes(folder, i));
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

    std::vector<long> started, helpers;
    for (const SharedFolder &folder : kFolders) {
        const QString folderName = QLatin1String(folder.name);
        const qint64 folderNode = node(list, folderName);
        ASSERT_GE(folderNode, 0) << folder.name;
        const long before = g_threadsStarted.load();
        const long helpersBefore = g_treeHelpersStarted.load();
        rig.panels->alertAnswers.push_back({0, QueuePriority::normal});
        rig.store->start(list, folderNode, peer);
        ASSERT_TRUE(rig.folderDone()) << folder.name;
        ASSERT_TRUE(waitFor([&] { return rig.entries().empty() && rig.queue->running().isEmpty(); }, 120000))
            << folder.name << ": " << rig.entries().size() << " left, " << failed << " failed\n"
            << ncdc.screen().toStdString();
        started.push_back(g_threadsStarted.load() - before);
        helpers.push_back(g_treeHelpersStarted.load() - helpersBefore);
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
    // Five times the files with trees, not five times the tree helpers: each folder's own warm
    // helper, started again at most once (a folder's checks may pause longer than its idle time).
    EXPECT_GT(helpers[3], 0) << "the files were checked by no tree helper";
    EXPECT_LE(started[4], started[3] + 2) << "threads started: " << started[3] << " for " << kFolders[3].files
                                          << " files with trees, " << started[4] << " for " << kFolders[4].files;
    EXPECT_LE(helpers[4], helpers[3] + 1) << "tree helpers started: " << helpers[3] << " for " << kFolders[3].files
                                          << " files with trees, " << helpers[4] << " for " << kFolders[4].files;
    std::cerr << "tree helpers started: " << helpers[0] << " warming up, " << helpers[1] << " for " << kFolders[1].files
              << " small files, " << helpers[2] << " for " << kFolders[2].files << ", " << helpers[3] << " for "
              << kFolders[3].files << " files with trees, " << helpers[4] << " for " << kFolders[4].files
              << "; threads " << started[3] << " and " << started[4] << "\n";

    scheduler.reset();
    source.stop();
}
