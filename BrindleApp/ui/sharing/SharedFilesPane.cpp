/*
 * Loads the share's own list and switches between a placeholder page and a browser page. load() is
 * a coroutine: it cancels the load before it, waits for the list's bytes, decodes them on a worker
 * thread and opens the result in m_list, which the browser displays. It records the outcome in
 * m_available and m_problem, and showPlaceholder() turns these into the visible page and its text.
 * After each wait load() must check that the pane still exists and that no newer load has replaced
 * it.
 */
#include "BrindleApp/ui/sharing/SharedFilesPane.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/settings/SettingsPane.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/ui/app/PlaceholderView.h"
#include "BrindleApp/ui/filelists/SavedFileListPane.h"
#include "BrindleApp/ui/sharing/model/SharingRows.h"
#include "QueueCore/DCFileListReader.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

// The share and the defaults are held by reference and must outlive the pane. m_list is created in
// the initialiser list because the browser built below takes a reference to it.
SharedFilesPane::SharedFilesPane(ShareStore &share, UserDefaults &defaults, const QString &filter,
                                 std::function<void()> openSettings, QWidget *parent)
    : QWidget(parent), m_share(share), m_defaults(defaults), m_filter(filter), m_openSettings(std::move(openSettings)),
      m_list(std::make_unique<SavedFileListStore>()), m_stack(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("sharing.files"));
    m_placeholder = new PlaceholderView(QStringLiteral("sharing.files.placeholder"), QString(), {}, m_stack);
    m_stack->addWidget(m_placeholder);

    m_page = new QWidget(m_stack);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(2);
    auto history = [this](const QString &icon, QStyle::StandardPixmap fallback) {
        auto *button = new QToolButton(m_page);
        // The style's standard arrow is used where the icon theme has none of this name.
        button->setIcon(QIcon::fromTheme(icon, style()->standardIcon(fallback)));
        button->setAutoRaise(true);
        return button;
    };
    m_back = history(QStringLiteral("go-previous"), QStyle::SP_ArrowBack);
    m_forward = history(QStringLiteral("go-next"), QStyle::SP_ArrowForward);
    bar->addWidget(m_back);
    bar->addWidget(m_forward);
    bar->addStretch(1);
    connect(m_back, &QToolButton::clicked, this, [this] { m_list->goBack(); });
    connect(m_forward, &QToolButton::clicked, this, [this] { m_list->goForward(); });

    // Our own list offers no downloads: only the share is handed over, for the marks.
    SavedFileListPane::Services services;
    services.share = &share;
    m_browser = new SavedFileListPane(*m_list, defaults, {}, services, true, m_page);
    auto *pageColumn = new QVBoxLayout(m_page);
    pageColumn->setContentsMargins(0, 0, 0, 0);
    pageColumn->setSpacing(0);
    pageColumn->addLayout(bar);
    pageColumn->addWidget(m_browser, 1);
    m_stack->addWidget(m_page);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_stack);

    connect(m_list.get(), &SavedFileListStore::changed, this, &SharedFilesPane::refreshHistory);
    // The returned task is dropped; a QCoro task starts at once and runs on without its handle.
    connect(&share, &ShareStore::publishedListRevisionChanged, this, [this] { load(); });
    connect(&share, &ShareStore::foldersChanged, this, &SharedFilesPane::showPlaceholder);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, &SharedFilesPane::retitle);
    // Comes after both pages are built, since it touches the buttons and the placeholder.
    retitle();
    load();
}

SharedFilesPane::~SharedFilesPane()
{
    // Lets a decode still running on the worker thread end early, as its result has no use any
    // more.
    if (m_loading)
        m_loading->request_stop();
    m_list->stop();
    // The browser reads the list store, which goes before the child widgets would.
    delete m_page;
}

