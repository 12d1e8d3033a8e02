#pragma once
// The users of one hub in a table: rows come from the table model with row inserts and removes
// (a reload when their order changes, which keeps the current user), the selection and the sort
// go both ways between the table and the model, the header menu shows and hides columns (kept
// under "table.hubUsers.columns.v1"), a double click opens a user's list, and the context menu
// acts on the chosen users through the host's actions.
#include "BrindleApp/ui/hubsession/HubUserActions.h"

#include <QTableView>

class HubUserCells;
class HubUserTable;
class NativeTableColumnLayout;
class UserDefaults;

class HubUserTableView : public QTableView {
    Q_OBJECT
public:
    static inline const QString layoutKey = QStringLiteral("table.hubUsers.columns.v1");

    HubUserTableView(HubUserTable &table, UserDefaults &defaults, QWidget *parent = nullptr);

    void setActions(HubUserActions actions) { m_actions = std::move(actions); }
    const HubUserActions &actions() const { return m_actions; }
    HubUserCells &cells() const { return *m_cells; }

    // The users a menu opened over `clickedRow` (-1: below the rows) acts on, in row order.
    QList<HubUser> chosen(int clickedRow) const;
    // Builds the context menu for a click on `clickedRow`; an unselected clicked row becomes
    // the selection first. False when there is nobody to act on (no menu is shown).
    bool fillMenu(QMenu &menu, int clickedRow);
    void openRow(int row);

protected:
    void changeEvent(QEvent *event) override;

private:
    void toTable();
    void fromTable();
    void sortClicked(int section);
    void showSort();
    QMenu *copyMenu(const QList<HubUser> &users, QMenu &parent);
    QMenu *slotMenu(const QList<HubUser> &users, const QList<HubUser> &grantable, QMenu &parent);

    HubUserTable &m_table;
    HubUserCells *m_cells;
    NativeTableColumnLayout *m_layout = nullptr;
    HubUserActions m_actions;
    bool m_updating = false;
    QString m_currentNick; // across a reload of the rows
};
