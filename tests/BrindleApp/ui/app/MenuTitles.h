#pragma once
// What a user reads in a menu: every item's title (submenus' items included), and the titles a
// table header's context menu offers when it is opened.
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QStringList>

namespace menutest {

inline QStringList titles(const QMenu &menu)
{
    QStringList out;
    for (QAction *action : menu.actions()) {
        if (action->isSeparator())
            continue;
        out.append(action->text());
        if (action->menu())
            out += titles(*action->menu());
    }
    return out;
}

// Right-clicks the header, reads the menu that opened and closes it again; empty when none did.
inline QStringList headerMenuTitles(QHeaderView &header)
{
    emit header.customContextMenuRequested(QPoint(5, header.height() / 2));
    QMenu *menu = nullptr;
    for (QMenu *m : header.findChildren<QMenu *>())
        if (m->isVisible())
            menu = m;
    if (!menu)
        return {};
    const QStringList out = titles(*menu);
    menu->close();
    return out;
}

} // namespace menutest
