#pragma once
// The small views around the hub user table: the toolbar button that acts on the one selected
// user, and the status bar with the hub's user counts, the
// list's loading progress, the count the filter shows and the last action's notice.
#include "BrindleApp/hublink/HubUserPage.h"

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class HubBrowserStore;
class HubUserList;
class HubUserTable;

class HubUserToolbarButton : public QToolButton {
    Q_OBJECT
public:
    HubUserToolbarButton(HubUserTable &table, const QString &title, const QString &icon, const QString &help,
                         std::function<bool(const HubUser &)> allows, std::function<void(const HubUser &)> action,
                         QWidget *parent = nullptr);
    std::optional<HubUser> selectedUser() const;
    void refresh();

private:
    HubUserTable &m_table;
    std::function<bool(const HubUser &)> m_allows;
    std::function<void(const HubUser &)> m_action;
};

class HubUsersStatusBar : public QWidget {
    Q_OBJECT
public:
    HubUsersStatusBar(HubBrowserStore &store, HubUserTable &table, bool namesHub, QWidget *parent = nullptr);

    static QString summary(HubBrowserStore &store, bool namesHub);
    static std::optional<QString> progress(HubBrowserStore &store);
    void setNotice(std::optional<QString> notice);
    QString trailing() const;
    QString leading() const;
    void refresh();

private:
    HubBrowserStore &m_store;
    HubUserTable &m_table;
    bool m_namesHub;
    std::optional<QString> m_notice;
    QLabel *m_summary;
    QLabel *m_trailing;
};
