// KestrixDC++: the application's entry. Until the main window exists, a start sets up what the
// built parts provide: the single running copy, the data folder with an older one brought in,
// the settings of earlier identities carried over, the interface language, the open-files limit,
// the session logs and notifications; then it runs until it is asked to quit.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/LinkRouter.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/foundation/ProcessLimits.h"
#include "BrindleApp/foundation/PublishRateLog.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/foundation/SessionNotifications.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/UserDefaultsLanguageStore.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

// Quiet unless asked for (QT_LOGGING_RULES="local.orrery.KestrixDC.Links.debug=true").
Q_LOGGING_CATEGORY(lcLinks, KX_LOG_SUBSYSTEM ".Links", QtInfoMsg)

namespace {
int g_quitPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char c = 'q';
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t n = ::write(g_quitPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop normally, so every store can finish its writes.
void quitOnSignals(QCoreApplication &app)
{
    if (::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buffer[16];
        while (::read(g_quitPipe[0], buffer, sizeof buffer) > 0) {
        }
        qCInfo(lcStartup) << "asked to quit";
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}
}

int main(int argc, char **argv)
{
    // Peers and helpers can go away mid-write; that is an error to handle, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
    // No fast bins: the queue frees hundreds of thousands of small objects after a large folder
    // add, and with fast bins the allocator later merges them all in one go inside whichever
    // allocation on the main thread comes next, a stall of a tenth of a second and more.
    mallopt(M_MXFAST, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KestrixDC++"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_APP_VERSION));
    const QStringList links = app.arguments().mid(1);

    // The interface language reads its settings from the application's defaults; installed
    // before the first text lookup.
    UserDefaults &defaults = UserDefaults::standard();
    LanguageSelection::setDefaults(std::make_shared<UserDefaultsLanguageStore>(defaults));

    const std::unique_ptr<SingleInstance> runningCopy = ApplicationIdentity::leaveIfAnotherCopyRuns(links);
    const int moved = ApplicationIdentity::moveDataFolder();
    const QString dataFolder = ApplicationIdentity::dataURL();
    if (!XdgPaths::makePrivateFolder(dataFolder))
        qCWarning(lcStartup) << "cannot create the data folder" << dataFolder;
    const int carried = ApplicationIdentity::carryPreferences(defaults, ApplicationIdentity::currentIdentifier());
    const quint64 openFiles = ProcessLimits::raiseOpenFiles(ProcessLimits::requestedOpenFiles);
    quitOnSignals(app);

    SessionLog sessionLog(defaults);
    SessionNotifications notifications(defaults);
    PublishRateLog::startIfAsked({}, {PublishSource::of(QStringLiteral("logs"), &sessionLog, &SessionLog::aboutToChange),
                                      PublishSource::of(QStringLiteral("notices"), &notifications, &SessionNotifications::aboutToChange)});

    // Links from the command line and from later starts go through the one router. There is no
    // main window yet to set the router's hooks and declare it ready when it first appears, so
    // start-up does both: the hooks say what a link would open, on the debug level (a link's own
    // text is never logged, it may carry a password; a hub address as the grammar writes it
    // cannot). The window takes the hooks and the ready() call over when it lands.
    LinkRouter router;
    router.showHub = [](const QString &address) { qCDebug(lcLinks).noquote() << "hub link:" << address; };
    router.showMagnet = [](const MagnetLink &link) { qCDebug(lcLinks).noquote() << "magnet link:" << link.root(); };
    router.report = [](const QString &text) { qCDebug(lcLinks).noquote() << "refused link:" << text; };
    for (const QString &link : links)
        router.open(link);
    QObject::connect(runningCopy.get(), &SingleInstance::argumentsReceived, &app, [&router](const QStringList &handed) {
        qCInfo(lcStartup) << "a later copy was started and handed over" << handed.size() << "link(s)";
        for (const QString &link : handed)
            router.open(link);
    });
    router.ready();

    QStringList logKinds;
    for (SessionLogKind kind : sessionLog.enabled())
        logKinds.append(rawValue(kind));
    qCInfo(lcStartup).noquote() << QStringLiteral("KestrixDC++ %1 started; interface language %2")
                                       .arg(QCoreApplication::applicationVersion(), rawValue(L10n::language()));
    qCInfo(lcStartup).noquote() << QStringLiteral("data folder %1 (%2 item(s) brought in from the older folder, %3 setting(s) "
                                                  "carried over); open-files limit %4")
                                       .arg(dataFolder)
                                       .arg(moved)
                                       .arg(carried)
                                       .arg(openFiles);
    qCInfo(lcStartup).noquote() << QStringLiteral("session logs started in %1 for %2")
                                       .arg(sessionLog.directory(),
                                            logKinds.isEmpty() ? QStringLiteral("no kinds") : logKinds.join(QStringLiteral(", ")));
    qCInfo(lcStartup).noquote() << QStringLiteral("single running copy held; started with %1 link(s); "
                                                  "the main window is not part of this build yet")
                                       .arg(links.size());

    const int status = app.exec();
    qCInfo(lcStartup) << "quitting";
    return status;
}
