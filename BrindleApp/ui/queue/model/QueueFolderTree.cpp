/*
 * Turns the flat list of queue folders into a tree whose nodes lie in one list and refer to each
 * other by position. The constructor groups the folders by parent, takes out the file-system root,
 * and walks the rest depth first with its own stack, folding chains and filling rowOf on the way.
 * Sibling order comes from before, which falls back on compareNames. The static methods translate
 * an order to and from its stored text and the outline's columns.
 */
#include "BrindleApp/ui/queue/model/QueueFolderTree.h"

#include "AppLocalization/L10n.h"


#include <algorithm>

namespace {
// Equal sizes or counts are settled by name, ascending in either direction: folders a and b with 5
// files each stand as a, b under both count orders.
bool before(const QueueFolder &a, const QueueFolder &b, QueueFolderTree::Order order)
{
    using Order = QueueFolderTree::Order;
    const auto byName = [&] { return QueueFolderTree::compareNames(a.name, b.name) < 0; };
    switch (order) {
    case Order::name:
        return byName();
    case Order::nameDescending:
        // The arguments are swapped rather than the result negated: equal names then give false
        // both ways, as the sort requires.
        return QueueFolderTree::compareNames(b.name, a.name) < 0;
    case Order::size:
        return a.totalBytes != b.totalBytes ? a.totalBytes > b.totalBytes : byName();
    case Order::sizeAscending:
        return a.totalBytes != b.totalBytes ? a.totalBytes < b.totalBytes : byName();
    case Order::count:
        return a.count != b.count ? a.count > b.count : byName();
    case Order::countAscending:
        return a.count != b.count ? a.count < b.count : byName();
    }
    return false;
}
}

