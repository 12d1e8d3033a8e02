#pragma once
// Pieces both sections build the same way: their column tables (identifiers, titles, width
// bounds, the stored layout and widths), the centred strip of direction tabs and the dividers.
#include "BrindleApp/ui/workspace/WorkspaceInsetSegmentedControl.h"
#include "BrindleApp/workspace/WorkspaceSectionTabs.h"

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <span>

class NativeTableColumnLayout;
class QAbstractItemView;
class QFrame;
class QHeaderView;
class QObject;
class QWidget;
class RememberTableScroll;
class UserDefaults;

namespace SectionParts {
struct Column {
    const char *id;
    int minimum;
    int ideal;
};
QStringList ids(std::span<const Column> columns);
// The header title of every column either table has.
QString title(const QString &id);
// A table model's horizontal header: the column's identifier under `TableColumns::idRole`, its
// title for display.
QVariant header(std::span<const Column> columns, int section, Qt::Orientation orientation, int role);

struct ColumnMemory {
    NativeTableColumnLayout *layout = nullptr;
    RememberTableScroll *widths = nullptr;
};
// Ideal widths first, then the stored layout (order, hidden columns; "name" always shown) and the
// remembered widths under their keys.
ColumnMemory remember(QAbstractItemView *view, QHeaderView *header, std::span<const Column> columns,
                      const QString &layoutKey, const QString &widthsKey, UserDefaults &defaults, QObject *owner);

// The section's tab strip (WorkspaceTabStrip) with these sections' margins; the control is
// returned through `tabs`.
QWidget *tabStrip(QWidget *parent, const QString &objectName, WorkspaceInsetSegmentedControl *&tabs);
// The same, a click on a tab choosing that tab's value.
template <typename T>
QWidget *tabStrip(QWidget *parent, const QString &objectName, WorkspaceInsetSegmentedControl *&tabs,
                  QList<WorkspaceSectionTab<T>> (*list)(), std::function<void(T)> choose);
// Labels and tooltips of the tabs in the current language.
template <typename T>
void label(WorkspaceInsetSegmentedControl &control, const QList<WorkspaceSectionTab<T>> &tabs, const QString &help,
           const QString &accessibleName);
void label(WorkspaceInsetSegmentedControl &control, const QStringList &titles, const QString &help,
           const QString &accessibleName);
QFrame *divider(QWidget *parent);
}

template <typename T>
void SectionParts::label(WorkspaceInsetSegmentedControl &control, const QList<WorkspaceSectionTab<T>> &tabs,
                         const QString &help, const QString &accessibleName)
{
    QStringList titles;
    for (const auto &tab : tabs)
        titles << tab.title;
    label(control, titles, help, accessibleName);
}

template <typename T>
QWidget *SectionParts::tabStrip(QWidget *parent, const QString &objectName, WorkspaceInsetSegmentedControl *&tabs,
                                QList<WorkspaceSectionTab<T>> (*list)(), std::function<void(T)> choose)
{
    QWidget *strip = tabStrip(parent, objectName, tabs);
    QObject::connect(tabs, &WorkspaceInsetSegmentedControl::activated, parent, [list, choose](int segment) {
        const auto all = list();
        if (segment >= 0 && segment < all.size())
            choose(all[segment].value);
    });
    return strip;
}
