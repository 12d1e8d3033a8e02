// Many hub stores polling scripted sessions on one main thread: how much of that thread the
// polling takes and how punctual the polls are. A timed tool; see hubstores.cmake for targets.
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/hubs/FakeHubSession.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread; called from timers on the main thread, so it measures the thread
// that runs all the stores.
double threadSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One per store. lastEnd is when the latest status command finished, empty before the first;
// lateMs holds how far each later poll started beyond 1000 ms after that.
struct PollTimes {
    std::optional<Clock::time_point> lastEnd;
    std::vector<double> lateMs;
};

QCoro::Task<> quit()
{
    // The wait needs a running event loop, so the application is told to quit only after the
    // stores have finished their preparation.
    co_await HubBrowserStore::prepareAllForTermination();
    QCoreApplication::quit();
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 300;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        // Values are clamped: at least one store and at least three seconds of measuring.
        if (QByteArray(argv[i]) == "--stores")
            count = std::max(1, atoi(argv[i + 1]));
        else if (QByteArray(argv[i]) == "--seconds")
            seconds = std::max(3, atoi(argv[i + 1]));
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.path());
    FavoriteHubStore favorites(defaults);
    HubPinStore pins(defaults);
    // Each store records its hub in the recent addresses on its first connected snapshot, a
    // synced write of the defaults file; unreadable stored data keeps those writes out of the
    // figures (a store never overwrites what it could not read).
    defaults.setValue(HubRecentAddressesRepository::key(), QByteArrayLiteral("not a document"));
    // Sized once and never grown, because the session callbacks keep pointers to its elements and
    // a reallocation would leave them dangling.
    std::vector<PollTimes> times(std::size_t(count), PollTimes{});
    std::vector<std::unique_ptr<HubBrowserStore>> stores;
    for (int i = 0; i < count; ++i) {
        PollTimes *mine = &times[std::size_t(i)];
        stores.push_back(std::make_unique<HubBrowserStore>(defaults, &favorites, &pins, [mine] {
            auto f = std::make_shared<FakeHubSession>();
            f->state.phase = HubSnapshot::Phase::connected;
            f->state.hubName = QStringLiteral("Bench hub");
            // The upper bound is exclusive, so each command takes 1 to 5 ms.
            f->delayOf = [](const QString &) { return std::chrono::milliseconds(QRandomGenerator::global()->bounded(1, 6)); };
            f->onBegin = [mine](const QString &name) {
                if (name != QStringLiteral("status"))
                    return;
                // If the last status ended at 5.000 s and this one begins at 6.003 s, the gap is
                // 1003 ms and 3 ms is recorded. The first poll has no predecessor and records
                // nothing.
                const auto now = Clock::now();
                if (mine->lastEnd)
                    mine->lateMs.push_back(std::chrono::duration<double, std::milli>(now - *mine->lastEnd).count() - 1000.0);
            };
            f->onCommand = [mine](const QString &name) {
                if (name == QStringLiteral("status"))
                    mine->lastEnd = Clock::now();
            };
            return std::shared_ptr<HubSessionPort>(f);
        }));
        // Each store gets its own address through the port: store 0 uses 1000, store 299 uses
        // 1299.
        const auto connected = stores.back()->connect(QStringLiteral("adc://127.0.0.1:%1").arg(1000 + i),
                                                      QStringLiteral("bench"), QString(), HubTextEncoding::utf8, false,
                                                      true, HubCounts{1, 0, 0}, 0);
        if (!connected.ok()) {
            std::fprintf(stderr, "connect failed: %s\n", qPrintable(connected.error().errorDescription()));
            return 1;
        }
    }
    // Let the connects and the first polls settle, then measure.
    double cpuStart = 0;
    Clock::time_point wallStart;
    // Only the samples are cleared. lastEnd stays, so the first poll inside the window is still
    // measured against the one before it.
    QTimer::singleShot(2000, [&] {
        for (auto &t : times)
            t.lateMs.clear();
        cpuStart = threadSeconds();
        wallStart = Clock::now();
    });
    // Both timers are armed together, so the window is about `seconds` long: with 10, it opens at
    // 2000 ms and closes at 12000 ms. The lambdas refer to locals of main(), which stay alive
    // while exec() runs.
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        const double cpu = threadSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        std::vector<double> late;
        for (const auto &t : times)
            late.insert(late.end(), t.lateMs.begin(), t.lateMs.end());
        std::sort(late.begin(), late.end());
        // Takes the sample at the rank rounded down, without interpolation, and needs the sorted
        // order. With 2700 samples the median is index 1349 and p99 is index 2672; with none it
        // gives 0.
        auto at = [&late](double q) { return late.empty() ? 0.0 : late[std::size_t(q * double(late.size() - 1))]; };
        std::printf("stores %d, %zu polls in %.1f s\n", count, late.size(), wall);
        std::printf("main thread CPU: %.2f %% of one core\n", 100.0 * cpu / wall);
        std::printf("poll jitter (start after the 1 s sleep): median %.2f ms, p99 %.2f ms, max %.2f ms\n", at(0.5),
                    at(0.99), late.empty() ? 0.0 : late.back());
        // The returned task is dropped; the coroutine finishes on the loop and ends exec() itself.
        quit();
    });
    return app.exec();
}
