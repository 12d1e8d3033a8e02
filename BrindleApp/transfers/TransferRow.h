#pragma once
// One line of the transfers table: a running download (its peer connections as children), a
// person the queue rests on after failures, or a running upload. Built afresh from the stores'
// live state; every function here is pure and runs on the main thread.
#include "BrindleApp/downloads/runner/SingleDownloadRunner.h"
#include "BrindleApp/history/FinishedTransfer.h"
#include "BrindleApp/queue/DownloadPerson.h"
#include "BrindleApp/queue/DownloadSource.h"
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/scheduler/DownloadQueueScheduler.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

struct TransferRow {
    struct File {
        QUuid job;
        friend bool operator==(const File &, const File &) = default;
    };
    struct Connection {
        QUuid job;
        DownloadSource source;
        friend bool operator==(const Connection &, const Connection &) = default;
    };
    struct Upload {
        QUuid record;
        friend bool operator==(const Upload &, const Upload &) = default;
    };
    struct Waiting {
        DownloadPerson person;
        friend bool operator==(const Waiting &, const Waiting &) = default;
    };
    using Kind = std::variant<File, Connection, Upload, Waiting>;
    static constexpr double never = std::numeric_limits<double>::max();

    QString id;
    Kind kind;
    FinishedTransfer::Direction direction = FinishedTransfer::Direction::download;
    QString name;
    QString folder;
    QString user;
    QString hub;
    QString status;
    std::optional<double> speed;
    qint64 done = 0;
    qint64 total = 0;
    std::optional<bool> secure;
    std::optional<std::vector<TransferRow>> children;
    QString slotsText; // the slots column ("slots" is a Qt keyword)
    QString slotsHelp;
    QString retryText;
    double retryOrder = never;
    double queueOrder = never;
    friend bool operator==(const TransferRow &, const TransferRow &) = default;

    bool isFile() const { return std::holds_alternative<File>(kind); }
    bool isConnection() const { return std::holds_alternative<Connection>(kind); }
    bool isUpload() const { return std::holds_alternative<Upload>(kind); }
    bool isWaiting() const { return std::holds_alternative<Waiting>(kind); }

    using HubTitle = std::function<QString(const QString &address)>;
    using Slots = std::function<std::optional<qint64>(const DownloadPerson &)>;
    static std::vector<TransferRow> rows(const std::vector<DownloadQueueStore::LiveDownload> &downloads,
                                         const QList<UploadRecord> &uploads, const std::vector<DownloadQueueScheduler::RestingPerson> &waiting,
                                         const HubTitle &hubTitle, const QString &filter, const Slots &slotCounts);
    static QString phaseText(SingleDownloadRunner::Connection::Phase phase);
    static QString slotText(std::optional<qint64> total, bool waiting);
    // The position in the source's upload queue a status names, else `never`.
    static double queuePosition(const QString &status);

    double statusOrder() const;
    int activityRank() const;
    QString compactStatus() const;
    QString statusHelp() const;
    double progress() const;
    double speedValue() const { return speed.value_or(0); }
    double timeLeftValue() const;
    std::optional<QUuid> jobID() const;
    bool matches(const QString &text) const;

    // The table's first order: moving rows fastest first, then rows without speed, waiting
    // people last by queue position and retry time, each tie broken by name.
    static bool defaultLess(const TransferRow &a, const TransferRow &b);
    // The localized standard order of names (numbers by value, letter case folded).
    static int compareNames(const QString &a, const QString &b);
};

namespace TransferFormat {
// "—" without a speed above zero, else the byte count per second.
QString speed(std::optional<double> bytesPerSecond);
}

// The canonical upper-case UUID text.
QString transferUuidText(const QUuid &id);
