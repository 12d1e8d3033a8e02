#pragma once
// Our own file list as other users receive it: the list the share writes for peers, decoded off
// the main thread and shown by the same browser as received lists (in its own-share mode, with
// the shared marks and a column layout of its own), under back and forward buttons. While there
// is none (nothing shared, not yet indexed, being rewritten, undecodable) a placeholder says why
// and leads to the sharing settings. Every change of the share's published list reloads it.
#include "BrindleApp/remotelists/SavedFileListStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QStackedWidget;
class QToolButton;
class SavedFileListPane;
class ShareStore;
class UserDefaults;
class PlaceholderView;

class SharedFilesPane : public QWidget {
    Q_OBJECT
public:
    // `openSettings` opens the settings window on the tab stored under "settings.pane".
    SharedFilesPane(ShareStore &share, UserDefaults &defaults, const QString &filter, std::function<void()> openSettings,
                    QWidget *parent = nullptr);
    ~SharedFilesPane() override;

    void setFilter(const QString &filter);
    bool available() const { return m_available; }
    const std::optional<QString> &problem() const { return m_problem; }
    SavedFileListStore &list() { return *m_list; }
    PlaceholderView *placeholder() const { return m_placeholder; }
    // The browser of the own list; shown while `available()`.
    SavedFileListPane *browser() const { return m_browser; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }

signals:
    // After every load ends (shown, no list, failed); tests wait on it.
    void loadEnded();

private:
    QCoro::Task<> load();
    void showPlaceholder();
    void refreshHistory();
    void retitle();

    ShareStore &m_share;
    UserDefaults &m_defaults;
    QString m_filter;
    std::function<void()> m_openSettings;
    std::unique_ptr<SavedFileListStore> m_list;
    bool m_available = false;
    std::optional<QString> m_problem;
    std::shared_ptr<std::stop_source> m_loading;
    QStackedWidget *m_stack;
    PlaceholderView *m_placeholder;
    QWidget *m_page;
    SavedFileListPane *m_browser;
    QToolButton *m_back;
    QToolButton *m_forward;
};
