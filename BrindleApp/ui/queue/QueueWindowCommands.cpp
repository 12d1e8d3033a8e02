/*
 * Builds the search menu and the folder-order menu over two pieces of state: the find function
 * held here and the order kept in the defaults. The order is not copied into this object, so marks
 * and choices read it from the defaults each time. Choosing an order writes the setting, and the
 * defaults' changed signal then moves the check mark. The defaults are held by reference and have
 * to outlive this object.
 */
#include "BrindleApp/ui/queue/QueueWindowCommands.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

QueueWindowCommands::QueueWindowCommands(UserDefaults &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {}

QueueFolderTree::Order QueueWindowCommands::storedOrder(const UserDefaults &defaults)
{
    // Both an absent setting and a text that names no order end as the order by name.
    return QueueFolderTree::order(defaults.string(QueueFolderTree::orderKey).value_or(QString()))
        .value_or(QueueFolderTree::Order::name);
}

void QueueWindowCommands::setFind(std::function<void()> find)
{
    m_find = std::move(find);
    // The function may be set before the menu exists; searchMenu then takes the enabled state from
    // m_find itself.
    if (m_findAction)
        m_findAction->setEnabled(bool(m_find));
}

QMenu *QueueWindowCommands::searchMenu(QWidget *parent)
{
    auto *menu = new QMenu(L10n::tr(ru("Поиск")), parent);
    m_findAction = menu->addAction(L10n::tr(ru("Найти…")));
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::ApplicationShortcut);
    m_findAction->setEnabled(bool(m_find));
    // Read again when chosen: the window in front may have changed since the menu was built.
    connect(m_findAction, &QAction::triggered, this, [this] {
        if (m_find)
            m_find();
    });
    // The texts are set again at each opening because the interface language may have changed
    // since.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->setTitle(L10n::tr(ru("Поиск")));
        if (!m_findAction)
            return;
        m_findAction->setText(L10n::tr(ru("Найти…")));
        m_findAction->setEnabled(bool(m_find));
    });
    return menu;
}

QMenu *QueueWindowCommands::folderOrderMenu(QWidget *parent)
{
    auto *menu = new QMenu(L10n::tr(ru("Сортировать папки очереди")), parent);
    auto *group = new QActionGroup(menu);
    group->setExclusive(true);
    for (QueueFolderTree::Order order : QueueFolderTree::allOrders) {
        QAction *action = menu->addAction(QueueFolderTree::title(order));
        action->setCheckable(true);
        // The stored text travels with the action, so mark can find its order again without a
        // second list.
        action->setData(QueueFolderTree::rawValue(order));
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, order] {
            // Picking the order already in force writes nothing to the defaults.
            if (storedOrder(m_defaults) != order)
                m_defaults.set(QueueFolderTree::orderKey, QueueFolderTree::rawValue(order));
        });
    }
    const auto mark = [this, menu] {
        const QString chosen = QueueFolderTree::rawValue(storedOrder(m_defaults));
        for (QAction *action : menu->actions()) {
            const auto order = QueueFolderTree::order(action->data().toString());
            action->setChecked(action->data().toString() == chosen);
            if (order)
                action->setText(QueueFolderTree::title(*order));
        }
        menu->setTitle(L10n::tr(ru("Сортировать папки очереди")));
    };
    mark();
    connect(menu, &QMenu::aboutToShow, menu, mark);
    // The menu is the context, so the connection ends with it; the defaults may live longer, and
    // mark holds a bare pointer to the menu.
    connect(&m_defaults, &UserDefaults::changed, menu, [mark](const QString &key) {
        if (key == QueueFolderTree::orderKey)
            mark();
    });
    return menu;
}
