#pragma once
// One picked folder of a received file list expanded into what to download: the files with
// their local paths below the receiving folder, the empty files to create directly, the files
// left out with their reason, and the folders the list itself marks as incomplete. Building
// reads only the list and asks the caller whether a local path is taken; it writes nothing.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/downloads/SingleDownloadJob.h"
#include "BrindleApp/downloads/SingleDownloadPolicy.h"
#include "BrindleApp/filelists/RemoteFileListSource.h"
#include "BrindleApp/platform/Result.h"
#include "QueueCore/DCFileList.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class FolderDownloadPlanError {
public:
    enum class Kind : unsigned char { tooManyFiles, notADirectory, tooDeep, emptyPlan, cancelled };

    FolderDownloadPlanError(Kind kind, qint64 limit = 0) : m_kind(kind), m_limit(limit) {} // NOLINT
    Kind kind() const { return m_kind; }
    qint64 limit() const { return m_limit; }
    QString errorDescription() const;

    friend bool operator==(const FolderDownloadPlanError &, const FolderDownloadPlanError &) = default;

private:
    Kind m_kind;
    qint64 m_limit;
};

struct FolderDownloadPlan {
    static constexpr int depthLimit = 64;
    static constexpr qint64 defaultLimit = 200'000;

    enum class SkipReason : unsigned char { missingTTH, duplicateLocalPath, existsLocally, invalidName, invalidTTH, tooLarge };
    static QString rawValue(SkipReason reason);

    struct File {
        qint64 nodeID = 0;
        QString relativePath;
        QString remotePath;
        qint64 size = 0;
        QString tth;
        friend bool operator==(const File &, const File &) = default;
    };
    struct Skipped {
        QString remotePath;
        SkipReason reason = SkipReason::missingTTH;
        friend bool operator==(const Skipped &, const Skipped &) = default;
    };

    QString rootName;
    QString destination; // the receiving folder, as passed to build
    std::vector<File> files;
    std::vector<File> emptyFiles;
    std::vector<Skipped> skipped;
    QStringList incompleteDirectories;

    using Exists = std::function<bool(const QString &relativePath)>;
    using Cancelled = std::function<bool()>;

    static Result<FolderDownloadPlan, FolderDownloadPlanError> build(const DCFileList &list, qint64 rootID,
                                                                     const QString &destination, bool includingRoot,
                                                                     const Exists &exists, const Cancelled &isCancelled,
                                                                     qint64 limit = defaultLimit,
                                                                     const SingleDownloadPolicy &policy = {});

    Result<SingleDownloadJob, SingleDownloadError> job(const File &file, const RemoteFileListSource &source,
                                                       const SingleDownloadPolicy &policy = {}) const;
    Result<SingleDownloadDestination, SingleDownloadError> destinationFor(const File &file,
                                                                          const SingleDownloadPolicy &policy = {}) const;

    QString summary() const;
    static QString summary(const std::vector<FolderDownloadPlan> &plans);

    friend bool operator==(const FolderDownloadPlan &, const FolderDownloadPlan &) = default;
};
