#pragma once
// The favourite download folders: add through a folder panel, rename in place with a double
// click, reorder by dragging, remove from the list (the folders on disk are never touched).
#include <QDialog>

#include <functional>

class QListWidget;
class QToolButton;
class SettingsNamedPlaces;

class NamedDownloadPlacesSheet : public QDialog {
    Q_OBJECT
public:
    NamedDownloadPlacesSheet(SettingsNamedPlaces &named, QWidget *parent = nullptr,
                             std::function<void(std::function<void(const QString &)>)> chooseFolder = {});
    QListWidget *list() const { return m_list; }
    void addFolder(const QString &path);
    void removeSelected();

private:
    void refresh();
    SettingsNamedPlaces &m_named;
    std::function<void(std::function<void(const QString &)>)> m_chooseFolder;
    QListWidget *m_list;
    QToolButton *m_remove;
    bool m_refreshing = false;
    bool m_renaming = false;
    bool m_refreshQueued = false;
};
