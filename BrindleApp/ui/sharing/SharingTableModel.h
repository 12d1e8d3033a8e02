#pragma once
// A read-only table model over rows worked out elsewhere: each column has a stored identifier,
// a title looked up at every call, and a cell function. Setting rows with the same identities in
// the same order only repaints; other changes reset the model (the owner restores its selection).
#include "BrindleApp/ui/sharing/model/SharingRows.h"

#include <QAbstractTableModel>
#include <QVariant>

#include <functional>

class SharingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString id;
        std::function<QString()> title;
        std::function<SharingText(int row)> cell;
    };
    SharingTableModel(QList<Column> columns, QObject *parent = nullptr);

    // `keys` identifies the rows; the cells read the owner's rows through the column functions.
    void setKeys(const QList<QVariant> &keys);
    const QList<QVariant> &keys() const { return m_keys; }
    void retitle();
    int columnOf(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    static constexpr int keyRole = Qt::UserRole + 1;
    static constexpr int toneRole = Qt::UserRole + 2;

private:
    QList<Column> m_columns;
    QList<QVariant> m_keys;
};

// Puts plain text on the clipboard, replacing what it held; an empty text changes nothing.
void sharingCopy(const QString &text);

// Sets `view` up as the sharing tables are: whole rows, several selected, no grid, no row
// header, alternating rows while there are rows.
class QTableView;
void styleSharingTable(QTableView *view);
void stripeSharingTable(QTableView *view, bool rows);
// The thin line between a table and its status bar.
class QFrame;
class QWidget;
QFrame *sharingDivider(QWidget *parent);
