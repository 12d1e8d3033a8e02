// Timed tool: one rebuild of the transfers table over a busy client (by default 64 running
// downloads with four connections each, 100 resting people, 32 running uploads and 200 finished
// upload records), then the visible rows sorted and the footer, as every refresh does. The
// table rebuilds at most twice a second, so one pass should stay far below 500 ms.
//   TransfersBench [downloads]
#include "BrindleApp/transfers/TransfersSection.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

// Builds fixed lists of downloads, resting people and uploads in memory, then runs the same
// rebuild 50 times over them and prints the average time of a pass. Each pass goes from the lists
// to rows, from rows to the visible ones, and from those to the footer, so each step works on the
// output of the one before. The lists are not changed between passes, and building them is outside
// the timed part.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that atoi reads as 0, and negative numbers, are raised to 1, so there is at least one
    // download.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    std::vector<DownloadQueueStore::LiveDownload> downloads;
    for (int i = 0; i < count; ++i) {
        DownloadQueueStore::LiveDownload d;
        d.id = QUuid::createUuid();
        d.name = QStringLiteral("Some.Show.S01E%1.1080p.mkv").arg(i);
        d.folder = QStringLiteral("/home/user/Downloads/Shows");
        d.size = 4'000'000'000;
        d.received = 1'000'000'000 + i;
        d.status = QStringLiteral("Скачивается");
        for (int c = 0; c < 4; ++c) {
            SingleDownloadRunner::Connection conn;
            conn.phase = SingleDownloadRunner::Connection::Phase::transferring;
            // The four speeds are 100,000 to 400,000, which adds up to 1,000,000 for a download.
            conn.bytesPerSecond = 100'000.0 * (c + 1);
            // Numbering by i * 4 + c gives each connection a different peer name: download 1,
            // connection 2 is peer6.
            conn.source = DownloadSource{QStringLiteral("adcs://hub%1.example.org:1511").arg(c), QStringLiteral("peer%1").arg(i * 4 + c),
                                         QStringLiteral("Shows/x.mkv")};
            // Four adjoining ranges cover the whole size, the last from 3,000,000,000 to
            // 4,000,000,000; the LL suffix keeps the product from overflowing a 32-bit int.
            conn.segment = ByteRanges::Range{c * 1'000'000'000LL, (c + 1) * 1'000'000'000LL};
            conn.delivered = 250'000'000;
            d.connections.push_back(conn);
        }
        downloads.push_back(std::move(d));
    }
    std::vector<DownloadQueueScheduler::RestingPerson> resting;
    for (int i = 0; i < 100; ++i)
        resting.push_back({DownloadPerson{QStringLiteral("adcs://hub0.example.org:1511"), QStringLiteral("rest%1").arg(i)},
                           QStringLiteral("В очереди у источника: #%1").arg(i + 1), QDateTime::currentDateTime(), 3});
    QList<UploadRecord> uploads;
    for (int i = 0; i < 232; ++i) {
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.peer = QStringLiteral("leech%1").arg(i);
        r.hub = QStringLiteral("Hub");
        r.path = QStringLiteral("/srv/share/Music/Album %1/01.flac").arg(i);
        r.length = 30'000'000;
        r.sent = 10'000'000;
        r.speed = 200'000;
        // Records 0 to 31 are running, and the other 200 are done.
        r.state = i < 32 ? UploadRecord::State::running : UploadRecord::State::done;
        uploads.append(r);
    }
    const auto title = [](const QString &address) { return address.section(QLatin1Char('/'), 2, 2); };
    const auto slotCount = [](const DownloadPerson &) { return std::optional<qint64>(5); };

    constexpr int rounds = 50;
    QElapsedTimer clock;
    clock.start();
    size_t shown = 0;
    long long counted = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto rows = TransferRow::rows(downloads, uploads, resting, title, QString(), slotCount);
        const auto visible = TransfersSection::visible(rows, QStringLiteral("peer"), TransferDirectionFilter::all,
                                                       &TransferRow::defaultLess);
        const auto footer = TransfersSection::footer(visible);
        // The totals are printed after the loop, so the results of the passes are used.
        shown += visible.size();
        counted += footer.files;
    }
    // Nanoseconds to milliseconds, then per pass: 250,000,000 ns over 50 rounds is 5 ms. The clock
    // is read before printing, which stays out of the figure.
    const double perPass = double(clock.nsecsElapsed()) / 1e6 / rounds;
    std::printf("downloads %d (x4 connections), resting 100, uploads 32: %.3f ms per rebuild (%zu rows shown, %lld files)\n",
                count, perPass, shown / rounds, counted / rounds);
    return 0;
}
