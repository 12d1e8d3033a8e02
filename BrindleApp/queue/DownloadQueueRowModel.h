#pragma once
// One row of the download queue table.
#include "BrindleApp/queue/DownloadSource.h"
#include "QueueCore/QueuePriority.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

struct DownloadQueueRowModel {
    enum class RowState : unsigned char { running, paused, problem, held };

    struct Users {
        QString text;
        QString help;
        friend bool operator==(const Users &, const Users &) = default;
    };

    qint64 id = 0;
    std::optional<QUuid> jobID;
    QString name;
    QString folderPath;
    qint64 size = 0;
    double progress = 0;
    QueuePriority priority = QueuePriority::normal;
    QString status;
    QString users;
    QString usersHelp;
    qint64 downloaded = 0;
    std::optional<double> speed;
    std::optional<RowState> state;
    QString errors;
    QString tth;

    // The people cell: the first name and how many others, with every name in the help text;
    // sources still known only by client identifier are counted, not named.
    static Users usersOf(const std::vector<DownloadSource> &sources);

    friend bool operator==(const DownloadQueueRowModel &, const DownloadQueueRowModel &) = default;
};
