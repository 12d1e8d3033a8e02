#pragma once
// The pane of one open search: the criteria bar, the magnet-link banner, the error line, the
// grouped results table with its placeholder, and the status bar; its toolbar queues the chosen
// answers, opens a user's file list and shows the inspector. The pane reads everything from the
// search centre, the hub registry and the document, and acts only through the host's callbacks.
// Main thread only.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/ui/search/SearchResultActions.h"
#include "BrindleApp/ui/search/SearchRowsCache.h"
#include "BrindleApp/ui/search/SearchViewParts.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class HubSearchCriteriaView;
class MagnetLinkBanner;
class SearchDocumentInspector;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;
class SearchProgressIndicator;
class SearchResultsTable;
class RememberTableScroll;
class UserDefaults;
class TableHeaderInteraction;

class SearchDocumentPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 550;
    static constexpr int minimumWidthWithInspector = 950;

    SearchDocumentPane(SearchCenter *center, HubRegistry *registry, std::shared_ptr<SearchDocument> document,
                       SingleDownloadStore *downloads, SearchResultActions::Host host, UserDefaults *defaults = nullptr,
                       QWidget *parent = nullptr);
    ~SearchDocumentPane() override;

    SearchDocument &document() const { return *m_document; }
    SearchResultActions &actions() { return m_actions; }
    SearchRowsCache &cache() { return m_cache; }
    SearchResultsTable &table() const { return *m_table; }

    const std::optional<QString> &validationError() const { return m_validationError; }
    void setValidationError(std::optional<QString> error);

    // The window's search field edits the query; Return in it asks for the search (started when
    // a hub can take it and the query is not blank). `queryChanged` tells the field when the
    // query changes from elsewhere.
    QString query() const;
    void setQuery(const QString &text);
    void submitQuery();
    // The user commands of the results menu, from the host; none leaves them out.
    void setUserMenu(std::optional<UserMenuContext> context);

    // The download store's answer to a pick from this pane (a file downloaded before, sources
    // added to a queued file, a failure) in the pane's own line; nothing clears the line.
    void showDownloadOutcome(const std::optional<QString> &text);

    // The title the window shows for this pane.
    QString title() const;
    // Works every shown value out afresh from the stores (run on every change they announce).
    void evaluate();

signals:
    void titleChanged(const QString &title);
    void queryChanged(const QString &query);

private:
    void buildToolbar();
    void placeholder(qsizetype groups, std::optional<qsizetype> shown);
    void keepSelectionVisible();
    void startSearch();
    void setNotice(const QString &text);

    QPointer<SearchCenter> m_center;
    QPointer<HubRegistry> m_registry;
    std::shared_ptr<SearchDocument> m_document;
    QPointer<SingleDownloadStore> m_downloads;
    SearchResultActions m_actions;
    SearchRowsCache m_cache;
    TableHeaderInteraction *m_interaction;
    std::optional<QString> m_validationError;
    std::optional<SearchResultFilter> m_lastFilter;
    bool m_rendering = false;
    bool m_downloadsChangeQueued = false;

    QToolBar *m_toolbar = nullptr;
    QAction *m_download = nullptr;
    QAction *m_downloadTo = nullptr;
    QMenu *m_placeMenu = nullptr;
    QAction *m_userList = nullptr;
    QAction *m_details = nullptr;
    QString m_shownQuery;
    HubSearchCriteriaView *m_criteria = nullptr;
    bool m_canSearch = false;
    MagnetLinkBanner *m_magnet = nullptr;
    QWidget *m_magnetDivider = nullptr;
    QLabel *m_error = nullptr;
    SearchResultsTable *m_table = nullptr;
    SearchProgressIndicator *m_indicator = nullptr;
    PlaceholderView *m_placeholder = nullptr;
    QLabel *m_found = nullptr;
    QLabel *m_progress = nullptr;
    QLabel *m_notice = nullptr;
    RememberTableScroll *m_scroll = nullptr;
    std::optional<QString> m_noticeText;
    SearchDocument::Phase m_lastPhase = SearchDocument::Phase::idle;
    SearchDocumentInspector *m_inspector = nullptr;
};
