#pragma once
// The searches other users sent to the hubs and that reached our share, newest first, with the
// answers we sent; a status bar counts them and names the most frequent words. Everything is
// read afresh from the feed whenever it changes.
#include "BrindleApp/ui/sharing/model/SearchSpyFeed.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

class QLabel;
class QMenu;
class QTableView;
class NativeTableColumnLayout;
class PlaceholderView;
class SharingTableModel;
class UserDefaults;

class SearchSpyView : public QWidget {
    Q_OBJECT
public:
    static inline const QString columnsKey = QStringLiteral("table.searchSpy.columns.v1");

    // `searches` may be null: the spy then shows an empty log.
    SearchSpyView(SearchSpyFeed *searches, UserDefaults &defaults, const QString &filter, QWidget *parent = nullptr);

    void setFilter(const QString &filter);
    void refresh();
    // The ids a context menu at `pos` (viewport coordinates) works on.
    QSet<int> menuIDs(const QPoint &pos) const;
    // The context menu for these ids (the caller owns it).
    QMenu *menu(const QSet<int> &ids, QWidget *parent);
    void copy(const QSet<int> &ids);
    QSet<int> selection() const;
    bool ascending() const { return m_ascending; }
    void setAscending(bool ascending);

    QTableView *table() const { return m_table; }
    PlaceholderView *placeholder() const { return m_placeholder; }
    QLabel *countLabel() const { return m_count; }
    QLabel *popularLabel() const { return m_popular; }
    QLabel *answeredLabel() const { return m_answered; }

private:
    QList<SeenSearch> seen() const;

    QPointer<SearchSpyFeed> m_searches;
    QString m_filter;
    bool m_ascending = false;
    QList<SeenSearch> m_rows;
    QTableView *m_table;
    SharingTableModel *m_model;
    NativeTableColumnLayout *m_layout;
    PlaceholderView *m_placeholder;
    QLabel *m_count;
    QLabel *m_popular;
    QLabel *m_answered;
};
