#pragma once
// The people in the queue: every person who is a source of queued files, with how many files
// each could serve, their size, how many only they have and how many are held, and where they
// were seen. The host keeps the filter text in its own search field.
#include "BrindleApp/queuestore/DownloadQueueStore.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;
class UserDefaults;
class QueuePeopleModel;

class QueuePeopleSectionView : public QWidget {
    Q_OBJECT
public:
    // Opens a person's file list or a conversation with them: the host knows the hubs.
    using PersonHook = std::function<void(const QString &nickname)>;

    QueuePeopleSectionView(DownloadQueueStore &store, UserDefaults &defaults, QWidget *parent = nullptr);

    void setFilter(const QString &filter);
    void setOpenFileList(PersonHook hook) { m_openFileList = std::move(hook); }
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
    PersonHook m_openFileList;
};
