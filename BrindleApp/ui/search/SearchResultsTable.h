#pragma once
// The results of one search as an outline: a row per file (or folder) with a child row per
// answering user, nine columns whose layout is kept, sorting by the document's order, an
// ownership column (queued already, in the own share), the user's file list on double-click or
// Return, and the context menu with downloads, a search for more sources and the copy commands.
// It asks every question and starts every action through the pane's result actions. Main
// thread only.
#include "BrindleApp/search/center/SearchDocument.h"
#include "BrindleApp/search/center/SearchRow.h"
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"
#include "BrindleApp/ui/search/SearchResultActions.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <QPointer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

class NativeTableColumnLayout;
class UserDefaults;

class SearchResultsTable : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int idRole = Qt::UserRole + 1;
    static inline const QString columnsKey = QStringLiteral("table.searchResults.columns.v1");
    static inline const QString widthsKey = QStringLiteral("table.searchResults.widths.v1");
    enum Column { folderColumn, nameColumn, sizeColumn, sourcesColumn, userColumn, userShareColumn, hubColumn, slotsColumn,
                  ownershipColumn, columnCount };

    // `defaults` keeps the column layout; without it the layout lasts as long as the table.
    SearchResultsTable(SearchDocument *document, SearchResultActions *actions, UserDefaults *defaults,
                       QWidget *parent = nullptr);
    ~SearchResultsTable() override;

    // Shows the inspector of the document (the pane's).
    std::function<void()> inspect;
    // The user commands for the answering users; none leaves them out of the menu.
    std::optional<UserMenuContext> userMenu;
    // A comparison with the queue started from the menu, abandoned when the table goes.
    const std::shared_ptr<UserMenuMatch> &runningMatch() const { return m_match; }

    void setRows(const std::vector<SearchRow> &rows);
    const std::vector<SearchRow> &rows() const { return m_rows; }
    // Looks up the header texts again (a language switch) and shows the sort column.
    void retitle();
    // The width memory's view of the columns: each identifier with its title as shown now.
    TableColumnWidthConfiguration widthConfiguration() const;
    // Works the ownership marks out again (the queue or the share changed).
    void refreshOwnership();
    // Each top-level row followed by its child rows.
    std::vector<SearchRow> flattened() const;
    // The distinct non-empty values of one text of the given rows, one a line; empty when none.
    QString copyText(const QSet<QString> &ids, const std::function<QString(const SearchRow &)> &field) const;
    void copy(const QSet<QString> &ids, const std::function<QString(const SearchRow &)> &field) const;
    // The context menu for these rows, built afresh.
    std::unique_ptr<QMenu> menu(const QSet<QString> &ids);
    // Double-click or Return on these rows: the user's file list of the one row.
    void primaryAction(const QSet<QString> &ids);
    // The ownership cell of a row: its text and help tag.
    std::pair<QString, QString> ownershipCell(const QString &id) const;

    static std::optional<SearchDocument::SortKey> sortKey(int column);

private:
    void fill(QTreeWidgetItem *item, const SearchRow &row) const;
    void headerClicked(int column);
    void selectFromTable();
    void select(const QSet<QString> &ids);
    QSet<QString> selectedIDs() const;

    QPointer<SearchDocument> m_document;
    SearchResultActions *m_actions;
    std::vector<SearchRow> m_rows;
    NativeTableColumnLayout *m_layout = nullptr;
    std::shared_ptr<UserMenuMatch> m_match;
    bool m_filling = false;
};
