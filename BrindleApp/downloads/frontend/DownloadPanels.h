#pragma once
// The questions the download front end asks the user: where to save one file, which folder to
// download into, and whether to queue what was picked (with a priority for folders). The front
// end only describes them; the application answers through widgets (ui/downloads), tests answer
// directly. An answer may come at once (an application-modal panel) or later (a window-modal
// one); either way it comes on the main thread.
#include "QueueCore/QueuePriority.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The window a panel attaches to; a panel without a live, visible window is application-modal.
using DownloadWindow = QPointer<QObject>;

struct DownloadSavePanel {
    QString title;
    QString button;
    QString proposedName;
    QString directory; // where the panel opens; empty for its own choice
};

struct DownloadFolderPanel {
    QString title;
    QString button;
};

struct DownloadPriorityChoice {
    std::optional<QueuePriority> selected; // none: the first ("auto") choice
    bool bySize = false;
};

struct DownloadAlert {
    QString title;
    QString text;
    QStringList buttons; // first is the default, second cancels
    std::optional<DownloadPriorityChoice> priority;
};

struct DownloadAlertAnswer {
    int button = 1;                        // index into the alert's buttons
    std::optional<QueuePriority> priority; // the choice when the alert offered one; none for "auto"
};

class DownloadPanels {
public:
    virtual ~DownloadPanels() = default;
    // The full path of the file to create, or nothing when the user cancelled.
    virtual void saveFile(const DownloadSavePanel &panel, DownloadWindow window,
                          std::function<void(std::optional<QString>)> done) = 0;
    // The chosen folder, or nothing.
    virtual void chooseFolder(const DownloadFolderPanel &panel, DownloadWindow window,
                              std::function<void(std::optional<QString>)> done) = 0;
    virtual void alert(const DownloadAlert &alert, DownloadWindow window,
                       std::function<void(DownloadAlertAnswer)> done) = 0;
};