void SharedFilesPane::retitle()
{
    m_back->setToolTip(L10n::tr(ru("Назад")));
    m_back->setAccessibleName(L10n::tr(ru("Назад")));
    m_forward->setToolTip(L10n::tr(ru("Вперёд")));
    m_forward->setAccessibleName(L10n::tr(ru("Вперёд")));
    showPlaceholder();
}

void SharedFilesPane::setFilter(const QString &filter)
{
    // Kept as well as applied, because load() must give the filter to each list it opens later.
    m_filter = filter;
    m_list->setQuery(filter);
}

// Despite its name this also chooses the page: the placeholder's text is always brought up to
// date, but the browser stays in front while m_available is true.
void SharedFilesPane::showPlaceholder()
{
    const bool hasFolders = !m_share.folders().isEmpty();
    m_placeholder->show(QStringLiteral("folder"), SharedFilesTexts::title(hasFolders),
                        SharedFilesTexts::description(m_problem, hasFolders));
    // Without this each call would add one more settings button, and the method runs on every
    // load, folder change and language switch.
    m_placeholder->clearButtons();
    m_placeholder->addButton(L10n::tr(ru("Настройки раздачи…")), QStringLiteral("sharing.files.settings"), false, [this] {
        // Stored before the window opens, so that the window can read which tab to show.
        m_defaults.set(SettingsPanes::key, SettingsPanes::rawValue(SettingsPane::sharing));
        if (m_openSettings)
            m_openSettings();
    });
    m_stack->setCurrentWidget(m_available ? m_page : static_cast<QWidget *>(m_placeholder));
}

void SharedFilesPane::refreshHistory()
{
    m_back->setEnabled(!m_list->backward().isEmpty());
    m_forward->setEnabled(!m_list->onward().isEmpty());
}

QCoro::Task<> SharedFilesPane::load()
{
    // A newer load makes the one in progress pointless. That one keeps its own stop source and
    // sees the request there, even though m_loading is about to be replaced.
    if (m_loading)
        m_loading->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    m_loading = stop;
    // The pane may be destroyed during a wait; the pointer then reads null, whereas `this` would
    // dangle.
    QPointer<SharedFilesPane> self(this);
    m_available = false;
    m_problem.reset();
    showPlaceholder();

    const std::optional<QByteArray> bytes = co_await m_share.listForPeer();
    // `self` is tested before any member is used. A load that was replaced leaves without emitting
    // loadEnded() or touching the state, which now belongs to its successor.
    if (!self || stop->stop_requested())
        co_return;
    // No list is not an error: m_problem stays empty and the placeholder shown at the start
    // remains.
    if (!bytes) {
        emit loadEnded();
        co_return;
    }
    const std::stop_token token = stop->get_token();
    // The bytes and the stop token are copied into the task, so the worker thread never touches
    // the pane.
    QFuture<Result<DCFileList, DCFileListError>> decoding = QtConcurrent::run([data = *bytes, token] {
        return DCFileListReader::decode(data, DCFileListLimits::standard(), token);
    });
    Result<DCFileList, DCFileListError> decoded = co_await decoding;
    // Checked again, because the pane may have gone or a new load begun during decoding.
    if (!self || stop->stop_requested())
        co_return;
    if (!decoded) {
        m_problem = decoded.error().errorDescription();
        showPlaceholder();
        emit loadEnded();
        co_return;
    }
    SavedFileListStore *store = m_list.get();
    // Set before open() so that it covers this opening too. It reads the pane's filter when
    // called, not the one from when the load began. The raw store pointer is sound because the
    // store itself holds the callback.
    m_list->onOpened = [self, store](const DCFileList &, const QString &, const std::optional<RemoteFileListSource> &) {
        if (self)
            store->setQuery(self->m_filter);
    };
    m_list->open(std::move(decoded).value(), SharedFilesTexts::displayName(), std::nullopt);
    m_list->setQuery(m_filter);
    // Set only once the list is open, so showPlaceholder() cannot bring the browser forward too
    // soon.
    m_available = true;
    showPlaceholder();
    refreshHistory();
    emit loadEnded();
}
