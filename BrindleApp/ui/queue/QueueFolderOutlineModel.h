#pragma once
// The folder outline beside the queue table: "Все загрузки", then the folder tree, and under an
// expanded folder that has files of its own those files, fetched 256 at a time (at most eight
// folders load at once), closed by a "Показать ещё…" row while more are left.
#include "BrindleApp/ui/queue/model/QueueFolderTree.h"
#include "QueueCore/QueueRow.h"

#include <QAbstractItemModel>
#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>

class QueueFolderOutlineModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr qint64 pageSize = 256;
    static constexpr int maximumLoads = 8;
    enum class Kind { all, folder, file, more };
    // Up to 256 files lying directly in a folder, from an offset.
    using Files = std::function<QCoro::Task<QList<QueueRow>>(QString folder, qint64 offset)>;

    explicit QueueFolderOutlineModel(Files files, QObject *parent = nullptr);

    void setTree(QueueFolderTree tree);
    // The number of the queue's entries, which "Все загрузки" counts.
    void setEntryCount(qint64 count);
    const QueueFolderTree &tree() const { return m_tree; }

    Kind kind(const QModelIndex &index) const;
    // The folder of a folder, file or more row ("" for the top row).
    QString folder(const QModelIndex &index) const;
    const QueueRow *file(const QModelIndex &index) const;
    QModelIndex indexOfFolder(const QString &id) const;

    // Starts a load of a folder's files; `more` asks for 256 beyond those loaded.
    void loadFiles(const QString &folder, bool more);
    // Forgets the files of a folder and of every folder below it (when it is collapsed).
    void dropFiles(const QModelIndex &folderIndex);
    int loadsRunning() const;
    bool isLoading(const QString &folder) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    void loadFinished(QString folder);

private:
    qint64 m_entryCount = 0;
    struct Branch {
        QList<QueueRow> files;
        std::shared_ptr<bool> task; // set while a load runs; true once it is cancelled
        bool loaded = false;
        // Set only while the files change: the more row is out of the rows already.
        bool hideMore = false;
    };
    static QCoro::Task<> run(QPointer<QueueFolderOutlineModel> self, QString folder, qint64 wanted,
                             quint64 version, std::shared_ptr<bool> cancelled);
    qint64 direct(qsizetype node) const;
    int childCount(qsizetype node) const;
    QModelIndex nodeIndex(qsizetype node) const;
    void install(const QString &folder, QList<QueueRow> files);

    Files m_files;
    QueueFolderTree m_tree;
    quint64 m_version = 0;
    QHash<QString, Branch> m_branches;
};
