#pragma once
// The queue's folders as the downloads section shows them: the file-system root is hidden,
// chains of folders that hold nothing but one subfolder fold into one node titled like a path,
// siblings follow the chosen order, and every folder id maps to the node that shows it.
#include "QueueCore/QueueFolder.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

struct QueueFolderTree {
    enum class Order { name, size, count, nameDescending, sizeAscending, countAscending };
    static constexpr Order allOrders[] = {Order::name, Order::size, Order::count,
                                          Order::nameDescending, Order::sizeAscending, Order::countAscending};
    // The stored setting of the chosen order.
    static inline const QString orderKey = QStringLiteral("queue.folderOrder.v1");

    struct Node {
        QString id;
        QString title;
        qint64 count = 0;
        qint64 bytes = 0;
        std::optional<qsizetype> parent;
        QList<qsizetype> children;
        friend bool operator==(const Node &, const Node &) = default;
    };

    QList<Node> nodes;
    QList<qsizetype> roots;
    QHash<QString, qsizetype> rowOf;
    qint64 total = 0;
    qint64 totalBytes = 0;

    QueueFolderTree() = default;
    QueueFolderTree(const QList<QueueFolder> &folders, Order order);
    friend bool operator==(const QueueFolderTree &, const QueueFolderTree &) = default;

    static QString rawValue(Order order);
    // Anything that is no stored value reads as `name` for the setting; here it is nothing.
    static std::optional<Order> order(const QString &raw);
    static QString title(Order order);
    static bool ascending(Order order);
    // The outline column an order sorts ("name", "size", "count").
    static QString column(Order order);
    // The order a click on an outline column header asks for.
    static std::optional<Order> column(const QString &id, bool ascending);
    // Names as a file browser orders them: ignoring case, digit runs by value.
    static int compareNames(const QString &a, const QString &b);
};
