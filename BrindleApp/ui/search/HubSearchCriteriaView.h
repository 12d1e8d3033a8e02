#pragma once
// The criteria bar of a multi-hub search: where the search goes, the search and new-search
// buttons, and the condition rows (file type, size bound, free slots, and text conditions on
// name, folder, user and hub, which narrow the answers already received). It keeps nothing of
// its own: every value lives in the host's draft and scope, read through `draft`/`scope` and
// written through `setDraft`/`setScope`. Main thread only.
#include "BrindleApp/search/HubSearchDraft.h"
#include "BrindleApp/search/center/SearchScope.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class HubSearchCriteriaView : public QWidget {
    Q_OBJECT
public:
    struct Host {
        std::function<HubSearchDraft()> draft;
        std::function<void(const HubSearchDraft &)> setDraft;
        std::function<SearchScope()> scope;
        std::function<void(const SearchScope &)> setScope;
        std::function<void()> search;
        std::function<void()> newSearch; // absent: no "new search" button
    };

    explicit HubSearchCriteriaView(Host host, QWidget *parent = nullptr);

    // Draws the bar for the host's current values.
    void update(const std::vector<SearchScopeOption> &scopes, bool canSearch);

    // Whether "Find" may be pressed: the host allows it and the query, spaces and tabs trimmed,
    // is not empty.
    static bool searchEnabled(const QString &query, bool canSearch);

private:
    struct Shape {
        bool shows = false;
        std::vector<HubSearchCriterion> rows;
        bool sizeBound = false;
        friend bool operator==(const Shape &, const Shape &) = default;
    };
    void rebuildRows(const HubSearchDraft &draft);
    QWidget *row(HubSearchCriterion criterion, const HubSearchDraft &draft);
    void edit(const std::function<void(HubSearchDraft &)> &change);

    Host m_host;
    QComboBox *m_scope;
    QPushButton *m_new;
    QPushButton *m_find;
    QToolButton *m_toggle;
    QVBoxLayout *m_rows;
    std::optional<Shape> m_shape;
    std::vector<SearchScopeOption> m_scopes;
    bool m_updating = false;
};
