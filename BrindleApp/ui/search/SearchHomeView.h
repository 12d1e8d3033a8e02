#pragma once
// What the search section shows while no search is open in it: the criteria editor from which a
// new search starts, the red line of a failed start, and the table of every open search (query,
// where it went, files, answers, state); a row opens its search by double-click, Return or its
// context menu. The host owns the draft, the scope and the error line and starts the search.
// SearchHomeStatusBar counts the open searches and the connected hubs. Main thread only.
#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/search/center/SearchCenter.h"
#include "BrindleApp/ui/search/SearchViewParts.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class HubSearchCriteriaView;
class QLabel;
class QTreeWidget;
class UserDefaults;

class SearchHomeView : public QWidget {
    Q_OBJECT
public:
    static inline const QString columnsKey = QStringLiteral("table.searchHome.columns.v1");
    static inline const QString widthsKey = QStringLiteral("table.searchHome.widths.v1");

    struct Host {
        std::function<HubSearchDraft()> draft;
        std::function<void(const HubSearchDraft &)> setDraft;
        std::function<SearchScope()> scope;
        std::function<void(const SearchScope &)> setScope;
        std::function<std::optional<QString>()> validationError;
        std::function<void()> search;
        std::function<void(const QUuid &)> activate;
    };

    SearchHomeView(SearchCenter *center, HubRegistry *registry, Host host, UserDefaults *defaults = nullptr,
                   QWidget *parent = nullptr);

    void evaluate();
    const std::optional<QUuid> &selection() const { return m_selection; }
    // Opens the selected search when it is still open; false leaves Return to others.
    bool activateSelection();
    // Return in the table opens the selected search (consumed only then).
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The host's usual search: a new document from the draft and scope, started; a failed start
    // closes it again. The error is the text for the red line.
    static Result<std::shared_ptr<SearchDocument>, QString> startSearch(SearchCenter &center, const HubSearchDraft &draft,
                                                                        const SearchScope &scope);


private:
    QPointer<SearchCenter> m_center;
    QPointer<HubRegistry> m_registry;
    Host m_host;
    HubSearchCriteriaView *m_criteria;
    QLabel *m_error;
    QTreeWidget *m_table;
    PlaceholderView *m_placeholder = nullptr;
    std::optional<QUuid> m_selection;
};

class SearchHomeStatusBar : public QWidget {
    Q_OBJECT
public:
    SearchHomeStatusBar(SearchCenter *center, HubRegistry *registry, QWidget *parent = nullptr);
    void evaluate();

private:
    QPointer<SearchCenter> m_center;
    QLabel *m_searches;
    QLabel *m_hubs;
};
