/*
 * Puts a browsed file list on screen: a stack that switches between a state page and the table,
 * with a footer below for path, status and buttons. The store's change signal drives one refresh
 * that picks the page, updates the table or the state texts, reinstalls the download actions and
 * refreshes the footer. Ownership marks follow a separate, throttled path fed by the share, queue
 * and history signals. Opening and downloading are static functions that get their stores as
 * arguments, so callbacks can hold those stores weakly and check them when they run.
 */
#include "BrindleApp/ui/filelists/SavedFileListPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/downloads/frontend/SingleDownloadStore.h"
#include "BrindleApp/history/TransferHistoryStore.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/filelists/SavedFileListTexts.h"
#include "BrindleApp/ui/search/WorkspaceStatusBar.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QFrame *line(QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setFrameShape(QFrame::HLine);
    f->setFrameShadow(QFrame::Sunken);
    return f;
}

QLabel *centred(QWidget *parent, bool bold = false)
{
    auto *l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    if (bold) {
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * 1.3);
        f.setBold(true);
        l->setFont(f);
    }
    return l;
}

QPixmap symbol(const QString &name, int size)
{
    // The folder icon stands in when the theme lacks the requested one.
    return QIcon::fromTheme(name, QIcon::fromTheme(QStringLiteral("folder"))).pixmap(size, size);
}

