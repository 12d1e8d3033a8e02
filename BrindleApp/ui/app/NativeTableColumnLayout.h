#pragma once
// Keeps one table's column layout (order, widths, hidden columns) under its "table.<name>.columns.v1"
// key, written again after every move, resize, hide or show; optionally gives the header a
// context menu that shows or hides every column but the primary one.
//
// Columns are known by TableColumns::idRole. A column may have width bounds of its own
// (setBounds); otherwise the header's minimum and maximum section sizes apply. A column with
// bounds of its own is held within them whenever it is resized (a drag, a stored layout, code),
// so the width stored is always one the column may have. Equal bounds make a column of fixed
// width, which the user cannot resize. A column of fixed width (equal bounds, or a fixed resize
// mode) never takes the room left over: while it stands last, the header stops stretching its
// last section, and starts again once it no longer does. The last section the header stretches
// keeps its minimum: it takes only the room beyond it, and the table scrolls when there is less.
// A section of the header's resize mode Stretch or ResizeToContents is sized by the header alone.
#include "BrindleApp/app/TableColumnLayout.h"

#include <QAbstractItemView>
#include <QHash>
#include <QHeaderView>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <optional>
#include <utility>

class QMenu;
class UserDefaults;

class NativeTableColumnLayout : public QObject {
    Q_OBJECT
public:
    NativeTableColumnLayout(QHeaderView *header, QString key, QString primary, UserDefaults &defaults,
                            bool providesMenu = false, QObject *parent = nullptr);

    // Width bounds of one column; a minimum not below the maximum fixes its width. Set them before
    // restore() to have them apply to the stored layout and to the widths the view opened with.
    void setBounds(const QString &id, int minimum, int maximum);
    // Applies the stored layout; the constructor does this once with the header's own bounds.
    void restore();
    void save();

    // Identifiers that had a stored entry (after the restore), or that were written (after a save).
    const QSet<QString> &savedIDs() const { return m_savedIDs; }

    // The order the header menu lists the columns in: as they stand in the header, or as the
    // table defines them (a moved column keeps its place in the menu).
    enum class MenuOrder { display, definition };
    void setMenuOrder(MenuOrder order) { m_menuOrder = order; }
    // The header menu as it is just before it opens: every column but the primary, checked when shown.
    void fillMenu(QMenu &menu);
    void toggle(const QString &id);

    // Widens the "name" column so that the visible columns fill the view the first time it is
    // shown without a stored layout; false while the view is not on screen or has no width yet.
    static bool fillInitialWidth(QAbstractItemView *view, QHeaderView *header);

private:
    void showMenu(const QPoint &pos);
    void applyStored();
    int width(int logical) const;
    std::pair<int, int> bounds(int logical) const;
    bool isFixed(int logical) const;
    bool isStretched(int logical) const;
    // Keeps a resized section within its bounds; true when it had to be put back.
    bool keepWithinBounds(int logical, int size);
    void updateStretch();

    QPointer<QHeaderView> m_header;
    QString m_key;
    QString m_primary;
    UserDefaults &m_defaults;
    QSet<QString> m_savedIDs;
    QHash<QString, std::pair<int, int>> m_bounds;
    QHash<int, int> m_hiddenWidths; // Qt reports 0 for a hidden section; its last width is kept here
    std::optional<std::pair<int, int>> m_reported; // a section and the width being reported for it
    bool m_restoring = false;
    bool m_stretchSuspended = false; // the header stretched its last section until a fixed column stood last
    MenuOrder m_menuOrder = MenuOrder::display;
};
