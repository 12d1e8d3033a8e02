#pragma once
// Brings the index of one shared folder up to date with the disk: resolves the folder, walks
// it on a background thread, keeps every entry whose file is unchanged, has the new and changed
// files hashed by the sandboxed tree-hash helper (one run for the folder), keeps their tree
// leaves and adds media facts. Runs on the main thread; keeps no state between runs.
#include "BrindleApp/platform/HelperRunError.h"
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/share/ShareHashReport.h"
#include "BrindleApp/share/ShareIndex.h"
#include "BrindleApp/share/ShareIndexProgress.h"
#include "BrindleApp/share/ShareIndexerError.h"
#include "BrindleApp/share/ShareSkipList.h"
#include "BrindleApp/share/ShareTreeStorage.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

class ShareIndexer {
public:
    using Candidate = ShareHashCandidate;
    using HashEvent = ShareHashEvent;

    struct Outcome {
        ShareIndex index;
        bool complete = false;
    };
    struct FolderIdentity {
        quint64 device = 0;
        quint64 inode = 0;
        friend bool operator==(const FolderIdentity &, const FolderIdentity &) = default;
    };
    struct Walk {
        std::vector<Candidate> candidates;
        qint64 skipped = 0;
    };
    struct Hashed {
        std::vector<ShareIndex::Entry> entries;
        bool complete = false;
    };
    // A helper silent for this long is logged as stuck (it is still waited for).
    static constexpr std::chrono::milliseconds kQuietWarning{120000};

    // The helper programs of a run: the tree-hash helper and the sandbox launcher, and how long
    // the helper may stay silent before the log says so.
    struct Helpers {
        QString helperPath;
        QString launcherPath;
        std::chrono::milliseconds quietWarning = kQuietWarning;
    };
    // HelperRunError: the helper could not be launched or read, or (cancelled) the run was
    // cancelled right after the walk.
    using Failure = std::variant<ShareIndexerError, HelperRunError>;
    using Progress = std::function<void(const ShareIndexProgress &)>;

    static constexpr qint64 kShareFileLimit = 2'000'000;
    static constexpr int kMaximumDepth = 64;
    static constexpr qint64 kLeavesAbove = 65536;
    static constexpr qint64 kMediaFrom = 131072;

    static QCoro::Task<Result<Outcome, Failure>> update(std::optional<ShareIndex> previous, QString name,
                                                        QString rootPath, Helpers helpers,
                                                        std::optional<QStringList> only, ShareSkipList skip,
                                                        std::optional<ShareTreeStorage> trees, qint64 limit,
                                                        Progress progress, std::stop_token stop);

    static Result<Walk, ShareIndexerError> walk(const QString &root, const std::optional<QStringList> &only,
                                                const ShareSkipList &skip, qint64 limit, std::stop_token stop);
    static Result<Walk, ShareIndexerError> named(const QStringList &names, const QString &folder,
                                                 const ShareSkipList &skip, std::stop_token stop);
    static bool shareable(const QString &path);
    static bool isTemporary(const QString &name);
    static Result<FolderIdentity, ShareIndexerError> folderIdentity(const QString &path);

    static QCoro::Task<Result<Hashed, Failure>> hash(std::vector<Candidate> pending, QString root, Helpers helpers,
                                                     std::optional<ShareTreeStorage> trees,
                                                     std::function<void(const HashEvent &)> event,
                                                     std::stop_token stop);
    // Checks a file's leaves against its TTH and stores them at most 512 to the file.
    static void keep(const QString &leaves, qint64 size, const QString &root, const ShareTreeStorage &trees);
    // The kept block size of a file: the smallest power of two, at least 64 KiB, at which 512
    // blocks cover it.
    static qint64 keptBlockSize(qint64 size);
    static QCoro::Task<std::vector<ShareIndex::Entry>> describe(std::vector<ShareIndex::Entry> entries, QString root,
                                                                std::stop_token stop);
    static LocalizedMessage userText(const Failure &failure);
};
