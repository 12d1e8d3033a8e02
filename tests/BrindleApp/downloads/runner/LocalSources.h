#pragma once
// What the runner's tests against real sessions share: the named sources handed out in turn, the
// production dependencies dialling local uploaders by nickname, the job and a random file.
#include "BrindleApp/downloads/runner/SingleDownloadWiring.h"

#include <QFile>
#include <QRandomGenerator>

// GCC 12 sees the text inside an inactive error alternative as possibly uninitialized whenever
// an error variant is moved.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kxtest {

inline const QString kLocalHub = QStringLiteral("dchub://127.0.0.1:411");

// The first of `nicks` that is not excluded, each with `remotePath`.
inline SingleDownloadRunner::Sources namedSources(
    QStringList nicks, QString remotePath,
    std::function<void(const DownloadSource &, const SingleDownloadRunner::SourceReport &)> report = {})
{
    SingleDownloadRunner::Sources supply;
    supply.next = [nicks, remotePath](const QSet<DownloadSource> &excluded) -> std::optional<SingleDownloadRunner::Candidate> {
        for (const QString &nick : nicks) {
            const DownloadSource s{kLocalHub, nick, remotePath};
            if (!excluded.contains(s))
                return SingleDownloadRunner::Candidate{s, RemoteFileListSource{QUuid(), kLocalHub, nick}};
        }
        return std::nullopt;
    };
    supply.report = report ? report : [](const DownloadSource &, const SingleDownloadRunner::SourceReport &) {};
    return supply;
}

inline QCoro::Task<SingleDownloadRunner::Outcome<PeerOffer>> readyOffer(PeerOffer offer) { co_return offer; }

// Offers dial 127.0.0.1 at the port of the source's nickname; leaves go to `treeFolder` unless it
// is empty (then no block checks); failover on; the uploaders in the order of `ports`' nicknames.
inline SingleDownloadRunner::Dependencies localDependencies(PeerSessionPool &pool, QList<std::pair<QString, quint16>> ports,
                                                            const QString &treeFolder)
{
    QHash<QString, quint16> byNick;
    QStringList nicks;
    for (const auto &[nick, port] : ports) {
        byNick.insert(nick, port);
        nicks.append(nick);
    }
    auto offer = [byNick](RemoteFileListSource source, QUuid) {
        PeerOffer o{HubEndpoint::make(QStringLiteral("127.0.0.1"), byNick.value(source.nickname)).value(), QStringLiteral("me")};
        o.allowLoopback = true;
        return readyOffer(o);
    };
    auto deps = SingleDownloadWiring::sessionDependencies(pool, 30, offer, [](const RemoteFileListSource &) { return true; });
    if (!treeFolder.isEmpty())
        deps.trees = SingleDownloadWiring::productionTrees(HashTreeStore(treeFolder), HashTreeChecker(), 30);
    deps.failover = true;
    deps.sources = namedSources(nicks, QStringLiteral("/f.bin"));
    return deps;
}

inline SingleDownloadJob localJob(qint64 size, const TigerTreeRoot &root, const QString &folder)
{
    auto selection = SingleDownloadSelection::make(RemoteFileListSource{QUuid(), kLocalHub, QStringLiteral("up1")},
                                                   QStringLiteral("/f.bin"), QStringLiteral("f.bin"), size, root.base32());
    return SingleDownloadJob::make(selection.value()).authorizedFor(SingleDownloadDestination{folder, QStringLiteral("f.bin")});
}

inline bool writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator gen(seed);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < size; done += chunk.size()) {
        gen.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        if (f.write(chunk.constData(), n) != n)
            return false;
    }
    return true;
}

} // namespace kxtest
