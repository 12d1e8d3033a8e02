#include "BrindleApp/ui/shell/MainWindow.h"

#include "BrindleApp/ui/app/LiveWindowTitle.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>

using namespace WorkspaceSections;

MainWindow::MainWindow(WorkspaceTabs &tabs, DockTile *badge, QWidget *parent) : QMainWindow(parent), m_tabs(tabs)
{
    setObjectName(QStringLiteral("browser"));
    resize(defaultSize);
    m_title = new LiveWindowTitle(this, sectionTitle(), badge);

    auto *splitter = new QSplitter(this);
    m_sidebar = new QListWidget(splitter);
    m_sidebar->setObjectName(QStringLiteral("sections"));
    for (WorkspaceSection section : allCases()) {
        auto *item = new QListWidgetItem(QIcon::fromTheme(systemImage(section)), title(section), m_sidebar);
        item->setData(Qt::UserRole, int(section));
    }
    m_content = new QStackedWidget(splitter);
    for (WorkspaceSection section : allCases()) {
        auto *placeholder = new QLabel(title(section), m_content);
        placeholder->setAlignment(Qt::AlignCenter);
        m_views.insert(int(section), placeholder);
        m_content->addWidget(placeholder);
    }
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({220, defaultSize.width() - 220});
    setCentralWidget(splitter);

    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < allCases().size())
            m_tabs.setSection(allCases().at(row));
    });
    connect(&m_tabs, &WorkspaceTabs::changed, this, &MainWindow::showSection);
    m_tabs.setBrowserWindow(this);
    showSection();
}

MainWindow::~MainWindow()
{
    if (m_tabs.browserWindow() == this)
        m_tabs.setBrowserWindow(nullptr);
}

QString MainWindow::sectionTitle() const
{
    return title(m_tabs.section());
}

void MainWindow::setSectionView(WorkspaceSection section, QWidget *view)
{
    QWidget *old = m_views.value(int(section));
    const int index = m_content->indexOf(old);
    m_content->insertWidget(index, view);
    m_content->removeWidget(old);
    delete old;
    m_views.insert(int(section), view);
    showSection();
}

void MainWindow::showSection()
{
    const WorkspaceSection section = m_tabs.section();
    const int row = int(allCases().indexOf(section));
    if (m_sidebar->currentRow() != row)
        m_sidebar->setCurrentRow(row);
    if (QWidget *view = m_views.value(int(section)); view && m_content->currentWidget() != view)
        m_content->setCurrentWidget(view);
    m_title->setTitle(sectionTitle());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    if (onAppear)
        onAppear();
}
