// One file downloaded by the real runner with its production wiring (pooled NMDC sessions,
// range writers, block checks and the whole-file check through the sandboxed tree helper) from
// local uploaders over loopback, each on its own thread serving the same file from disk, with
// one source and with four. Prints MiB/s up to the verification, the main thread's CPU per MiB
// (the runner, the sessions and the writes all run there) and the pause at the end while the
// whole file is verified. KX_BENCH_NO_TREES=1 leaves the block checks out (the whole-file check
// stays), to show what they cost; TMPDIR chooses the volume the files are written to.
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "BrindleApp/peers/PeerFileListProtocol.h"
#include "BrindleApp/peers/PeerSessionPool.h"

#include "BrindleApp/downloads/runner/FileUploader.h"
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "DownloadBenchSupport.h"
#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>


#include <cstdio>

namespace {


void run(int sources, const QString &file, qint64 size, const HashTree &tree, const QString &work)
{
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<kxtest::FileUploader *> uploaders;
    QHash<QString, quint16> ports;
    const QByteArray leaves = tree.data();
    for (int i = 0; i < sources; ++i) {
        const QString nick = QStringLiteral("up%1").arg(i + 1);
        auto thread = std::make_unique<QThread>();
        thread->start();
        auto *uploader = new kxtest::FileUploader(nick, file, leaves);
        uploader->moveToThread(thread.get());
        quint16 port = 0;
        QMetaObject::invokeMethod(uploader, [&] { port = uploader->listen(); }, Qt::BlockingQueuedConnection);
        ports.insert(nick, port);
        uploaders.push_back(uploader);
        threads.push_back(std::move(thread));
    }
    PeerSessionPool pool;
    QList<std::pair<QString, quint16>> named;
    for (int i = 0; i < sources; ++i)
        named.append({QStringLiteral("up%1").arg(i + 1), ports.value(QStringLiteral("up%1").arg(i + 1))});
    const QString trees = qEnvironmentVariableIsSet("KX_BENCH_NO_TREES") ? QString() : work + QStringLiteral("/trees");
    auto deps = kxtest::localDependencies(pool, named, trees);

    const QString folder = work + QStringLiteral("/got%1").arg(sources);
    const SingleDownloadJob job = kxtest::localJob(size, tree.root, folder);
    const kxbench::TimedDownload run = kxbench::timedDownload(job, deps);
    const SingleDownloadJob &end = run.end;
    const double seconds = run.seconds;
    const double cpu = run.mainCpu;
    const double mib = double(size) / (1 << 20);
    const double transfer = run.toVerification;
    std::printf("%d source%s: %s; %.0f MiB in %.2f s to the verification: %.1f MiB/s; main thread %.3f ms CPU/MiB; "
                "end pause (whole-file check and rename) %.2f s; total %.2f s\n",
                sources, sources == 1 ? "" : "s", qPrintable(end.state.name()), mib, transfer,
                transfer > 0 ? mib / transfer : 0.0, cpu * 1000 / mib, seconds - transfer, seconds);
    std::fflush(stdout);
    QCoro::waitFor(pool.closeAll());
    QFile::remove(folder + QStringLiteral("/f.bin"));
    for (std::size_t i = 0; i < uploaders.size(); ++i) {
        kxtest::FileUploader *u = uploaders[i];
        QMetaObject::invokeMethod(u, [u] { delete u; }, Qt::BlockingQueuedConnection);
        threads[i]->quit();
        threads[i]->wait();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<qint64> mib = kxbench::sizeArgument(argc, argv, "bench_downloadrunner");
    if (!mib)
        return 2;
    const qint64 size = *mib << 20;
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kxbench-runner-XXXXXX"));
    const QString file = work.path() + QStringLiteral("/source.bin");
    const std::optional<HashTree> made = kxbench::randomFileWithTree(file, size, 42);
    if (!made)
        return 1;
    const HashTree &tree = *made;
    HashTreeChecker checker;
    std::printf("%lld MiB file, %lld leaves of %lld KiB\n", static_cast<long long>(size >> 20),
                static_cast<long long>(tree.leaves.size()), static_cast<long long>(tree.blockSize >> 10));
    // What a block check costs beyond its hashing: the first starts the file's sandboxed check
    // run, the others are single-block requests to it.
    QElapsedTimer startup;
    startup.start();
    (void)syncwait::wait(checker.check(file, tree, HashTree::Range{0, 1}));
    const double first = double(startup.nsecsElapsed()) / 1e6;
    constexpr int kRuns = 200;
    startup.restart();
    for (int i = 1; i <= kRuns; ++i)
        (void)syncwait::wait(checker.check(file, tree, HashTree::Range{i, i + 1}));
    std::printf("one-block check through the sandboxed helper: %.1f ms the first (starting its run), %.3f ms each then\n",
                first, double(startup.nsecsElapsed()) / 1e6 / kRuns);
    checker.endChecks(file);
    run(1, file, size, tree, work.path());
    run(4, file, size, tree, work.path());
    return 0;
}