// A QSet has no defined order; sorting the ids makes the order of a request repeatable.
QList<qint64> sorted(const QSet<qint64> &ids)
{
    QList<qint64> list(ids.begin(), ids.end());
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// A replaceable hook: open() goes through it, so the desktop call can be swapped without touching
// the lookup.
std::function<bool(const QString &)> SavedFileListPane::openLocal = [](const QString &path) {
    return WidgetDownloadPanels::openWithDesktop(path);
};

SavedFileListPane::SavedFileListPane(SavedFileListStore &store, UserDefaults &defaults, std::function<void()> retryRemote,
                                     Services services, bool isOwnShare, QWidget *parent)
    : QWidget(parent), m_store(store), m_retryRemote(std::move(retryRemote)), m_services(std::move(services)),
      m_isOwnShare(isOwnShare)
{
    setObjectName(QStringLiteral("saved-filelist.pane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    // Page 0 of the stack, shown while there is no list. refresh() and the accessors at the end
    // select pages by index, so the order of the two addWidget calls matters.
    auto *state = new QWidget(m_stack);
    auto *stateColumn = new QVBoxLayout(state);
    stateColumn->addStretch(1);
    m_stateIcon = centred(state);
    m_stateTitle = centred(state, true);
    m_stateText = centred(state);
    m_stateText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_stateProgress = new QProgressBar(state);
    m_stateProgress->setFixedWidth(280);
    m_stateProgress->setTextVisible(false);
    m_stateAction = new QPushButton(state);
    m_stateText->setMaximumWidth(480);
    m_stateText->setMinimumWidth(320);
    for (QWidget *w : {static_cast<QWidget *>(m_stateIcon), static_cast<QWidget *>(m_stateTitle),
                       static_cast<QWidget *>(m_stateProgress), static_cast<QWidget *>(m_stateText)})
        stateColumn->addWidget(w, 0, Qt::AlignHCenter);
    stateColumn->addSpacing(8);
    stateColumn->addWidget(m_stateAction, 0, Qt::AlignHCenter);
    stateColumn->addStretch(1);
    // One button has two jobs, decided at the moment of the click: it cancels while the store is
    // loading and retries otherwise. refresh() picks the matching caption.
    connect(m_stateAction, &QPushButton::clicked, this, [this] {
        if (m_store.isLoading())
            m_store.cancelReading();
        else if (m_retryRemote)
            m_retryRemote();
    });
    m_stack->addWidget(state);

    auto *listPage = new QWidget(m_stack);
    auto *grid = new QGridLayout(listPage);
    grid->setContentsMargins(0, 0, 0, 0);
    m_table = new SavedFileListTable(store, defaults, isOwnShare, listPage);
    grid->addWidget(m_table, 0, 0);
    PlaceholderView::Look look;
    look.titleScale = 1.3;
    look.descriptionDimmed = false;
    look.descriptionMinimumWidth = 320;
    look.descriptionMaximumWidth = 420;
    look.margin = std::nullopt;
    look.spacing = std::nullopt;
    look.passesClicks = true;
    m_placeholder = new PlaceholderView(QStringLiteral("filelist.placeholder"), QString(), look, listPage);
    // The placeholder shares the table's grid cell, so it lies over the table instead of taking
    // space from it.
    grid->addWidget(m_placeholder, 0, 0, Qt::AlignCenter);
    m_stack->addWidget(listPage);

    column->addWidget(line(this));
    // Without a download store the footer gets no matcher and therefore never shows its compare
    // button.
    m_footer = new SavedFileListFooter(store, m_services.downloads ? m_services.matcher : nullptr, this);
    column->addWidget(m_footer);

    if (m_services.downloads || m_services.share) {
        SingleDownloadStore *downloads = m_services.downloads;
        ShareStore *share = m_services.share;
        TransferHistoryStore *history = downloads ? m_services.history : nullptr;
        // The table keeps this callback, so the stores are captured as QPointers. One that is
        // destroyed turns into null, which the lookup treats as absent.
        m_table->setOwnership([downloads = QPointer(downloads), share = QPointer(share), history = QPointer(history)](
                                  const DCFileList::Node &node) {
            return SavedFileListOwnership::of(node, share, downloads, history);
        });
    }
    // A burst of store changes (a folder being queued) redraws the marks once a second at most.
    m_ownershipThrottle.setSingleShot(true);
    m_ownershipThrottle.setInterval(1000);
    // The version goes up before each redraw, so the table is handed a new number every time.
    connect(&m_ownershipThrottle, &QTimer::timeout, this, [this] {
        ++m_ownershipVersion;
        m_table->refreshOwnership(m_ownershipVersion);
    });
    auto changed = [this] { ownershipChanged(); };
    if (m_services.downloads) {
        connect(m_services.downloads, &SingleDownloadStore::changed, this, changed);
        // The store's answer to a download the user asked for in the list on screen.
        connect(m_services.downloads, &SingleDownloadStore::changed, this, [this] {
            // A pane that is off screen ignores the answer, since it may belong to a list shown
            // elsewhere.
            if (!isVisible())
                return;
            const SingleDownloadStore &store = *m_services.downloads;
            // A notice takes precedence over the ordinary message; with neither, the footer goes
            // back to its own status.
            m_footer->setDownloadOutcome(store.notice() ? store.notice() : store.message());
        });
        // The signal merely starts the timer. The marks are looked up when it fires, not while the
        // signal is being delivered.
        if (DownloadQueueStore *queue = m_services.downloads->queue())
            connect(queue, &DownloadQueueStore::willChange, this, changed);
        if (m_services.history)
            connect(m_services.history, &TransferHistoryStore::changed, this, changed);
    }
    if (m_services.share)
        connect(m_services.share, &ShareStore::catalogChanged, this, changed);

    connect(&m_store, &SavedFileListStore::changed, this, &SavedFileListPane::refresh);
    refresh();
    m_table->refreshOwnership(m_ownershipVersion);
}

SavedFileListPane::~SavedFileListPane() = default;

void SavedFileListPane::setRetryRemote(std::function<void()> retry)
{
    // Whether a retry exists affects the absent-list text and its button, hence the refresh.
    m_retryRemote = std::move(retry);
    refresh();
}

void SavedFileListPane::ownershipChanged()
{
    // A running timer is not restarted, so a steady stream of changes cannot postpone the redraw.
    // Changes at 0, 200 and 900 ms lead to one redraw at about 1000 ms.
    if (!m_ownershipThrottle.isActive())
        m_ownershipThrottle.start();
}

// The share size currently announced by the list's owner. It is empty for a list without a remote
// source, and when the download store or the lookup callback is missing.
std::optional<qint64> SavedFileListPane::liveClaimedShare() const
{
    if (!m_store.remoteSource() || !m_services.downloads || !m_services.claimedShare)
        return std::nullopt;
    return m_services.claimedShare(*m_store.remoteSource());
}

void SavedFileListPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // An old notice is cleared on each showing, so the footer does not present it as the answer to
    // something done in this list.
    if (m_services.downloads)
        m_services.downloads->clearNotice();
    m_store.rememberAdvertisedShare(liveClaimedShare());
    // Installed each time the table comes on screen; the store is held weakly.
    QPointer<SavedFileListStore> store(&m_store);
    QPointer<SingleDownloadStore> downloads(m_services.downloads);
    QPointer<ShareStore> share(m_services.share);
    // The handler sits in the store itself and replaces the previous one, so the pane shown last
    // decides how files open.
    m_store.openFiles = [store, downloads, share](const QSet<qint64> &ids) {
        return store && SavedFileListPane::open(ids, *store, downloads, share);
    };
}

// Installs the table's download actions, or removes them when there is no download store or the
// list has no remote source. The callbacks read the selection when invoked, so a changed selection
// needs no new installation.
void SavedFileListPane::refreshDownloads()
{
    SingleDownloadStore *downloads = m_services.downloads;
    if (!downloads || !m_store.remoteSource()) {
        m_table->setDownloads(std::nullopt);
        return;
    }
    QPointer<SingleDownloadStore> d(downloads);
    QPointer<SavedFileListStore> s(&m_store);
    SavedFileListTable::Downloads table;
    table.places = [d] { return d ? d->freshPlaceMenu() : DownloadPlaceMenu{}; };
    table.canDownload = [s] { return s && canDownload(*s); };
    table.download = [d, s](const DownloadPlace &place) {
        if (d && s)
            download(s->selectedIDs(), *s, *d, place, std::nullopt);
    };
    table.downloadWithPriority = [d, s](QueuePriority priority) {
        if (d && s)
            download(s->selectedIDs(), *s, *d, DownloadPlace::proposed(), priority);
    };
    // Works on the entry passed in and leaves the selection aside, unlike the two actions above.
    table.put = [d, s](qint64 id, const QString &folder) {
        if (d && s)
            download({id}, *s, *d, DownloadPlace::into(QUrl::fromLocalFile(folder)), std::nullopt);
    };
    // The matcher is captured as a plain pointer, so its owner must keep it alive for as long as
    // the table can call this.
    if (QueueMatcher *matcher = m_services.matcher)
        table.matchQueue = [s, matcher] {
            if (s)
                s->matchQueue(*matcher);
        };
    m_table->setDownloads(table);
}

// The single point where the view is brought in line with the store. It runs on each change signal
// and may be called at any time, since it derives everything from current state.
void SavedFileListPane::refresh()
{
    const bool hasList = m_store.document().has_value();
    m_stack->setCurrentIndex(hasList ? 1 : 0);
    if (!hasList) {
        const auto s = SavedFileListTexts::absent(m_store, bool(m_retryRemote));
        m_stateIcon->setPixmap(symbol(s.icon, 48));
        m_stateTitle->setText(s.title);
        m_stateText->setText(s.description.value_or(QString()));
        m_stateText->setVisible(s.description.has_value());
        m_stateProgress->setVisible(s.progress.has_value());
        if (s.progress) {
            // QProgressBar counts in int: large lists are shown in KiB steps.
            const qint64 scale = s.progress->second > (1LL << 30) ? 1024 : 1;
            // The range goes first, because QProgressBar ignores a value outside its current
            // range. A total of 0 gives the range 0 to 0, which Qt draws as a busy indicator.
            m_stateProgress->setRange(0, int(s.progress->second / scale));
            m_stateProgress->setValue(int(s.progress->first / scale));
        }
        m_stateAction->setVisible(s.action != SavedFileListTexts::State::Action::none);
        m_stateAction->setText(s.action == SavedFileListTexts::State::Action::cancel ? L10n::tr(ru("Отменить")) : L10n::tr(ru("Повторить")));
    } else {
        // The table is updated even when the placeholder is going to cover it.
        m_table->updateFromStore();
        const auto p = SavedFileListTexts::placeholder(m_store, liveClaimedShare());
        if (p)
            m_placeholder->show(p->icon, p->title, p->description.value_or(QString()));
        else
            m_placeholder->hide();
    }
    refreshDownloads();
    m_footer->refresh();
    // The announced size is recorded once per generation of the store. The generation is noted
    // before the store is called, so a change signal raised by that call would not enter this
    // block again.
    if (m_seenGeneration != m_store.generation()) {
        m_seenGeneration = m_store.generation();
        m_store.rememberAdvertisedShare(liveClaimedShare());
    }
}

QString SavedFileListPane::stateTitle() const
{
    return m_stack->currentIndex() == 0 ? m_stateTitle->text() : QString();
}

QString SavedFileListPane::placeholderTitle() const
{
    // isHidden() tells whether the placeholder itself was hidden. isVisible() would also be false
    // whenever the pane is not on screen.
    return m_stack->currentIndex() == 1 && !m_placeholder->isHidden() ? m_placeholder->title() : QString();
}

bool SavedFileListPane::showsTable() const
{
    return m_stack->currentIndex() == 1;
}

// Opens the user's own copy when exactly one file is asked for and the share has its TTH.
// Otherwise the entries are queued at the proposed place if the list has a remote source. The
// result is false when neither way applies, for instance for an unshared file in a list without a
// source.
bool SavedFileListPane::open(const QSet<qint64> &ids, SavedFileListStore &store, SingleDownloadStore *downloads, ShareStore *share)
{
    const auto &doc = store.document();
    if (!doc)
        return false;
    if (ids.size() == 1 && share) {
        const qint64 id = *ids.begin();
        // The id is checked against the node count first, as the document is indexed with it next.
        if (id >= 0 && id < doc->nodeCount() && !doc->isDirectory(id)) {
            if (const auto tth = doc->tth(id)) {
                if (const auto found = share->file(*tth)) {
                    openLocal(QDir::cleanPath(found->folder.rootPath + QLatin1Char('/') + found->entry.path));
                    return true;
                }
            }
        }
    }
    if (downloads && store.remoteSource()) {
        download(ids, store, *downloads, DownloadPlace::proposed(), std::nullopt);
        return true;
    }
    return false;
}

void SavedFileListPane::download(const QSet<qint64> &ids, SavedFileListStore &store, SingleDownloadStore &downloads,
                                 const DownloadPlace &place, std::optional<QueuePriority> priority)
{
    if (!store.document() || !store.remoteSource() || ids.isEmpty())
        return;
    // The front end splits files from folders, queues the files one by one and then all folders
    // in one request, all into the same place.
    downloads.put(*store.document(), sorted(ids), *store.remoteSource(), place, priority, DownloadWindow(QApplication::activeWindow()));
}

// One usable entry in the selection is enough. A folder counts whatever it holds; a file needs a
// TTH and a size above zero. A lone empty file gives false, and the same file selected with a
// folder gives true.
bool SavedFileListPane::canDownload(const SavedFileListStore &store)
{
    const auto &doc = store.document();
    const auto &source = store.remoteSource();
    if (!doc || !source || source->nickname.isEmpty())
        return false;
    for (const qint64 id : store.selectedIDs()) {
        // Ids outside the current document are passed over rather than looked up.
        if (id < 0 || id >= doc->nodeCount())
            continue;
        if (doc->isDirectory(id) || (doc->tth(id) && doc->size(id) > 0))
            return true;
    }
    return false;
}

// --- footer

SavedFileListFooter::SavedFileListFooter(SavedFileListStore &store, QueueMatcher *matcher, QWidget *parent)
    : QWidget(parent), m_store(store), m_matcher(matcher)
{
    setObjectName(QStringLiteral("savedlist.status"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pathBar = new QWidget(this);
    m_pathBar->setMinimumHeight(22);
    auto *crumbs = new QHBoxLayout(m_pathBar);
    crumbs->setContentsMargins(10, 0, 10, 0);
    crumbs->setSpacing(3);
    // This stretch has to remain the last item: refresh() inserts crumbs in front of it and clears
    // the row down to it.
    crumbs->addStretch(1);
    column->addWidget(m_pathBar);
    m_divider = line(this);
    column->addWidget(m_divider);

    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setSpacing(12);
    m_status = new QLabel(bar);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setMinimumWidth(40);
    // The text's width is ignored, so a long status cannot force the window wider; 40 pixels
    // remain as the minimum.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status->setAlignment(Qt::AlignCenter);
    m_cancel = new QPushButton(bar);
    m_match = new QPushButton(bar);
    row->addWidget(m_status, 1);
    row->addWidget(m_cancel);
    row->addWidget(m_match);
    WorkspaceStatusBar::workspaceStatusBar(bar);
    column->addWidget(bar);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_store.cancelReading(); });
    connect(m_match, &QPushButton::clicked, this, [this] {
        if (m_matcher)
            m_store.matchQueue(*m_matcher);
    });
    refresh();
}

void SavedFileListFooter::setDownloadOutcome(std::optional<QString> text)
{
    // The download store signals often with the same text; an equal one causes no refresh.
    if (m_downloadOutcome == text)
        return;
    m_downloadOutcome = std::move(text);
    refresh();
}

QPushButton *SavedFileListFooter::trailingButton() const
{
    // Cancel and compare are never shown together, as refresh() requires opposite loading states
    // for them. The result is null when both are hidden.
    if (!m_cancel->isHidden())
        return m_cancel;
    return m_match->isHidden() ? nullptr : m_match;
}

void SavedFileListFooter::refresh()
{
    const auto &doc = m_store.document();
    m_pathBar->setVisible(doc.has_value());
    m_divider->setVisible(doc.has_value());
    auto *crumbRow = static_cast<QHBoxLayout *>(m_pathBar->layout());
    const QList<qint64> ids = SavedFileListTexts::chain(m_store);
    // The crumbs are made anew only when the chain or its titles changed.
    QStringList titles;
    for (const qint64 id : ids)
        titles << SavedFileListTexts::crumbTitle(m_store, id);
    // The NUL separator keeps the chains "a", "bc" and "ab", "c" apart, and the last id tells
    // apart folders whose titles are all equal. An empty chain gives "-1", which differs from the
    // unset property, so the first refresh passes through here too.
    const QString key = titles.join(QChar(0)) + QString::number(ids.isEmpty() ? -1 : ids.back());
    if (m_pathBar->property("chainKey").toString() != key) {
        m_pathBar->setProperty("chainKey", key);
        // Stops at the trailing stretch. A layout item does not own its widget, so both are
        // deleted.
        while (crumbRow->count() > 1) {
            QLayoutItem *item = crumbRow->takeAt(0);
            delete item->widget();
            delete item;
        }
        m_crumbs.clear();
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        for (qsizetype p = 0; p < ids.size(); ++p) {
            const qint64 id = ids[p];
            // A chevron precedes every crumb but the first: three crumbs make five widgets plus
            // the stretch.
            if (p >= 1) {
                auto *chevron = new QLabel(QStringLiteral("›"), m_pathBar);
                chevron->setEnabled(false);
                crumbRow->insertWidget(crumbRow->count() - 1, chevron);
            }
            auto *crumb = new QToolButton(m_pathBar);
            crumb->setAutoRaise(true);
            crumb->setFont(small);
            crumb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            crumb->setIconSize(QSize(14, 14));
            // Entry 0 is the list itself, drawn as a person when it has a remote source and as a
            // document otherwise.
            crumb->setIcon(QIcon::fromTheme(id != 0                   ? QStringLiteral("folder")
                                            : m_store.remoteSource() ? QStringLiteral("user-identity")
                                                                     : QStringLiteral("text-x-generic")));
            const QString title = titles[p];
            // A long title is cut in the middle at 240 pixels; the tool tip carries the entry's
            // path.
            crumb->setText(crumb->fontMetrics().elidedText(title, Qt::ElideMiddle, 240));
            crumb->setToolTip(doc ? doc->path(id) : QString());
            connect(crumb, &QToolButton::clicked, this, [this, id] {
                // Clicking the folder already shown does not navigate, so no further step is
                // recorded for it.
                if (m_store.directoryID() != id)
                    m_store.navigate(id, std::nullopt, true);
            });
            crumbRow->insertWidget(crumbRow->count() - 1, crumb);
            m_crumbs << crumb;
        }
    }
    const auto status = SavedFileListTexts::statusLine(m_store);
    // A download outcome covers the list's own status until it is reset to empty. Tool tip and
    // accessible name switch with it, so they do not describe the covered text.
    m_status->setText(m_downloadOutcome.value_or(status.text));
    m_status->setToolTip(m_downloadOutcome ? QString() : status.tip);
    m_status->setAccessibleName(m_downloadOutcome ? QStringLiteral("savedlist.status.download") : status.identifier);
    // Loading while an older list is still displayed. The first load has no document, and its
    // cancel button is on the pane's state page instead.
    const bool reloading = m_store.isLoading() && doc;
    m_cancel->setVisible(reloading);
    m_cancel->setText(L10n::tr(ru("Отменить")));
    m_match->setVisible(!reloading && m_matcher && m_store.remoteSource() && doc);
    m_match->setText(L10n::tr(ru("Сравнить с очередью")));
    m_match->setToolTip(L10n::tr(ru("Сделать пользователя источником для всех файлов очереди, что есть в этом списке")));
    // The button stays visible but disabled while a comparison runs, so a second one cannot be
    // started from here.
    m_match->setEnabled(!m_store.isMatchingQueue() && doc);
}
