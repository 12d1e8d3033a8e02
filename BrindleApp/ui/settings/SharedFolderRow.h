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
    // New data for the same line (its state, name or path changed): shown in place, so an open
    // edit stays open with what was typed so far.
    void setRow(const ShareRow &row);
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
    QLabel *m_icon;
    QLabel *m_title;
    QLineEdit *m_field;
    class SharedFolderPathLabel *m_path;
    QLabel *m_state;
    bool m_editing = false;
};
