// The child of the download crash test: runs one download with the production wiring from the
// local uploaders named on the command line, records every checkpoint crash-safely in
// "state.json" (then prints its number), prints 100000 when the whole-file check begins, and
// resumes from the recorded state when it finds one.
//   DownloadRunnerCrashWriter <work folder> <job id> <size> <root> <port of up1> <port of up2>
#include "BrindleApp/downloads/runner/LocalSources.h"
#include "BrindleApp/peers/PeerSessionPool.h"
#include <unistd.h>

#include "support/SyncWait.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {
void save(const QString &path, const SingleDownloadPartialFile::Identity &identity, const ByteRanges &ranges,
          PartialLayout layout)
{
    const QJsonObject state{{QStringLiteral("device"), double(identity.device)},
                            {QStringLiteral("inode"), QString::number(identity.inode)},
                            {QStringLiteral("done"), ranges.toJson()},
                            {QStringLiteral("layout"), rawValue(layout)}};
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
    const QString temporary = path + QStringLiteral(".new");
    QFile f(temporary);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        return;
    ::fsync(f.handle());
    f.close();
    // rename(2) replaces the old state in one step; removing it first would leave no state at all
    // to a kill that lands between the two.
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7)
        return 2;
    const QString work = args[1];
    const QUuid id(args[2]);
    const qint64 size = args[3].toLongLong();
    const TigerTreeRoot root = *TigerTreeRoot::validating(args[4]);
    const QHash<QString, quint16> ports{{QStringLiteral("up1"), quint16(args[5].toUInt())},
                                        {QStringLiteral("up2"), quint16(args[6].toUInt())}};
    const QString statePath = work + QStringLiteral("/state.json");

    PeerSessionPool pool;
    auto deps = kxtest::localDependencies(pool, {{QStringLiteral("up1"), ports.value(QStringLiteral("up1"))},
                                                 {QStringLiteral("up2"), ports.value(QStringLiteral("up2"))}},
                                          work + QStringLiteral("/trees"));
    SingleDownloadJob job = kxtest::localJob(size, root, work + QStringLiteral("/dest"));
    job.id = id;
    ByteRanges done;
    PartialLayout layout = PartialLayout::prefix;
    std::optional<SingleDownloadPartialFile::Identity> identity;
    QFile stored(statePath);
    if (stored.open(QIODevice::ReadOnly)) {
        const QJsonObject state = QJsonDocument::fromJson(stored.readAll()).object();
        identity = SingleDownloadPartialFile::Identity{qint64(state.value(QStringLiteral("device")).toDouble()),
                                                       state.value(QStringLiteral("inode")).toString().toULongLong()};
        done = ByteRanges::fromJson(state.value(QStringLiteral("done"))).value();
        layout = partialLayoutFromRaw(state.value(QStringLiteral("layout")).toString()).value_or(PartialLayout::prefix);
        qint64 received = 0;
        for (const auto &r : done.ranges())
            received += r.upper - r.lower;
        job.state = SingleDownloadState::paused(received, SingleDownloadPauseReason::user);
    }
    SingleDownloadRunner *current = nullptr;
    int checkpoints = 0;
    deps.checkpoint = [&](const SingleDownloadJob &, const SingleDownloadPartialFile::Identity &at, const ByteRanges &ranges) {
        save(statePath, at, ranges, current ? current->layout() : PartialLayout::prefix);
        std::printf("%d\n", ++checkpoints);
        std::fflush(stdout);
    };
    SingleDownloadRunner runner(job, done, layout, identity, deps, [](const SingleDownloadJob &j) {
        if (j.state.kind() == SingleDownloadState::Kind::verifying) {
            std::printf("100000\n");
            std::fflush(stdout);
        }
    });
    current = &runner;
    const SingleDownloadJob end = syncwait::wait(runner.run());
    QCoro::waitFor(pool.closeAll());
    std::printf("end %s\n", qPrintable(end.state.name()));
    return end.state.kind() == SingleDownloadState::Kind::completed ? 0 : 1;
}
