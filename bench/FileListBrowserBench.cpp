// Timed tool: a generated list in the file-list pane, offscreen.
//
//   FileListBrowserBench [--files N]
//
// The list has ten folders of N/10 files each. Reported: the pane's update when the list is
// published (the table's one walk over all nodes for media facts, the model reset, the footer),
// entering one folder of N/10 rows, selecting all its rows, and one redraw of the window.
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/filelists/SavedFileListTexts.h"
#include "QueueCore/DCFileListReader.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {
void waitIdle(SavedFileListStore &store)
{
    while (store.isLoading() || store.isFiltering())
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(1)));
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 files = 1'000'000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoll(argv[i + 1]);

    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<FileListing Version=\"1\" Base=\"/\">\n";
    const qint64 perFolder = files / 10;
    for (int f = 0; f < 10; ++f) {
        xml += "<Directory Name=\"Folder " + QByteArray::number(f) + "\">\n";
        for (qint64 i = 0; i < perFolder; ++i)
            xml += "<File Name=\"Artist " + QByteArray::number(i % 977) + " - track " + QByteArray::number(i) + ".mp3\" Size=\"" +
                   QByteArray::number(1000 + i) + "\" TTH=\"LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ\"/>\n";
        xml += "</Directory>\n";
    }
    xml += "</FileListing>\n";
    auto decoded = DCFileListReader::decode(xml, DCFileListLimits::standard());
    if (!decoded.ok())
        return 1;
    xml.clear();

    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    SavedFileListStore store;
    SavedFileListPane pane(store, defaults, {}, {}, false);
    pane.resize(1000, 700);
    pane.show();

    QElapsedTimer t;
    t.start();
    store.open(std::move(decoded).value(), QStringLiteral("bench"), std::nullopt);
    waitIdle(store);
    const qint64 published = t.elapsed();

    t.restart();
    store.navigate(1, std::nullopt, true);
    waitIdle(store);
    const qint64 entered = t.elapsed();

    t.restart();
    pane.table().selectAll();
    const qint64 selected = t.elapsed();

    t.restart();
    const QString status = SavedFileListTexts::status(store);
    pane.grab();
    const qint64 drawn = t.elapsed();

    std::printf("files %lld: list shown %lld ms, folder of %lld rows entered %lld ms, all selected %lld ms, status+redraw %lld ms\n",
                static_cast<long long>(files), static_cast<long long>(published), static_cast<long long>(store.visibleIDs().size()),
                static_cast<long long>(entered), static_cast<long long>(selected), static_cast<long long>(drawn));
    std::printf("%s\n", qPrintable(status));
    return 0;
}
