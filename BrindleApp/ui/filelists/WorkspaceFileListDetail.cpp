/*
 * Keeps a widget stack in step with the list selected in the workspace: page 0 is the empty state,
 * and a host widget with toolbar, table pane and inspector is built for one list at a time.
 * refresh() runs when the tabs change and compares the selected id with m_shown; a different id
 * discards the host and calls build(). The buttons built there act on the list's store, and
 * refreshControls() brings them in line again when that store changes. Picked and dropped files
 * both end in openFile(), which selects the new list.
 */
#include "BrindleApp/ui/filelists/WorkspaceFileListDetail.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/foundation/TigerTreeRoot.h"
#include "BrindleApp/ui/downloads/DownloadPlaceItems.h"
#include "BrindleApp/ui/filelists/SavedFileListInspector.h"
#include "BrindleApp/ui/app/GripSplitter.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/filelists/SavedFileListPicker.h"
#include "BrindleApp/workspace/WorkspaceFileListPresentation.h"
#include "BrindleApp/workspace/WorkspaceTabs.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

WorkspaceFileListDetail::WorkspaceFileListDetail(WorkspaceTabs &tabs, UserDefaults &defaults, SavedFileListPane::Services services,
                                                 QWidget *parent)
    : QWidget(parent), m_tabs(tabs), m_defaults(defaults), m_services(std::move(services))
{
    setObjectName(QStringLiteral("filelists.detail"));
    setAcceptDrops(true);
    // No shortcut of its own: Ctrl+Shift+O is the application's "Открыть список файлов…", which
    // works in every section; a second action on the same keys would leave Qt firing neither.
    m_openAction = new QAction(this);
    connect(m_openAction, &QAction::triggered, this, &WorkspaceFileListDetail::openList);
    addAction(m_openAction);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);
    PlaceholderView::Look look;
    look.titleScale = 1.3;
    look.descriptionDimmed = false;
    look.descriptionMinimumWidth = 320;
    look.descriptionMaximumWidth = 480;
    // The placeholder is added first and so holds index 0, which refresh() and emptyTitle() rely
    // on.
    m_empty = new PlaceholderView(QStringLiteral("filelists.placeholder"), QStringLiteral("folder-remote"), look, m_stack);
    m_stack->addWidget(m_empty);

    connect(&m_tabs, &WorkspaceTabs::changed, this, &WorkspaceFileListDetail::refresh);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageDidChange, this, &WorkspaceFileListDetail::retranslate);
    // Besides setting the texts this runs the first refresh(), so a list that is already selected
    // appears at once. It has to come last because it uses the action, the stack and the
    // placeholder.
    retranslate();
}

WorkspaceFileListDetail::~WorkspaceFileListDetail() = default;

void WorkspaceFileListDetail::openList()
{
    // The picker answers through a callback, and this pane may be gone by then; the guarded
    // pointer turns a late answer into nothing.
    QPointer<WorkspaceFileListDetail> self(this);
    SavedFileListPicker::choose(window(), [self](const QUrl &file) {
        if (self)
            self->openFile(file);
    });
}

void WorkspaceFileListDetail::openFile(const QUrl &file)
{
    const QUuid id = m_tabs.prepareFile(file);
    // Called for its effect, as the result is dropped. refresh() uses only existingPresentation()
    // and shows the empty state when that returns null, so the presentation is requested before
    // the list is selected.
    m_tabs.presentation(id);
    m_tabs.setSelectedList(id);
    // If selecting the list has already triggered a refresh, this one finds m_shown equal to the
    // selection and keeps the host just built.
    refresh();
}

bool WorkspaceFileListDetail::openDropped(const QMimeData *data)
{
    const QUrl file = SavedFileListPicker::droppedList(data);
    if (file.isEmpty())
        return false;
    openFile(file);
    return true;
}

