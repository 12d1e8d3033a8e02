#pragma once
// The queue table: its columns, their widths and stored layout, and the progress bars. A click
// on a row still waiting for its page leaves the selection alone: its job is not known yet. The
// keyboard may still extend over such rows; the store resolves them.
#include <QTableView>

class QueueTableModel;
class UserDefaults;

class QueueTableView : public QTableView {
public:
    QueueTableView(QueueTableModel *model, UserDefaults &defaults, QWidget *parent = nullptr);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index, const QEvent *event) const override;
};
