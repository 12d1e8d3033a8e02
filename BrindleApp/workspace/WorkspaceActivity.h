#pragma once
// The activity footer under the sidebar: speeds now, files and bytes moved in this run, the
// running time, and in the tooltips the upload slots, connected hubs and the share's size.
#include <QString>

#include <chrono>

// One read of the figures, from the stores at one moment.
struct WorkspaceActivity {
    double downloadSpeed = 0; // bytes per second
    double uploadSpeed = 0;
    qint64 downloadedFiles = 0;
    qint64 downloadedBytes = 0;
    qint64 uploadedFiles = 0;
    qint64 uploadedBytes = 0;
    qint64 usedSlots = 0;
    qint64 uploadSlots = 0;
    qint64 connectedHubs = 0;
    qint64 sharedBytes = 0;
    bool hasShare = false;

    // Slots in use never exceed the slots (after the slot count was lowered).
    static qint64 slotsInUse(qint64 runningUploads, qint64 slotCount);
    // The shared size: the catalog's total less what is outdated, never below zero.
    static qint64 shared(qint64 totalBytes, qint64 outdatedBytes);
};

struct WorkspaceActivityLines {
    QString transfers;
    QString transfersHelp;
    QString state;
    QString stateHelp;
    QString uploads;
    QString uploadsHelp;

    explicit WorkspaceActivityLines(const WorkspaceActivity &activity = {});
    friend bool operator==(const WorkspaceActivityLines &, const WorkspaceActivityLines &) = default;
};

namespace WorkspaceActivityTexts {
// "—" for a speed that is not above zero, else the byte count per second.
QString speed(double bytesPerSecond);
// "Сеанс: " and the minutes, hours and days of a running time in whole seconds.
QString session(qint64 seconds);
QString sessionHelp();
}
