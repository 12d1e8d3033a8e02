// Timed tool: opens a generated list in the file-list store and filters its largest folder.
//
//   bench_savedfilelist [--files N]
//
// The list has ten folders of N/10 files each. Reported: time from open() to the first rows,
// peak RSS of the process, and the time of each row computation while "track 4 7" is typed
// into the filter of one folder (the first keystroke is reported apart).
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {
void waitIdle(SavedFileListStore &store)
{
    while (store.isLoading() || store.isFiltering())
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1)));
}

long peakRSSMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 files = 1'000'000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoll(argv[i + 1]);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.xml.bz2"));
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        out.write("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
                  "<FileListing Version=\"1\" Base=\"/\" Generator=\"bench\">\n");
        const qint64 perFolder = files / 10;
        for (int f = 0; f < 10; ++f) {
            out.write("<Directory Name=\"Folder " + QByteArray::number(f) + "\">\n");
            for (qint64 i = 0; i < perFolder; ++i)
                out.write("<File Name=\"Artist " + QByteArray::number(i % 977) + " - track " + QByteArray::number(i) +
                          ".mp3\" Size=\"" + QByteArray::number(1000 + i) +
                          "\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/>\n");
            out.write("</Directory>\n");
        }
        out.write("</FileListing>\n");
    }
    std::printf("list: %lld files, %.1f MiB of XML\n", static_cast<long long>(files),
                double(QFile(path).size()) / 1048576.0);

    SavedFileListStore store;
    QElapsedTimer clock;
    clock.start();
    store.open(path, std::nullopt);
    waitIdle(store);
    if (!store.document()) {
        std::printf("open failed: %s\n", qPrintable(store.error().value_or(QString())));
        return 1;
    }
    std::printf("open to first rows: %lld ms, peak RSS %ld MiB\n", static_cast<long long>(clock.elapsed()),
                peakRSSMiB());

    store.navigate(store.visibleIDs().first(), QSet<qint64>(), true);
    waitIdle(store);
    const QString typed = QStringLiteral("track 4 7");
    qint64 worst = 0;
    for (qsizetype n = 1; n <= typed.size(); ++n) {
        clock.restart();
        store.setQuery(typed.left(n));
        waitIdle(store);
        // The filter waits for a pause in typing first; that pause is not work.
        const qint64 work = clock.elapsed() - SavedFileListStore::filterPause.count();
        if (n == 1)
            std::printf("first keystroke: %lld ms (%lld rows)\n", static_cast<long long>(work),
                        static_cast<long long>(store.visibleIDs().size()));
        else
            worst = std::max(worst, work);
    }
    std::printf("later keystrokes: at most %lld ms (%lld rows at the end); target under 100 ms\n",
                static_cast<long long>(worst), static_cast<long long>(store.visibleIDs().size()));
    // 3 when it worked and missed its target.
    return worst < 100 ? 0 : 3;
}
