#pragma once
// The production values of the runner's dependencies: peers reached through the shared session
// pool (a lent session per user, opened through the hub's connection offer when none is idle),
// ranges written through a range writer, the whole-file check and the block checks through the
// tree-hash helper, and leaves kept in the queue's tree store. How a hub is found for a source is
// the caller's: it passes the offer and the "still connected" test.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/foundation/HashTreeStore.h"

class FolderTreeVerifier;
class HubBrowserStore;
class PeerSessionPool;

struct SingleDownloadWiring {
    using Dependencies = SingleDownloadRunner::Dependencies;
    using Offer = std::function<QCoro::Task<SingleDownloadRunner::Outcome<PeerOffer>>(RemoteFileListSource, QUuid)>;
    using Connected = std::function<bool(const RemoteFileListSource &)>;
    // The hub store through which a source's user is reached, or null. Main thread.
    using Resolve = std::function<HubBrowserStore *(const RemoteFileListSource &)>;

    static constexpr double productionStall = 30;
    static constexpr double productionOfferWait = 20;

    // The record's constants: 64 GiB, 256 MiB margin, ".brpart"; checkpoints every 4 MiB; no
    // checkpoint, trees or sources; failover off; 4 sources, 30 s segments of at most 64 MiB, a
    // first segment of 1 MiB, a rest of 2 s; nothing reserved; detached threads for the writes.
    static Dependencies productionConstants();
    // The constants with the rendezvous through the pool, the pooled transfer, the whole-file
    // verification and the release of sessions. The range writers and the disk steps of the
    // partial file (making, flushes, placing) run on threads `start` starts; unset, the steps
    // share one long-lived thread of the record and the writes another.
    static Dependencies sessionDependencies(PeerSessionPool &pool, double stall, Offer offer, Connected connected,
                                            SingleDownloadRunner::StartThread start = {});
    // The whole production record: a source is connected while `resolve` finds its hub store and
    // that store still holds the source's connection; offers go through that hub's rendezvous
    // (20 s, not urgent, the shared turn queue); 30 s stall limits.
    static Dependencies productionDependencies(PeerSessionPool &pool, Resolve resolve);
    // With `folders`, the trees of files those serve are proven, their blocks and their whole
    // checked by their folder's warm run (no helper started per file).
    static SingleDownloadRunner::Trees productionTrees(HashTreeStore store, HashTreeChecker checker, double stall,
                                                       std::shared_ptr<FolderTreeVerifier> folders = {});
    // The whole-file check of files without a tree by `folders`' warm runs.
    static decltype(Dependencies::verify) folderVerify(std::shared_ptr<FolderTreeVerifier> folders);

    // A one-off transfer's stall limit: 0.05 to 300 s, 60 s when not finite.
    static double oneOffStall(double stall);
};
