#pragma once
// The workspace sidebar: the ten sections in the foldable groups "Сеть" and "Файлы", with live
// counts, and under four of them the things open now (connected hubs, searches, private
// conversations, file lists). Its selection is the tab model's, shared by every window; folds
// are kept in the user defaults for every window. The left and right arrows fold, unfold and
// climb from a child row to its section.
#include "BrindleApp/ui/main/WorkspaceServices.h"
#include "BrindleApp/workspace/WorkspaceSidebarCounts.h"
#include "BrindleApp/workspace/WorkspaceSidebarOutline.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class HubBrowserStore;
class QMenu;

class WorkspaceSidebarView : public QTreeWidget {
    Q_OBJECT
public:
    // What one row shows beside its title.
    struct Row {
        WorkspaceSidebarItem item;
        QString title;
        QString subtitle;          // the hub under a conversation whose nick is on two hubs
        QString icon;
        QString toolTip;
        std::optional<QString> badge; // a count
        std::optional<double> pie;    // loading progress, 0 to 1
        QString pieToolTip;
        bool warning = false;
        QString closeToolTip;          // empty: no close button on hover
        std::function<void()> close;
    };

    WorkspaceSidebarView(WorkspaceTabs &tabs, const WorkspaceServices &services, QWidget *parent = nullptr);
    ~WorkspaceSidebarView() override;

    // Reads everything again at once (changes are otherwise gathered for one turn).
    void rebuild();
    const std::vector<Row> &rows() const { return m_rows; }
    const Row *row(const WorkspaceSidebarItem &item) const;
    QTreeWidgetItem *treeItem(const WorkspaceSidebarItem &item) const;
    WorkspaceSidebarOutline &outline() { return m_outline; }
    // The menu of a row (the hub, list and conversation rows have one); the caller owns it.
    QMenu *menuFor(const WorkspaceSidebarItem &item);
    // The row under the pointer, which shows its close button instead of its mark.
    std::optional<WorkspaceSidebarItem> hovered() const { return m_hovered; }
    void setHovered(std::optional<WorkspaceSidebarItem> item);

    // The chevron of a section row with child rows: its help text and its accessible name.
    static QString chevronHelp(bool expanded);
    static QString chevronName(bool expanded, const QString &title);
    // Lower: the window's own store when the services name none, else the registry's active one.
    HubBrowserStore *windowStore() const;

    // While a queue moves its counts with every file, they are looked at no more often than this;
    // the look after the last change always comes, so the final counts show within this long.
    static constexpr std::chrono::milliseconds countsPause{250};
    // The same for the stores that may change the rows themselves (hubs, searches, lists, tabs):
    // the tree is made again no more often than this while they keep changing.
    static constexpr std::chrono::milliseconds rebuildPause{250};

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Whether rows look the same in an inactive window but for their faded icons.
    bool drawnSameWhenInactive() const;
    // Paints again the icons of the rows in sight.
    void updateIcons();
    // The section row's help text.
    static QString sectionHelp(WorkspaceSection section, const std::optional<QString> &count);
    // A store changed what the rows may show: rebuild soon (see rebuildPause).
    void schedule();
    // The user changed what the rows show (selection, folds, a close): rebuild at the next turn.
    void showNextTurn();
    // A store that only moves the section counts changed: look at them soon (see countsPause).
    void countsMayHaveMoved();
    void lookAtCounts();
    void watchStores();
    QList<WorkspaceSidebarEntry> allEntries() const;
    // What the row badges count, read from the stores now.
    WorkspaceSidebarSources readSources() const;
    Row makeRow(const WorkspaceSidebarEntry &entry, const WorkspaceSidebarCounts &counts, const QSet<QString> &shared,
                const QHash<QString, WorkspaceHubFacts> &stores);
    void hubMenu(QMenu &menu, HubBrowserStore *store);
    void selectionMoved();
    void expandedChanged(QTreeWidgetItem *item, bool expanded);
    void tabsChanged();
    bool closeHit(const QPoint &at) const;

    // What the tree's items are made from, but the rows' help texts (set on the items as they
    // are) and marks (badges, pies, warnings: painted from the rows).
    struct Shape {
        struct Line {
            WorkspaceSidebarItem item;
            QString title;
            QString subtitle;
            QString icon;
            bool operator==(const Line &) const = default;
        };
        std::vector<Line> lines;
        QSet<WorkspaceSection> folded;
        QSet<WorkspaceSection> parents;
        QList<bool> shows;
        QStringList groupTitles;
        QColor headerColor;
        QFont font;
        bool searches = false;
        WorkspaceSidebarItem selected;
        bool operator==(const Shape &) const = default;
    };
    // Whether the items shown are still those `shape` makes: folds, expansions and selection.
    bool shows(const Shape &shape) const;

    WorkspaceTabs &m_tabs;
    WorkspaceServices m_services;
    WorkspaceSidebarOutline m_outline;
    std::vector<Row> m_rows;
    QHash<QTreeWidgetItem *, size_t> m_rowOf;
    QList<QPointer<QObject>> m_watched;
    std::optional<WorkspaceSidebarItem> m_hovered;
    std::optional<WorkspaceSidebarItem> m_lastSelection;
    bool m_rebuilding = false;
    QTimer *m_rebuildLater = nullptr;
    QElapsedTimer m_rebuilt; // since the last rebuild
    WorkspaceSidebarCounts m_counts; // the counts the rows show
    std::optional<Shape> m_shape; // what the items were last made from
    QTimer m_countsLook;
    QElapsedTimer m_countsLooked; // since the last look at the counts
    QTimer m_fadeIcons; // the icons painted again once the window went to the back or the front
};