void WorkspaceFileListDetail::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers the drop only if the drag was accepted on entering, so data without a list file
    // is turned away here already.
    if (!SavedFileListPicker::droppedList(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void WorkspaceFileListDetail::dropEvent(QDropEvent *event)
{
    if (openDropped(event->mimeData()))
        event->acceptProposedAction();
}

QString WorkspaceFileListDetail::emptyTitle() const
{
    // The placeholder keeps its last title while a list covers it, so the title is reported only
    // when page 0 is in front.
    return m_stack->currentIndex() == 0 ? m_empty->title() : QString();
}

void WorkspaceFileListDetail::retranslate()
{
    // Without clearing first, each language change would add one more button.
    m_empty->clearButtons();
    m_empty->addButton(L10n::tr(ru("Открыть…")), QStringLiteral("filelists.placeholder.open"), false, [this] { openList(); });
    m_openAction->setText(L10n::tr(ru("Открыть список файлов")));
    // The host is made anew so that every text of it follows the language.
    if (m_host) {
        m_stack->removeWidget(m_host);
        m_host->deleteLater();
        m_host = nullptr;
        // Forgetting the shown id makes refresh() build a new host although the same list is still
        // selected.
        m_shown.reset();
    }
    refresh();
}

void WorkspaceFileListDetail::refresh()
{
    const auto &selected = m_tabs.selectedList();
    WorkspaceFileListPresentation *presentation = selected ? m_tabs.existingPresentation(*selected) : nullptr;
    if (!presentation) {
        if (m_host) {
            m_stack->removeWidget(m_host);
            // Deletion waits for the event loop, so a handler of one of the host's own widgets can
            // finish if it led here. Clearing m_host keeps a later refresh from removing the same
            // widget twice.
            m_host->deleteLater();
            m_host = nullptr;
        }
        // With the id forgotten, selecting the same list again builds a new host instead of
        // looking for the discarded one.
        m_shown.reset();
        const bool none = m_tabs.fileLists().isEmpty();
        m_empty->show(none ? L10n::tr(ru("Нет открытых списков")) : L10n::tr(ru("Список не выбран")),
                      none ? L10n::tr(ru("Дважды щёлкните пользователя на хабе или откройте сохранённый список.")) : QString());
        m_stack->setCurrentIndex(0);
        return;
    }
    // Another list gets a browser of its own, so nothing of the last one carries over.
    if (m_shown != *selected) {
        if (m_host) {
            m_stack->removeWidget(m_host);
            m_host->deleteLater();
        }
        m_shown = *selected;
        // build() overwrites m_host and the pointers to the controls, so the old host has to be
        // taken out of the stack before this call.
        build(*presentation);
    }
    m_stack->setCurrentWidget(m_host);
}

void WorkspaceFileListDetail::build(WorkspaceFileListPresentation &presentation)
{
    m_presentation = &presentation;
    SavedFileListStore &store = presentation.store();
    m_host = new QWidget(m_stack);
    auto *column = new QVBoxLayout(m_host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *toolbar = new QWidget(m_host);
    auto *tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(8, 4, 8, 4);
    auto tool = [&](const QString &icon, const QString &text) {
        auto *b = new QToolButton(toolbar);
        b->setIcon(QIcon::fromTheme(icon));
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        return b;
    };
    m_back = tool(QStringLiteral("go-previous"), L10n::tr(ru("Назад")));
    m_back->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_back->setShortcut(QKeySequence::Back);
    m_back->setToolTip(L10n::tr(ru("Назад (Alt+Left)")));
    m_forward = tool(QStringLiteral("go-next"), L10n::tr(ru("Вперёд")));
    m_forward->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_forward->setShortcut(QKeySequence::Forward);
    m_forward->setToolTip(L10n::tr(ru("Вперёд (Alt+Right)")));
    // The button handlers hold a guarded pointer because the store can disappear before the
    // buttons do; a click then does nothing.
    QPointer<SavedFileListStore> s(&store);
    connect(m_back, &QToolButton::clicked, this, [s] {
        if (s)
            s->goBack();
    });
    connect(m_forward, &QToolButton::clicked, this, [s] {
        if (s)
            s->goForward();
    });
    tools->addWidget(m_back);
    tools->addWidget(m_forward);
    tools->addStretch(1);
    // Without a download service neither button is made and m_download stays null.
    // refreshControls() relies on this: once it has seen m_download, it uses m_services.downloads
    // without another test.
    if (SingleDownloadStore *downloads = m_services.downloads) {
        QPointer<SingleDownloadStore> d(downloads);
        m_download = tool(QStringLiteral("go-down"), L10n::tr(ru("Скачать")));
        connect(m_download, &QToolButton::clicked, this, [s, d] {
            // The selection is read when the button is clicked, not when it is built, so the rows
            // selected at that moment are queued.
            if (s && d)
                SavedFileListPane::download(s->selectedIDs(), *s, *d, DownloadPlace::proposed(), std::nullopt);
        });
        m_places = tool(QStringLiteral("folder-download"), L10n::tr(ru("Скачать в")));
        m_places->setAccessibleName(L10n::tr(ru("Скачать в")));
        m_places->setToolTip(L10n::tr(ru("Поставить выбранное в очередь в выбранную папку")));
        m_places->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(m_places);
        connect(menu, &QMenu::aboutToShow, this, [menu, s, d] {
            // The menu is filled anew at each opening, so its places are current; without the
            // clear, the entries of earlier openings would pile up.
            menu->clear();
            if (!s || !d)
                return;
            DownloadPlaceItems::fill(*menu, d->placeMenu(), [s, d](const DownloadPlace &place) {
                if (s && d)
                    SavedFileListPane::download(s->selectedIDs(), *s, *d, place, std::nullopt);
            });
        });
        m_places->setMenu(menu);
        tools->addWidget(m_download);
        tools->addWidget(m_places);
    }
    m_details = tool(QStringLiteral("dialog-information"), L10n::tr(ru("Сведения")));
    m_details->setCheckable(true);
    m_details->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    m_details->setToolTip(L10n::tr(ru("Показать или скрыть сведения (Ctrl+I)")));
    connect(m_details, &QToolButton::clicked, this, [s] {
        // Only the store is changed here. The button's check mark and the inspector's visibility
        // are then set from it in refreshControls(), which keeps both in agreement with the store.
        if (s)
            s->setShowsInspector(!s->showsInspector());
    });
    tools->addWidget(m_details);
    column->addWidget(toolbar);

    auto *split = new GripSplitter(Qt::Horizontal, m_host);
    QPointer<WorkspaceFileListPresentation> p(&presentation);
    m_pane = new SavedFileListPane(store, m_defaults, {}, m_services, false, split);
    m_inspector = new SavedFileListInspector(store, split);
    split->addWidget(m_pane);
    split->addWidget(m_inspector);
    // Only the pane has a stretch factor, so extra width goes to the table while the inspector
    // keeps its size.
    split->setStretchFactor(0, 1);
    split->setSizes({900, 300});
    column->addWidget(split, 1);
    m_stack->addWidget(m_host);
    // With the host as context the connection ends when the host is destroyed, so the store of a
    // list shown earlier stops driving the controls.
    connect(&store, &SavedFileListStore::changed, m_host, [this] { refreshControls(); });
    // The signal reports later changes only, so the initial state of the buttons is set by hand.
    refreshControls();
}

void WorkspaceFileListDetail::refreshControls()
{
    // Both are guarded pointers and may have become null since build(), for instance when the list
    // was closed.
    if (!m_presentation || !m_pane)
        return;
    SavedFileListStore &store = m_presentation->store();
    // The retry action exists only while the list can be fetched again, and checks that anew.
    QPointer<WorkspaceFileListPresentation> p(m_presentation);
    const bool canRetry = m_presentation->canRetryRemote();
    // The last value is kept as a property on the pane, so the retry callback is replaced only
    // when the answer changes. A new pane has no such property, which reads as false; the
    // isValid() test makes the first run set the callback even when canRetry is false.
    if (canRetry != m_pane->property("canRetry").toBool() || !m_pane->property("canRetry").isValid()) {
        m_pane->setProperty("canRetry", canRetry);
        m_pane->setRetryRemote(canRetry ? std::function<void()>([p] {
            if (p && p->canRetryRemote())
                p->retryRemote();
        })
                                        : std::function<void()>());
    }
    m_back->setEnabled(!store.backward().isEmpty());
    m_forward->setEnabled(!store.onward().isEmpty());
    m_inspector->setVisible(store.showsInspector());
    m_details->setChecked(store.showsInspector());
    if (!m_download)
        return;
    const bool can = SavedFileListPane::canDownload(store);
    bool queued = false;
    // Only a single selected file can count as queued. A folder, several rows, a missing or
    // invalid TTH, or no queue leaves the flag false, and the button keeps its plain download
    // text.
    if (store.selectedIDs().size() == 1 && store.document() && m_services.downloads->queue()) {
        const qint64 id = *store.selectedIDs().begin();
        const DCFileList &list = *store.document();
        if (id >= 0 && id < list.nodeCount() && !list.isDirectory(id))
            if (const auto tth = list.tth(id))
                if (const auto root = TigerTreeRoot::validating(*tth))
                    queued = !m_services.downloads->queue()->queue().unfinished(*root, list.size(id)).empty();
    }
    m_download->setText(queued ? L10n::tr(ru("Добавить источник")) : L10n::tr(ru("Скачать")));
    m_download->setIcon(QIcon::fromTheme(queued ? QStringLiteral("list-add-user") : QStringLiteral("go-down")));
    m_download->setToolTip(queued ? L10n::tr(ru("Этот файл уже в очереди: пользователь станет ещё одним источником"))
                                  : L10n::tr(ru("Поставить выбранный файл или папку в очередь")));
    // The queued flag changes only the look of the button. A file already in the queue can still
    // be requested, which adds this user as a source.
    m_download->setEnabled(can);
    m_places->setEnabled(can);
}
