#pragma once
// What the workspace's search section shows for one open search: the search pane wired to the
// download front end, to the user's file list (opened in the workspace, or brought back) and to
// separate searches; it fills in full paths from the lists already open once the search has
// finished, and shows the alert of file-list problems. SearchSidebarRow is the search's child row
// in the workspace sidebar. Main thread only.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/remotelists/SavedFileListStore.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/ui/search/SearchResultActions.h"
#include "BrindleApp/ui/search/SearchResultDownloads.h"
#include "BrindleApp/workspace/UserMenu.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMessageBox;
class QToolButton;
class SearchDocumentPane;
class UserDefaults;

class WorkspaceSearchPaneHost : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        SearchCenter *center = nullptr;
        HubRegistry *registry = nullptr;
        WorkspaceTabs *tabs = nullptr;
        SingleDownloadStore *downloads = nullptr;
        UserDefaults *defaults = nullptr;
        // The window's validation message.
        std::function<std::optional<QString>()> validationError;
        std::function<void(std::optional<QString>)> setValidationError;
        // How a user's list is fetched for a search answer (the shell's search file-list port).
        std::function<SavedFileListStore::LoadOperation(const RemoteFileListSource &)> listLoader;
        // The user commands of the results menu, handed to the pane as they are.
        std::optional<UserMenuContext> userMenu;
        // The full local path of an own shared file with this TTH ("В раздаче"); none when
        // nothing is shared.
        std::function<std::optional<QString>(const QString &)> sharedPathForTTH;
        // The application's sheet for hub commands that ask before they are sent.
        decltype(SearchResultActions::Host::commandSheet) commandSheet;
    };

    WorkspaceSearchPaneHost(Inputs inputs, std::shared_ptr<SearchDocument> document, QWidget *parent = nullptr);
    ~WorkspaceSearchPaneHost() override;

    SearchDocumentPane &pane() const { return *m_pane; }
    // The shell hands over how a user's list is fetched once it has one (until then a user's
    // list opens only when it is open already).
    void setListLoader(std::function<SavedFileListStore::LoadOperation(const RemoteFileListSource &)> loader)
    {
        m_inputs.listLoader = std::move(loader);
    }
    const std::optional<QString> &fileListError() const { return m_fileListError; }
    void setFileListError(std::optional<QString> text);

    void openUserList(const SearchSource &source);
    void openSearch(const HubSearchDraft &draft);
    void downloadResult(const SearchSource &source, const DownloadPlace &place);

private:
    void recoverPaths();
    void showDownloadOutcome();

    Inputs m_inputs;
    std::shared_ptr<SearchDocument> m_document;
    SearchResultDownloads m_downloads;
    SearchDocumentPane *m_pane;
    QMessageBox *m_alert = nullptr;
    std::optional<QString> m_fileListError;
    std::optional<SearchDocument::Phase> m_phase;
    // The store's question (a save or folder panel) of the download the user asked for here: its
    // outcome, once answered, is shown beside the results (a file skipped as downloaded before
    // would otherwise end in silence).
    std::optional<quint64> m_awaitedQuestion;
};

class SearchSidebarRow : public QWidget {
    Q_OBJECT
public:
    SearchSidebarRow(SearchCenter *center, WorkspaceTabs *tabs, QUuid id, QWidget *parent = nullptr);

    void evaluate();
    // Closes the search and, when it was the selected one, leaves the search section selected.
    static void close(const QUuid &id, SearchCenter &center, WorkspaceTabs *tabs);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPointer<SearchCenter> m_center;
    QPointer<WorkspaceTabs> m_tabs;
    QUuid m_id;
    QLabel *m_title;
    QLabel *m_badge;
    QToolButton *m_close;
    bool m_hovering = false;
};
