#pragma once
// The queue table: its columns, their widths and stored layout, and the progress bars. A click
// on a row still waiting for its page leaves the selection alone: its job is not known yet. The
// keyboard may still extend over such rows; the store resolves them.
#include <QTableView>

class QHeaderView;
class QueueTableModel;
class UserDefaults;

class QueueTableView : public QTableView {
public:
    QueueTableView(QueueTableModel *model, UserDefaults &defaults, QWidget *parent = nullptr);

    // A user's resize stops at the columns' minimum widths: `name`'s own, `other` for the rest.
    static void keepMinimumWidths(QHeaderView *header, int other, int name);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;
};
