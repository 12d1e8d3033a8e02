/*
 * Hosts the workspace's content in one window and replaces it when the services change. rebuild()
 * makes a new root, and adopt() takes over the toolbar of the root's tab and hands that tab the
 * hosted section views and transfers pane; the root's tabChanged signal runs adopt() again for a
 * later tab. Toolbar and hosted views leave the old content before it is destroyed. The tab
 * model's browser window pointer is set on construction and on show, and cleared on an accepted
 * close and on destruction.
 */
#include "BrindleApp/ui/shell/MainWindow.h"

#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/app/LiveWindowTitle.h"
#include "BrindleApp/ui/main/HubRegistryBrowserRoot.h"
#include "BrindleApp/ui/main/WindowProbes.h"
#include "BrindleApp/ui/main/WorkspaceBrowserTab.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QAction>
#include <QCloseEvent>
#include <QToolBar>

using namespace WorkspaceSections;

// rebuild() comes last because adopt() ends in showSection(), which needs m_title. The services
// are still default-made here, so this first content is replaced once setServices() is called.
MainWindow::MainWindow(WorkspaceTabs &tabs, DockTile *badge, QWidget *parent) : QMainWindow(parent), m_tabs(tabs)
{
    setObjectName(QStringLiteral("browser"));
    resize(defaultSize);
    setMinimumHeight(minimumContentHeight);
    setUnifiedTitleAndToolBarOnMac(true);
    m_title = new LiveWindowTitle(this, sectionTitle(), badge);
    new WorkspaceTableFocus(this);
    // Find puts the focus into the toolbar's search field.
    auto *find = new QAction(this);
    m_find = find;
    find->setShortcut(QKeySequence::Find);
    connect(find, &QAction::triggered, this, [this] {
        if (WorkspaceBrowserTab *tab = content())
            tab->focusSearch();
    });
    addAction(find);
    connect(&m_tabs, &WorkspaceTabs::changed, this, &MainWindow::showSection);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &MainWindow::showSection);
    m_tabs.setBrowserWindow(this);
    rebuild();
}

MainWindow::~MainWindow()
{
    // Another window may have registered itself since; clearing then would take that one away from
    // the tab model.
    if (m_tabs.browserWindow() == this)
        m_tabs.setBrowserWindow(nullptr);
}

void MainWindow::setServices(WorkspaceServices services)
{
    m_services = std::move(services);
    rebuild();
}

void MainWindow::rebuild()
{
    // The hosted views belong to the composition root: they outlive the content they sit in.
    for (const QPointer<QWidget> &view : std::as_const(m_views))
        if (view) {
            // As a child of the old root the view would be deleted with it; the window holds it
            // until adopt() hands it on.
            view->hide();
            view->setParent(this);
        }
    if (m_transfers) {
        m_transfers->hide();
        m_transfers->setParent(this);
    }
    releaseToolBar();
    m_root = new HubRegistryBrowserRoot(m_tabs, m_services, this);
    connect(m_root, &HubRegistryBrowserRoot::tabChanged, this, &MainWindow::adopt);
    setCentralWidget(m_root); // deletes the old root
    adopt(m_root->tab());
}

// The toolbar came from content that goes now: it goes back to it and ends with it. Left among
// the window's children it would outlive that content, and its field would call into freed memory.
void MainWindow::releaseToolBar()
{
    if (!m_toolBar)
        return;
    removeToolBar(m_toolBar);
    m_toolBar->hide();
    // The owner pointer is null when the tab was destroyed first; nobody is then left to give the
    // bar to, so it is deleted here.
    if (m_toolBarOwner)
        m_toolBar->setParent(m_toolBarOwner);
    else
        m_toolBar->deleteLater();
    m_toolBar = nullptr;
}

void MainWindow::adopt(WorkspaceBrowserTab *tab)
{
    releaseToolBar();
    // The same tab may be adopted again; a plain connection would then emit commandsChanged twice
    // for one refresh.
    connect(tab, &WorkspaceBrowserTab::refreshed, this, &MainWindow::commandsChanged, Qt::UniqueConnection);
    m_toolBar = tab->toolBar();
    m_toolBarOwner = tab;
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    m_toolBar->show();
    for (auto it = m_views.cbegin(); it != m_views.cend(); ++it)
        if (it.value())
            tab->setSectionView(WorkspaceSection(it.key()), it.value());
    if (m_transfers)
        tab->setTransfersPane(m_transfers);
    showSection();
}

WorkspaceBrowserTab *MainWindow::content() const
{
    return m_root ? m_root->tab() : nullptr;
}

void MainWindow::leaveFindToMenus()
{
    // m_find is a QPointer, so it turns null here and a second call deletes nothing.
    delete m_find;
}

std::optional<HubBrowserCommandActions> MainWindow::hubCommandActions() const
{
    WorkspaceBrowserTab *tab = content();
    return tab ? tab->commandActions() : std::nullopt;
}

QString MainWindow::sectionTitle() const
{
    return title(m_tabs.section());
}

void MainWindow::setSectionView(WorkspaceSection section, QWidget *view)
{
    // Remembered as well as passed on, so that adopt() can give the view to content built later. A
    // null view reaches the current tab but is skipped by adopt().
    m_views.insert(int(section), view);
    if (WorkspaceBrowserTab *tab = content())
        tab->setSectionView(section, view);
}

void MainWindow::setTransfersPane(QWidget *view)
{
    m_transfers = view;
    if (WorkspaceBrowserTab *tab = content())
        tab->setTransfersPane(view);
}

void MainWindow::showSection()
{
    // The window's title follows the section, whoever changes it (menu, sidebar, link).
    m_title->setTitle(sectionTitle());
}

void MainWindow::openFileList()
{
    if (WorkspaceBrowserTab *tab = content())
        tab->chooseList();
}

bool MainWindow::sidebarShown() const
{
    WorkspaceBrowserTab *tab = content();
    return !tab || tab->sidebarShown();
}

void MainWindow::setSidebarShown(bool shown)
{
    if (WorkspaceBrowserTab *tab = content())
        tab->setSidebarShown(shown);
}

bool MainWindow::canFullScreen() const
{
    return minimumSize() != maximumSize();
}

void MainWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // A window shown again after it was closed is the tab model's browser window again.
    m_tabs.setBrowserWindow(this);
    if (m_appeared)
        return;
    // Set before the call, so a show event that comes while onAppear runs does not start it again.
    m_appeared = true;
    if (onAppear)
        onAppear();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // Tested after the base handler, so a close that ends up ignored leaves the window registered.
    if (event->isAccepted() && m_tabs.browserWindow() == this)
        m_tabs.setBrowserWindow(nullptr);
}
