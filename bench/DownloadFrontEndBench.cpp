// A folder of 200,000 files picked in a received file list, from the pick to every file queued,
// run once by hand:
//   DownloadFrontEndBench <empty folder> [files]
// Reports the time to the finished plan, the total time to the last entry queued, and the worst
// main-thread stall (the longest gap between ticks of a 1 ms timer). Target: under 50 ms.
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "QueueCore/DCFileListReader.h"
#include "tests/BrindleApp/queue/QueueFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

// A session pool with no sessions behind it: it keeps the slot number it is given, drops the
// same-person rule and has nothing to close, so the queue store runs here without a network.
struct Pool : QueueStoreSessionPool {
    int slotCount = 8;
    int maximum() const override { return slotCount; }
    void setMaximum(int n) override { slotCount = n; }
    void setSamePerson(std::function<bool(const DownloadSource &, const DownloadSource &)>) override {}
    QCoro::Task<> closeAll() override { co_return; }
};

// Says yes with no priority as soon as it is asked, and notes when.
struct Yes : DownloadPanels {
    // Borrowed from main, which sets it before the store can raise an alert; alert() reads it
    // without a null check.
    QElapsedTimer *clock = nullptr;
    // Stays -1 when no alert was raised; a later alert overwrites the time of an earlier one.
    qint64 askedAt = -1;
    void saveFile(const DownloadSavePanel &, DownloadWindow, std::function<void(std::optional<QString>)> done) override
    {
        done(std::nullopt);
    }
    void chooseFolder(const DownloadFolderPanel &, DownloadWindow, std::function<void(std::optional<QString>)> done) override
    {
        done(std::nullopt);
    }
    void alert(const DownloadAlert &, DownloadWindow, std::function<void(DownloadAlertAnswer)> done) override
    {
        // The time is taken before answering, so work that done() runs inside this call is not
        // counted as planning.
        askedAt = clock->elapsed();
        done({0, std::nullopt});
    }
};

// Builds the list as XML text, 1000 files to a folder: 200,000 files give part0 to part199 inside
// Big. It needs at least one file, because the end closes a part folder as well as Big.
QByteArray listing(qsizetype files)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                     "<FileListing Version=\"1\" Base=\"/\"><Directory Name=\"Big\">";
    for (qsizetype i = 0; i < files; ++i) {
        // At 0 there is no folder to close yet; at 1000 part0 is closed before part1 opens.
        if (i % 1000 == 0)
            xml += (i ? "</Directory>" : "") + QByteArray("<Directory Name=\"part") + QByteArray::number(i / 1000) + "\">";
        // Name, size and root all follow from i: file2500.bin lies in part2, has 3500 bytes and
        // takes its root from 2501.
        xml += "<File Name=\"file" + QByteArray::number(i) + ".bin\" Size=\"" + QByteArray::number(1000 + i) + "\" TTH=\""
            + queuefixtures::root(quint64(i) + 1).toLatin1() + "\"/>";
    }
    xml += "</Directory></Directory></FileListing>";
    return xml;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: DownloadFrontEndBench <empty folder> [files]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const qsizetype files = argc > 2 ? QByteArray(argv[2]).toLongLong() : 200'000;
    QDir().mkpath(folder + QStringLiteral("/Downloads"));

    // The list is generated and decoded before the clock starts, so parsing is not part of the
    // figures.
    auto decoded = DCFileListReader::decode(listing(files), DCFileListLimits::standard());
    if (!decoded) {
        std::fprintf(stderr, "the list did not decode\n");
        return 1;
    }
    const DCFileList list = std::move(decoded).value();

    // The queue and the store both get a pointer to this, so it is declared before them and
    // outlives them.
    UserDefaults defaults(folder + QStringLiteral("/settings"));
    DownloadQueueStore::Options o;
    o.journal = DownloadQueueJournal(folder + QStringLiteral("/SingleDownload"));
    o.pool = std::make_shared<Pool>();
    o.defaults = &defaults;
    DownloadQueueStore queue(std::move(o));
    // The restore needs this thread's event loop to finish. Entries restored from an earlier run
    // would count towards the total awaited below, hence the empty folder.
    while (queue.restoring())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    queue.setDownloadRoot(folder + QStringLiteral("/Downloads"));
    queue.setFolderMode(DownloadLayout::Mode::asChosen);

    QElapsedTimer clock;
    auto panels = std::make_shared<Yes>();
    panels->clock = &clock;
    SingleDownloadStore store(&queue, [](const RemoteFileListSource &) { return std::nullopt; }, &defaults, panels);

    qint64 worst = 0;
    qint64 worstAt = 0;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    // Ticks come through the main thread's event loop, so work that holds the thread for 60 ms
    // shows up as a gap of about 60 ms between two ticks.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // The threshold lies below the 50 ms target so that near misses are listed too. As now was
        // read earlier, the time spent printing falls into the next gap.
        if (now - last > 40'000'000)
            std::fprintf(stderr, "stall %.1f ms ending at %lld ms (queued %lld)\n", double(now - last) / 1e6,
                         static_cast<long long>(now / 1'000'000), static_cast<long long>(queue.queue().count()));
        if (now - last > worst) {
            worst = now - last;
            worstAt = now;
        }
        last = now;
    });

    qint64 root = -1;
    for (qint64 i = 0; i < list.nodeCount() && root < 0; ++i)
        if (list.name(i) == QStringLiteral("Big"))
            root = i;
    // Started before the timer because the handler reads it. With last at 0, time spent inside
    // store.start() itself counts as the first gap.
    clock.start();
    tick.start();
    store.start(list, root, RemoteFileListSource{QUuid::createUuid(), QStringLiteral("adc://127.0.0.1:1511"),
                                                 QStringLiteral("alice")});
    // Both conditions have to clear: the store is done with its folders and the queue holds as
    // many entries as the list has files.
    while (store.isBusyWithFolders() || queue.queue().count() < files)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const qint64 total = clock.elapsed();
    tick.stop();

    std::printf("files %lld\nplan ready after %lld ms\nall queued after %lld ms\nworst main-thread stall %.1f ms (ending at %lld ms)\n",
                static_cast<long long>(queue.queue().count()), static_cast<long long>(panels->askedAt),
                static_cast<long long>(total), double(worst) / 1e6,
                static_cast<long long>(worstAt / 1'000'000));
    std::printf("notice: %s\n", qPrintable(store.notice().value_or(QStringLiteral("-"))));
    // The figures are already printed, so this wait for the remaining writes does not affect them;
    // it lets the queue settle before it is destroyed.
    while (queue.hasWriter() || !queue.pendingRows().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
