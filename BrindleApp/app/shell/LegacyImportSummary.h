#pragma once
// The summary the EiskaltDC++ import shows before it changes anything: its lines, its buttons,
// the nickname check box, and what the user's answer means. Values only; the dialog is in
// ui/shell. The import library hands in the counts of its two plans (favourites and queue).
#include "BrindleApp/import/flow/LegacyImportCommand.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace LegacyImportSummary {

// The counts of one import plan that the summary reads.
struct Plan {
    qint64 hubs = 0;
    qint64 hubsAlreadyHere = 0;
    qint64 autoConnect = 0; // hubs among `hubs` and those already here with auto-connect set
    qint64 people = 0;
    qint64 renamed = 0;
    qint64 passwords = 0;
    qint64 files = 0;
    qint64 fileBytes = 0;
    qint64 awaited = 0;
    qint64 awaitedByCID = 0;
    qint64 withoutSources = 0;
    qint64 replaced = 0;
    qint64 keptWithProgress = 0;
    qint64 resumed = 0;
    qint64 resumedBytes = 0;
    qint64 localNotAutomatic = 0;
    // Items left out: the reason's Russian text (its label key) and how many.
    QList<QPair<QString, qint64>> left;
};

struct SharedFolder {
    QString name;
    QString path;
};

struct Connection {
    std::optional<int> port;
    std::optional<int> slots_;
    std::optional<QString> downloadDirectory;
    std::optional<int> filesAtOnce;
};

struct Input {
    Plan favourites;
    Plan queue;
    qint64 names = 0;
    QList<SharedFolder> shares;
    Connection connection;
    qint64 ownQueue = 0;
    std::optional<QString> oldNickname;
    bool keepsPasswords = false;
    // Queue targets outside the download folders `downloadRoots`, one by one.
    QStringList outside;
    QStringList downloadRoots;
    // Offered shared folders that are the home folder or above it.
    QStringList exposingHome;
    // The other client's download folder when it lies outside `downloadRoots`.
    std::optional<QString> outsideDownloadFolder;
};

enum class Choice { replace, add, cancel };

struct Alert {
    QString message;
    QString informative; // lines joined by a line feed
    QStringList buttons;
    std::optional<QString> checkBox; // ticked at first
    QString details;                 // one line per place, shown on request
};

// What the import command hands over, in the summary's terms.
Input inputOf(const LegacyImportCommand::Summary &summary);
LegacyImportCommand::Answer commandAnswer(const QPair<Choice, bool> &answer);

Alert alert(const Input &input);
// The question asked after the summary about queued files outside the download folders. Its
// first button carries them, the second (the default) leaves them behind.
Alert outsideAlert(const QStringList &outside, const QStringList &roots);
// The question asked after the summary about the other client's download folder outside the
// download folders. Its first button takes it, the second (the default) keeps ours.
Alert downloadFolderAlert(const QString &folder, const QStringList &roots);
// The answer to the button pressed (its index; -1 for none) with the check box's state.
QPair<Choice, bool> answer(const Input &input, int button, bool checked);

} // namespace LegacyImportSummary
