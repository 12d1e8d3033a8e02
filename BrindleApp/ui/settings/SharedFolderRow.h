#pragma once
// One line of the shared list: the item's icon, its published name (a folder's can be renamed in
// place with a double click), its local path and its indexing state.
#include "BrindleApp/settings/ShareRow.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

class SharedFolderRow : public QWidget {
    Q_OBJECT
public:
    using Rename = std::function<void(const ShareRow &, const QString &)>;
    SharedFolderRow(const ShareRow &row, Rename rename, QWidget *parent = nullptr);
    const ShareRow &row() const { return m_row; }
    bool isEditing() const { return m_editing; }
    void beginEditing();
    void commit();
    void cancel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    ShareRow m_row;
    Rename m_rename;
    QLabel *m_title;
    QLineEdit *m_field;
    bool m_editing = false;
};
