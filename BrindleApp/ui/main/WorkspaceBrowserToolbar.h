#pragma once
// The main window's toolbar: the detail's title, connect, new message, the inspector switch and
// the search field with the recent searches offered under it and in a menu at its end. What the
// field's text does belongs to the window; the toolbar hands it over.
#include <QToolBar>

#include <functional>

class HubWindowLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QStringListModel;
class SearchCenter;

class WorkspaceBrowserToolbar : public QToolBar {
public:
    struct Hooks {
        std::function<void()> connect;
        std::function<void()> newMessage;
        std::function<void()> toggleInspector;
        std::function<void(const QString &)> edited; // the user changed the field's text
        std::function<void()> submitted;
        std::function<SearchCenter *()> searches; // none without a registry
        std::function<bool()> offersRecentSearches;
    };
    WorkspaceBrowserToolbar(Hooks hooks, QWidget *parent = nullptr);

    // The buttons and the title as the layout has them.
    void showLayout(const HubWindowLayout &layout);
    // The field's prompt and text; a read-only field takes nothing typed.
    void showField(const QString &prompt, const QString &text, bool readOnly);
    void refreshRecentSearches();

    QLineEdit *field() const { return m_field; }
    QMenu *recentSearchesMenu() const { return m_recentMenu; }
    QAction *recentSearchesAction() const { return m_recentAction; }

private:
    void fillRecentSearchesMenu();
    // A recent query chosen: the field takes it as if typed.
    void take(const QString &query);

    Hooks m_hooks;
    QAction *m_connect;
    QAction *m_newMessage;
    QAction *m_inspectorAction;
    // The window is setting the toggle to what it shows: not the user asking.
    bool m_showingLayout = false;
    QLabel *m_title;
    QLineEdit *m_field;
    QStringListModel *m_recent;
    QAction *m_recentAction;
    QMenu *m_recentMenu;
};
