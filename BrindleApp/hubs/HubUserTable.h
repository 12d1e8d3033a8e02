#pragma once
// The table model of one hub's user list: the users matching a filter text, sorted by one column
// with fixed tie-breaks, and the selected users. Rows are arranged on a worker thread from a copy
// of the directory and applied on the main thread as row steps (removed, inserted, changed), so
// a join or a leave never resets the model; a change of order (a new sort, a user moving past
// another) or more than 256 rows coming and going resets it instead. While the list keeps
// changing, rebuilds run at most once per 0.4 seconds after the previous one finished. The sort
// is kept under "hubUsers.sort.v1".
#include "BrindleApp/hubs/HubUserList.h"
#include "BrindleApp/hubs/HubUserTag.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

class HubUserTable : public QAbstractTableModel {
    Q_OBJECT
public:
    // The sortable columns, in this order; `identifier` is the text views and the stored sort use.
    enum class Column { nick, share, description, tag, connection, email, client, mode, slotCount, hubs };
    static constexpr int columnCount_ = 10;
    static QString identifier(Column column);
    static std::optional<Column> column(const QString &identifier);

    // When the table may rebuild: the present instant and a timer. Tests drive a fake one.
    class Clock {
    public:
        using TimePoint = std::chrono::steady_clock::time_point;
        virtual ~Clock() = default;
        virtual TimePoint now() const = 0;
        virtual void after(std::chrono::milliseconds delay, QObject *context, std::function<void()> run) = 0;
    };

    struct Arrangement {
        QList<HubUser> rows;
        QHash<QString, int> index;
    };

    static constexpr std::chrono::milliseconds coalescing{400};
    static inline const QString sortKey_ = QStringLiteral("hubUsers.sort.v1");

    explicit HubUserTable(UserDefaults *defaults = nullptr, std::shared_ptr<Clock> clock = {},
                          QObject *parent = nullptr);

    // --- published state ---
    const QList<HubUser> &rows() const { return m_rows; }
    qint64 rowsVersion() const { return m_rowsVersion; }
    const QSet<QString> &selection() const { return m_selection; }
    qint64 selectionVersion() const { return m_selectionVersion; }
    std::optional<int> rowOf(const QString &nick) const;
    Column sort() const { return m_sort; }
    bool ascending() const { return m_ascending; }
    const QString &filter() const { return m_filter; }
    HubUserList *list() const { return m_list.data(); }
    // A rebuild is waiting or running: the rows may be about to change.
    bool isRefreshing() const { return m_working || m_pending; }

    void show(HubUserList *list);
    void select(const QSet<QString> &nicks);
    QList<HubUser> selectedUsers() const;
    void setSort(Column column, bool ascending);
    // A different text refreshes at once.
    void setFilter(const QString &text);

    // --- pure helpers ---
    static Arrangement arrange(const QHash<QString, HubUser> &users, Column sort, bool ascending, const QString &filter);
    // Natural order: lower-cased, with runs of ASCII digits padded to 12 digits.
    static QString sortKey(const QString &text);
    static QString tagClient(const HubUserTag &tag) { return tag.clientText(); }

    // --- QAbstractItemModel ---
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void rowsVersionChanged(qint64 version);
    void selectionVersionChanged(qint64 version);
    // After each rebuild pass, whether or not it changed the rows.
    void refreshed();

private:
    struct Plan;
    void refresh(bool immediately);
    void startPass();
    void install(std::shared_ptr<Plan> plan);
    void applyRows(Plan &plan);

    UserDefaults *m_defaults = nullptr;
    std::shared_ptr<Clock> m_clock;
    QList<HubUser> m_rows;
    QHash<QString, int> m_rowByNick;
    qint64 m_rowsVersion = 0;
    qint64 m_rowsGeneration = 0; // every change of m_rows, to tell a plan made against older rows
    QSet<QString> m_selection;
    qint64 m_selectionVersion = 0;
    Column m_sort = Column::nick;
    bool m_ascending = true;
    QString m_filter;
    QPointer<HubUserList> m_list;
    QMetaObject::Connection m_watch;
    bool m_working = false;
    bool m_pending = false;
    std::optional<Clock::TimePoint> m_lastRefresh;
};
