/*
 * Sets up the queue table in its constructor and afterwards steps in only when the mouse selects.
 * The setup runs from general to particular: the model creates the columns, default widths and
 * hidden columns follow, and the stored layout is restored over them. Mouse selection asks the
 * model whether the row under the pointer is loaded.
 */
#include "BrindleApp/ui/queue/QueueTableView.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/NativeTableColumnLayout.h"
#include "BrindleApp/ui/app/NativeTableLocalization.h"
#include "BrindleApp/ui/queue/DownloadQueueView.h"
#include "BrindleApp/ui/queue/QueueProgressDelegate.h"
#include "BrindleApp/ui/queue/QueueTableModel.h"

#include <QHeaderView>

QueueTableView::QueueTableView(QueueTableModel *model, UserDefaults &defaults, QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("downloads.table"));
    // The header has no sections until the model is set, so resizing and hiding columns below
    // depend on this coming first.
    setModel(model);
    verticalHeader()->hide();
    // With fixed heights no row is measured by its contents, which would read rows the user has
    // not scrolled to.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The model has no sort of its own, so the view must not call it. This call also hides the
    // sort indicator, which is why the indicator is turned on after it.
    setSortingEnabled(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    setItemDelegateForColumn(int(QueueTableModel::columnIDs().indexOf(QStringLiteral("progress"))),
                             new QueueProgressDelegate(this));
    // One width for each id of columnIDs, in that order: 280 is for "name" and 190, the fourth,
    // for "progress". The loop runs over this list and indexes columnIDs with the same number.
    const QList<int> widths{280, 100, 220, 190, 90, 85, 85, 140, 220, 65, 220, 220};
    for (int i = 0; i < widths.size(); ++i) {
        horizontalHeader()->resizeSection(i, widths[i]);
        horizontalHeader()->setSectionHidden(i, QueueTableModel::hiddenAtFirst(QueueTableModel::columnIDs()[i]));
    }
    const QString &columnsKey = DownloadQueueView::columnsKey;
    // The layout this table kept under its former key, carried over once.
    const QString formerKey = QStringLiteral("ProductionQueueContinuousColumns");
    // Moved only when nothing is stored under the present key, so a newer layout is not
    // overwritten. It has to happen before the layout object restores from that key.
    if (!defaults.contains(columnsKey) && defaults.contains(formerKey)) {
        defaults.setValue(columnsKey, defaults.value(formerKey));
        defaults.remove(formerKey);
    }
    auto *layout = new NativeTableColumnLayout(horizontalHeader(), columnsKey, QStringLiteral("name"), defaults, true, this);
    layout->setMenuOrder(NativeTableColumnLayout::MenuOrder::definition);
    for (const QString &id : QueueTableModel::columnIDs())
        layout->setBounds(id, id == QLatin1String("name") ? 160 : 55, 10000);
    layout->restore();
    defaults.set(DownloadQueueView::columnsInitializedKey, true);
    // The titles are built anew on each call, so they come out in the language chosen at that
    // moment.
    new NativeTableLocalization(this, LanguageSelection::shared(), [] {
        QHash<QString, QString> titles;
        for (const QString &id : QueueTableModel::columnIDs())
            titles.insert(id, QueueTableModel::columnTitle(id));
        return titles;
    }, {}, this);
}

QItemSelectionModel::SelectionFlags QueueTableView::selectionCommand(const QModelIndex &index, const QEvent *event) const
{
    // The cast rests on the model given to the constructor; a model of another type must not be
    // set on this view.
    const auto *queue = static_cast<const QueueTableModel *>(model());
    const bool mouse = event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove);
    // Folder rows are known at once, so only file rows are checked. A drag across a row not loaded
    // leaves the selection as it was, while a key event or a missing event goes straight to the
    // base class.
    if (mouse && index.isValid() && index.row() >= queue->folderCount() && !queue->file(index.row()))
        return QItemSelectionModel::NoUpdate;
    return QTableView::selectionCommand(index, event);
}
