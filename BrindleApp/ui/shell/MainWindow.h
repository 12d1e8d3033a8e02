#pragma once
// The workspace window: the sections in a sidebar, the selected section's view beside it, and a
// title that is the section's title (with the launcher badge's "(n) " in front). It registers
// itself with the tab model while it is open, and runs `onAppear` the first time it is shown.
#include <QHash>
#include <QMainWindow>

#include <functional>

class DockTile;
class LiveWindowTitle;
class QListWidget;
class QStackedWidget;
class WorkspaceTabs;
enum class WorkspaceSection;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{1200, 760};

    MainWindow(WorkspaceTabs &tabs, DockTile *badge, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The view of a section; a section without one shows its title only.
    void setSectionView(WorkspaceSection section, QWidget *view);
    QString sectionTitle() const;

    std::function<void()> onAppear;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showSection();

    WorkspaceTabs &m_tabs;
    LiveWindowTitle *m_title = nullptr;
    QListWidget *m_sidebar = nullptr;
    QStackedWidget *m_content = nullptr;
    QHash<int, QWidget *> m_views;
    bool m_appeared = false;
};
