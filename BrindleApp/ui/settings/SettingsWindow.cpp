/*
 * Keeps the tab widget, the remembered pane in the defaults and the window's size in step.
 * Choosing a tab resizes the window and stores the pane; a change of the stored value from
 * elsewhere selects the matching tab. build() throws away the pages and makes them anew, at
 * construction and after a language switch. m_rebuildQueued is set from the request until the
 * rebuild ends, so the tab changes a rebuild causes are not stored as the user's choice.
 */
#include "BrindleApp/ui/settings/SettingsWindow.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/ui/app/LinksSettingsPaneView.h"
#include "BrindleApp/ui/settings/ChatSettingsPane.h"
#include "BrindleApp/ui/settings/ConnectionSettingsPane.h"
#include "BrindleApp/ui/settings/DownloadsSettingsPane.h"
#include "BrindleApp/ui/settings/GeneralSettingsPane.h"
#include "BrindleApp/ui/settings/HubsSettingsPane.h"
#include "BrindleApp/ui/settings/LogsSettingsPane.h"
#include "BrindleApp/ui/settings/RulesSettingsPane.h"
#include "BrindleApp/ui/settings/SharingSettingsPane.h"
#include "BrindleApp/ui/settings/SpeedSettingsPane.h"

#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Tabs whose height is the shown pane's: the window follows the pane when another tab is chosen.
class PaneTabs : public QTabWidget {
public:
    using QTabWidget::QTabWidget;
    QSize sizeHint() const override
    {
        // The base hint allows for the largest page, so its height is replaced: a tab bar of 30
        // over a pane of 400 gives 432. The width stays the base class's.
        QSize s = QTabWidget::sizeHint();
        if (const QWidget *pane = currentWidget())
            s.setHeight(tabBar()->sizeHint().height() + pane->sizeHint().height() + 2);
        return s;
    }
};
}

SettingsWindow::SettingsWindow(Stores stores, QWidget *parent) : QWidget(parent), m_stores(std::move(stores))
{
    setObjectName(QStringLiteral("settings.window"));
    m_tabs = new PaneTabs(this);
    m_tabs->setObjectName(QStringLiteral("settings.tabs"));
    m_tabs->setDocumentMode(true);
    // Every tab title stays readable: the window is as wide as the ten tabs need.
    m_tabs->setUsesScrollButtons(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 6, 0, 0);
    outer->addWidget(m_tabs);
    build();
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        fitToPane();
        // Removing and adding tabs also moves the current index; storing that during a rebuild
        // would overwrite the pane build() is about to restore.
        if (index >= 0 && !m_rebuildQueued)
            SettingsPanes::store(*m_stores.defaults, SettingsPanes::all().value(index));
    });
    // Another window asks for a tab by writing its raw value before showing this window.
    connect(m_stores.defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key != SettingsPanes::key)
            return;
        // The value is read when the queued call arrives, so the latest write counts. The window's
        // own writes come back here as well and stop at the comparison with pane(). A value that
        // names no pane leaves the tab as it is.
        const auto wanted = SettingsPanes::fromRawValue(m_stores.defaults->string(key).value_or(QString()));
        if (wanted && *wanted != pane())
            m_tabs->setCurrentIndex(int(SettingsPanes::all().indexOf(*wanted)));
    }, Qt::QueuedConnection);
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this, [this] {
        // Several language changes before the timer fires lead to a single rebuild.
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        // Not from inside the signal: the general pane that caused the switch is rebuilt too.
        QTimer::singleShot(0, this, [this] { build(); });
    });
}

void SettingsWindow::build()
{
    // Set here too, because the constructor calls build() directly, without the timer that follows
    // a language change.
    m_rebuildQueued = true;
    while (m_tabs->count() > 0) {
        QWidget *old = m_tabs->widget(0);
        m_tabs->removeTab(0);
        old->hide(); // pending edits (typed ports, patterns, numbers) are committed as on leaving a tab
        old->deleteLater();
    }
    // Tabs follow the order of SettingsPanes::all(). The change handlers, pane(), select() and
    // paneWidget() all turn positions in that list into tab indexes, so a tab added outside this
    // loop would shift them.
    for (SettingsPane p : SettingsPanes::all())
        m_tabs->addTab(makePane(p), QIcon::fromTheme(SettingsPanes::iconName(p)), SettingsPanes::title(p));
    m_tabs->setCurrentIndex(int(SettingsPanes::all().indexOf(SettingsPanes::stored(*m_stores.defaults))));
    setWindowTitle(L10n::tr(ru("Настройки")));
    // Cleared only after the stored tab is selected, so that selection is not written back.
    m_rebuildQueued = false;
    fitToPane();
}

void SettingsWindow::fitToPane()
{
    // The tab widget's hint depends on the current page, so the layout must be told to ask again
    // before the window adjusts.
    m_tabs->updateGeometry();
    if (isVisible())
        adjustSize();
}

QWidget *SettingsWindow::makePane(SettingsPane pane)
{
    // build() makes the panes up front, not when a tab is first opened, so the store pointers
    // dereferenced here must be set before the window is constructed. The panes have no parent
    // yet; addTab() gives them one.
    const Stores &s = m_stores;
    switch (pane) {
    case SettingsPane::general: return new GeneralSettingsPane(*s.defaults);
    case SettingsPane::connection: return new ConnectionSettingsPane(*s.ipFilter, *s.registry);
    case SettingsPane::hubs: return new HubsSettingsPane(*s.publicHubs, *s.registry);
    case SettingsPane::chat: return new ChatSettingsPane(*s.chatFilter);
    case SettingsPane::sharing: return new SharingSettingsPane(*s.share, *s.uploadSlots, *s.partial, s.reveal);
    case SettingsPane::downloads: return new DownloadsSettingsPane(*s.alternates, *s.queue, *s.namedPlaces, *s.tidy);
    case SettingsPane::rules: return new RulesSettingsPane(*s.rules, *s.queue, *s.defaults);
    case SettingsPane::speed: return new SpeedSettingsPane(*s.limits, *s.queue);
    case SettingsPane::logs: return new LogsSettingsPane(*s.logs, *s.notices, s.reveal);
    case SettingsPane::links: {
        auto *view = s.xdgMime.isEmpty() ? new LinksSettingsPaneView() : new LinksSettingsPaneView(LinkHandlers(s.xdgMime));
        // The links pane lays itself out; the same frame as the others around it.
        auto *frame = new QWidget;
        auto *l = new QVBoxLayout(frame);
        l->setContentsMargins(32, 24, 32, 24);
        l->addWidget(view);
        // For the links tab, paneWidget() therefore returns this frame, not the view inside it.
        return frame;
    }
    }
    // A value without a case still gets an empty page, which keeps the later tab indexes aligned.
    return new QWidget;
}

// With no current tab the index is -1, and value() falls back to the general pane.
SettingsPane SettingsWindow::pane() const { return SettingsPanes::all().value(m_tabs->currentIndex(), SettingsPane::general); }

// Storing happens in the currentChanged handler; selecting the tab already open emits no signal
// and writes nothing.
void SettingsWindow::select(SettingsPane pane) { m_tabs->setCurrentIndex(int(SettingsPanes::all().indexOf(pane))); }

QWidget *SettingsWindow::paneWidget(SettingsPane pane) const { return m_tabs->widget(int(SettingsPanes::all().indexOf(pane))); }

void SettingsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The queued change notice may not have arrived when the window is shown, so the stored pane
    // is read directly and the right tab is up at once.
    const SettingsPane stored = SettingsPanes::stored(*m_stores.defaults);
    if (stored != pane())
        select(stored);
}
