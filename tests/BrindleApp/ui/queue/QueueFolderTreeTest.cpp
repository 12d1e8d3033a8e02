// The folder tree: the hidden root, folded single-child chains, and the six sibling orders.
#include "BrindleApp/ui/queue/model/QueueFolderTree.h"

#include <gtest/gtest.h>

using Order = QueueFolderTree::Order;

namespace {
// Builds one input row. The byte count defaults to 0, so a test that is only about file counts can
// leave it out.
QueueFolder folder(const char *id, std::optional<QString> parent, const char *name, qint64 count, qint64 bytes = 0)
{
    return QueueFolder(QString::fromUtf8(id), std::move(parent), QString::fromUtf8(name), count, bytes);
}

// Turns node indices into titles in the order given, so comparing the result checks which siblings
// are there and how they are sorted.
QStringList titles(const QueueFolderTree &tree, const QList<qsizetype> &indices)
{
    QStringList out;
    for (qsizetype i : indices)
        out.append(tree.nodes[i].title);
    return out;
}
}

TEST(QueueFolderTree, FoldsAChainOfSingleSubfoldersUnderTheHiddenRoot)
{
    // From "/" to "Films" each folder counts 10 files, exactly what its one subfolder counts, so
    // none has files of its own and the chain can fold. "Films" splits into 4 + 6, so folding
    // stops there.
    const QList<QueueFolder> folders{
        folder("/", std::nullopt, "/", 10, 1000),
        folder("/Users", QStringLiteral("/"), "Users", 10, 1000),
        folder("/Users/me", QStringLiteral("/Users"), "me", 10, 1000),
        folder("/Users/me/Downloads", QStringLiteral("/Users/me"), "Downloads", 10, 1000),
        folder("/Users/me/Downloads/Films", QStringLiteral("/Users/me/Downloads"), "Films", 10, 1000),
        folder("/Users/me/Downloads/Films/B", QStringLiteral("/Users/me/Downloads/Films"), "B", 4, 400),
        folder("/Users/me/Downloads/Films/A", QStringLiteral("/Users/me/Downloads/Films"), "A", 6, 600),
        // Its parent is not in the list: no node, and not counted.
        folder("/lost/x", QStringLiteral("/lost"), "x", 99, 99),
    };
    const QueueFolderTree tree(folders, Order::name);
    ASSERT_EQ(tree.roots.size(), 1);
    const auto &root = tree.nodes[tree.roots[0]];
    EXPECT_EQ(root.title, QStringLiteral("Users/me/Downloads/Films"));
    EXPECT_EQ(root.id, QStringLiteral("/Users/me/Downloads/Films"));
    // Folded ids all lead to the node that stands for the chain. The fallback of -1 makes a
    // missing id fail instead of passing as row 0.
    for (const char *id : {"/Users", "/Users/me", "/Users/me/Downloads", "/Users/me/Downloads/Films"})
        EXPECT_EQ(tree.rowOf.value(QString::fromUtf8(id), -1), 0) << id;
    EXPECT_EQ(titles(tree, root.children), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // Three nodes: the folded chain, A and B.
    EXPECT_EQ(tree.nodes.size(), 3);
    EXPECT_FALSE(tree.rowOf.contains(QStringLiteral("/lost/x")));
    // The orphan's 99 files and 99 bytes are left out; with them the totals would be 109 and 1099.
    EXPECT_EQ(tree.total, 10);
    EXPECT_EQ(tree.totalBytes, 1000);
    EXPECT_EQ(QueueFolderTree({}, Order::name), QueueFolderTree());
}

TEST(QueueFolderTree, AFolderWithFilesOfItsOwnIsNotFolded)
{
    // "a" counts 7 and its only subfolder 5, so two files lie directly in "a". Folding would leave
    // them without a row.
    const QueueFolderTree tree({folder("/a", std::nullopt, "a", 7), folder("/a/b", QStringLiteral("/a"), "b", 5)}, Order::name);
    ASSERT_EQ(tree.nodes.size(), 2);
    EXPECT_EQ(tree.nodes[0].title, QStringLiteral("a"));
    EXPECT_EQ(tree.nodes[0].children, QList<qsizetype>{1});
    EXPECT_EQ(tree.nodes[1].parent, 0);
}

TEST(QueueFolderTree, SiblingOrders)
{
    // "a" and "b" tie at 100 bytes, which shows how ties are broken; the counts 1 to 5 are all
    // different.
    const QList<QueueFolder> folders{
        folder("/", std::nullopt, "/", 0),
        folder("/file10", QStringLiteral("/"), "file10", 1, 50),
        folder("/b", QStringLiteral("/"), "b", 3, 100),
        folder("/a", QStringLiteral("/"), "a", 2, 100),
        folder("/file9", QStringLiteral("/"), "file9", 5, 10),
        folder("/top", std::nullopt, "top", 4, 70), // a second top: sorted with the children of "/"
    };
    // Digits compare as numbers, so file9 comes before file10. The tie between "a" and "b" goes by
    // name in both size orders: they stay a, b whether the largest or the smallest comes first.
    const struct {
        Order order;
        QStringList expected;
    } cases[] = {
        {Order::name, {"a", "b", "file9", "file10", "top"}},
        {Order::nameDescending, {"top", "file10", "file9", "b", "a"}},
        {Order::size, {"a", "b", "top", "file10", "file9"}},
        {Order::sizeAscending, {"file9", "file10", "top", "a", "b"}},
        {Order::count, {"file9", "top", "b", "a", "file10"}},
        {Order::countAscending, {"file10", "a", "b", "top", "file9"}},
    };
    for (const auto &c : cases) {
        const QueueFolderTree tree(folders, c.order);
        EXPECT_EQ(titles(tree, tree.roots), c.expected) << QueueFolderTree::rawValue(c.order).toStdString();
        // The text form must read back to the same order, since that text is what gets stored.
        EXPECT_EQ(QueueFolderTree::order(QueueFolderTree::rawValue(c.order)), c.order);
        // An order also splits into a column name and a direction; putting the two together again
        // must give the same order.
        EXPECT_EQ(QueueFolderTree::column(QueueFolderTree::column(c.order), QueueFolderTree::ascending(c.order)), c.order);
    }
    EXPECT_EQ(QueueFolderTree::column(QStringLiteral("count"), true), Order::countAscending);
    EXPECT_EQ(QueueFolderTree::column(QStringLiteral("size"), false), Order::size);
    // An unknown column or order text gives no value rather than a default, so the caller has to
    // choose one.
    EXPECT_EQ(QueueFolderTree::column(QStringLiteral("type"), true), std::nullopt);
    EXPECT_EQ(QueueFolderTree::order(QStringLiteral("bogus")), std::nullopt);
}
