#pragma once
// The people in the queue: every person who is a source of queued files, with how many files
// each could serve, their size, how many only they have and how many are held, and where they
// were seen. The host keeps the filter text in its own search field.
#include "BrindleApp/queuestore/DownloadQueueStore.h"
#include "BrindleApp/workspace/UserMenu.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class UserDefaults;
class QueuePeopleModel;

class QueuePeopleSectionView : public QWidget {
    Q_OBJECT
public:
    QueuePeopleSectionView(DownloadQueueStore &store, UserDefaults &defaults, QWidget *parent = nullptr);
    ~QueuePeopleSectionView() override;

    void setFilter(const QString &filter);
    const QString &filter() const { return m_filter; }
    // What the user menu needs of the host: the hub registry and the hooks that open a list or a
    // conversation (and, to compare lists with the queue, the fetch of one hub's users). The
    // queue is this section's own store; reports show in the status bar.
    void setUserMenu(UserMenuContext context);
    // The user menu for the selected people (sorted by nickname).
    QMenu *userMenu(QWidget *parent);
    QStringList selectedNicknames() const;
    // The people shown, in the table's order.
    QList<DownloadQueueStore::QueuePerson> rows() const;
    QTableView *table() const { return m_table; }
    QString placeholder() const;
    QString statusText() const;

    // Keeps the people matching the filter (nickname or hub, ignoring case) and, with
    // `onlyUnreachable`, only those without a known hub.
    static QList<DownloadQueueStore::QueuePerson> filtered(const QList<DownloadQueueStore::QueuePerson> &people,
                                                            const QString &filter, bool onlyUnreachable);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void reload();
    void setNotice(const QString &text);

    DownloadQueueStore &m_store;
    QString m_filter;
    QueuePeopleModel *m_model;
    QSortFilterProxyModel *m_sorted;
    QTableView *m_table;
    QLabel *m_empty;
    QCheckBox *m_unreachable;
    QLabel *m_summary;
    QLabel *m_notice;
    QPushButton *m_recount;
    UserMenuContext m_context;
    std::shared_ptr<UserMenuMatch> m_match;
};