int QueueFolderTree::compareNames(const QString &a, const QString &b)
{
    // Runs of digits compare by value (file9 before file10), the rest ignoring case; equal
    // texts under those rules fall back to the plain comparison so the order is total.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // The runs are compared as text, so no length can overflow a number. For file9 and
            // file10 the runs are "9" and "10", and the shorter one is the smaller value.
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            // The last digit always stays, so "000" becomes "0". The runs "007" and "7" are equal
            // here, and the comparison goes on behind them.
            while (da.size() > 1 && da.front() == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            // With zeros gone and lengths equal, the first differing digit decides the value.
            if (const int c = da.compare(db); c != 0)
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb) {
            const int c = QString::localeAwareCompare(QString(ca), QString(cb));
            if (c != 0)
                return c < 0 ? -1 : 1;
            // The locale may rank two different letters as equal; the character code then decides,
            // so differing letters never pass as the same.
            return ca < cb ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One text has run out, and the shorter goes first: "film" stands before "film 2".
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Reached by pairs such as "File" and "file" or "a07" and "a7", which only differ in ways the
    // loop passes over.
    const int plain = a.compare(b);
    return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}

QueueFolderTree::QueueFolderTree(const QList<QueueFolder> &folders, Order order)
{
    // These lists point into the caller's folders, which is enough because the nodes copy what
    // they keep. A folder whose parent is not in the list is never reached and gets no node.
    QHash<QString, QList<const QueueFolder *>> children;
    QList<const QueueFolder *> tops;
    for (const QueueFolder &folder : folders) {
        if (folder.parentID)
            children[*folder.parentID].append(&folder);
        else
            tops.append(&folder);
    }
    QList<const QueueFolder *> rootList;
    for (const QueueFolder *top : std::as_const(tops)) {
        // A folder's figures include its subfolders, as the folding test below also assumes, so
        // adding up the top folders counts each file once.
        total += top->count;
        totalBytes += top->totalBytes;
        // The root's children take its place at the top. The root gets no node, so its id has no
        // entry in rowOf.
        if (top->name == QLatin1String("/"))
            rootList.append(children.value(top->id));
        else
            rootList.append(top);
    }
    const auto sorted = [order](QList<const QueueFolder *> list) {
        std::stable_sort(list.begin(), list.end(),
                         [order](const QueueFolder *a, const QueueFolder *b) { return before(*a, *b, order); });
        return list;
    };
    struct Item {
        const QueueFolder *folder;
        std::optional<qsizetype> parent;
    };
    QList<Item> stack;
    const auto push = [&stack](const QList<const QueueFolder *> &list, std::optional<qsizetype> parent) {
        // Pushed back to front because the stack is read from its end: siblings a, b go in as b,
        // a, and a comes out first with its whole subtree ahead of b. Parents therefore stand
        // before their children in nodes.
        for (auto it = list.crbegin(); it != list.crend(); ++it)
            stack.append(Item{*it, parent});
    };
    push(sorted(rootList), std::nullopt);
    while (!stack.isEmpty()) {
        const Item item = stack.takeLast();
        QList<const QueueFolder *> chain{item.folder};
        for (;;) {
            // An equal count means the folder has no files of its own. A "media" of 12 files whose
            // one subfolder "films" has 12 becomes "media/films"; with 11 in "films", one file
            // lies in "media" and the chain ends there.
            const auto next = children.constFind(chain.last()->id);
            if (next == children.constEnd() || next->size() != 1 || next->first()->count != chain.last()->count)
                break;
            chain.append(next->first());
        }
        QStringList names;
        for (const QueueFolder *folder : std::as_const(chain))
            names.append(folder->name);
        const qsizetype index = nodes.size();
        // The node takes the id and figures of the deepest folder in the chain, while its title
        // joins all the names.
        nodes.append(Node{chain.last()->id, names.join(QLatin1Char('/')), chain.last()->count,
                          chain.last()->totalBytes, item.parent, {}});
        // Each folded id leads to the same node, so "media" and "media/films" are both found at
        // one position.
        for (const QueueFolder *folder : std::as_const(chain))
            rowOf.insert(folder->id, index);
        // The parent was appended before its children were pushed, so its position is valid. It is
        // reached by index because appending to nodes may move them in memory.
        if (item.parent)
            nodes[*item.parent].children.append(index);
        else
            roots.append(index);
        // Children come from the end of the chain; the folders before it had only the child that
        // is already folded in.
        push(sorted(children.value(chain.last()->id)), index);
    }
}

// These texts are what the settings hold, so renaming one would make a stored choice unknown, and
// storedOrder would fall back to name.
QString QueueFolderTree::rawValue(Order order)
{
    switch (order) {
    case Order::name: return QStringLiteral("name");
    case Order::size: return QStringLiteral("size");
    case Order::count: return QStringLiteral("count");
    case Order::nameDescending: return QStringLiteral("nameDescending");
    case Order::sizeAscending: return QStringLiteral("sizeAscending");
    case Order::countAscending: return QStringLiteral("countAscending");
    }
    return {};
}

std::optional<QueueFolderTree::Order> QueueFolderTree::order(const QString &raw)
{
    // Searching through rawValue keeps both directions in step, provided that a new order is also
    // added to allOrders.
    for (Order order : allOrders) {
        if (rawValue(order) == raw)
            return order;
    }
    return std::nullopt;
}

QString QueueFolderTree::title(Order order)
{
    switch (order) {
    case Order::name: return L10n::tr(ru("По имени"));
    case Order::size: return L10n::tr(ru("По размеру"));
    case Order::count: return L10n::tr(ru("По числу файлов"));
    case Order::nameDescending: return L10n::tr(ru("По имени, убывание"));
    case Order::sizeAscending: return L10n::tr(ru("По размеру, возрастание"));
    case Order::countAscending: return L10n::tr(ru("По числу файлов, возрастание"));
    }
    return {};
}

bool QueueFolderTree::ascending(Order order)
{
    // Plain size and count put the largest first, so only their Ascending forms count as
    // ascending.
    return order == Order::name || order == Order::sizeAscending || order == Order::countAscending;
}

QString QueueFolderTree::column(Order order)
{
    switch (order) {
    case Order::name:
    case Order::nameDescending: return QStringLiteral("name");
    case Order::size:
    case Order::sizeAscending: return QStringLiteral("size");
    case Order::count:
    case Order::countAscending: return QStringLiteral("count");
    }
    return {};
}

// Undoes the other column together with ascending: sizeAscending gives "size" and true, and those
// two give sizeAscending back. An unknown column asks for no order.
std::optional<QueueFolderTree::Order> QueueFolderTree::column(const QString &id, bool ascending)
{
    if (id == QLatin1String("name"))
        return ascending ? Order::name : Order::nameDescending;
    if (id == QLatin1String("size"))
        return ascending ? Order::sizeAscending : Order::size;
    if (id == QLatin1String("count"))
        return ascending ? Order::countAscending : Order::count;
    return std::nullopt;
}
