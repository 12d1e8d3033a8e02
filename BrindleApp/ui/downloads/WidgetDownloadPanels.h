#pragma once
// The download front end's questions as widgets: a save panel, a folder panel and the
// confirmation with its optional priority row. With a visible window they are window-modal
// (standing for a sheet), otherwise application-modal; either way the answer arrives through
// the callback once the user closed the dialog.
#include "BrindleApp/downloads/frontend/DownloadPanels.h"

class QDialog;
class QWidget;

class WidgetDownloadPanels : public DownloadPanels {
public:
    static inline const QString priorityName = QStringLiteral("downloads.folder.priority");

    void saveFile(const DownloadSavePanel &panel, DownloadWindow window,
                  std::function<void(std::optional<QString>)> done) override;
    void chooseFolder(const DownloadFolderPanel &panel, DownloadWindow window,
                      std::function<void(std::optional<QString>)> done) override;
    void alert(const DownloadAlert &alert, DownloadWindow window, std::function<void(DownloadAlertAnswer)> done) override;

    // The alert as a dialog, not yet shown (tests look inside it).
    static QDialog *makeAlert(const DownloadAlert &alert, QWidget *parent,
                              std::function<void(DownloadAlertAnswer)> done);

    // Hands a file to the desktop's default application.
    static bool openWithDesktop(const QString &path);
};
