// KestrixDC++: the application's entry. The start-up chores come first (the single running
// copy, the data folder with an older one brought in, the settings of earlier identities carried
// over, the interface language, the open-files limit); then the composition root makes every
// store, the shell opens the main window, and the program runs until Quit or a signal ends it.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/KestrixDCApp.h"
#include "BrindleApp/app/shell/QuitSignals.h"
#include "BrindleApp/foundation/ApplicationIdentity.h"
#include "BrindleApp/foundation/ProcessLimits.h"
#include "BrindleApp/foundation/SessionLog.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/SingleInstance.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/platform/UserDefaultsLanguageStore.h"
#include "BrindleApp/platform/XdgPaths.h"
#include "BrindleApp/ui/downloads/WidgetDownloadPanels.h"
#include "BrindleApp/ui/shell/ShellApplication.h"

#include <QApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace {
// Qt's X11 platform logs this and then calls exit(1) from inside the event loop when the display
// connection breaks (the X server gone: a session's end, a killed Xvfb).
bool displayConnectionBroke(const QString &message)
{
    return message.startsWith(QLatin1String("The X11 connection broke"));
}

std::atomic<ShellApplication *> g_shell = nullptr;
QtMessageHandler g_qtHandler = nullptr;

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_qtHandler)
        g_qtHandler(type, context, message);
    static std::atomic<bool> ending = false;
    ShellApplication *const shell = g_shell.load();
    if (!shell || !displayConnectionBroke(message) || ending.exchange(true))
        return;
    shell->saveOnDisplayLoss();
    // Qt's exit(1) would run the static destructors (the settings among them) while the stores'
    // threads still work and may use them: the end comes here instead, with the same status and
    // nothing torn down under anyone. Everything saved is on disk already.
    std::fflush(nullptr);
    ::_exit(1);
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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KestrixDC++"));
    QApplication::setApplicationVersion(QStringLiteral(KX_APP_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("local.orrery.KestrixDC"));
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

    KestrixDCApp::Options options;
    options.panels = std::make_shared<WidgetDownloadPanels>();
    // Made before the stores so that it goes after them: a second signal of the same session end
    // (SIGHUP right after SIGTERM) arriving while they are torn down is caught, not the end of it.
    QuitSignals signals_;
    KestrixDCApp root(defaults, std::move(options));
    ShellApplication shell(root);
    QObject::connect(&signals_, &QuitSignals::received, &shell, &ShellApplication::quitOnSignal);
    g_shell = &shell;
    g_qtHandler = qInstallMessageHandler(onMessage);
    QObject::connect(runningCopy.get(), &SingleInstance::argumentsReceived, &shell, [&shell](const QStringList &handed) {
        qCInfo(lcStartup) << "a later copy was started and handed over" << handed.size() << "link(s)";
        shell.handOver(handed);
    });

    QStringList logKinds;
    for (SessionLogKind kind : root.logs().enabled())
        logKinds.append(rawValue(kind));
    qCInfo(lcStartup).noquote() << QStringLiteral("KestrixDC++ %1 started; interface language %2")
                                       .arg(QApplication::applicationVersion(), rawValue(L10n::language()));
    qCInfo(lcStartup).noquote() << QStringLiteral("data folder %1 (%2 item(s) brought in from the older folder, %3 setting(s) "
                                                  "carried over); open-files limit %4")
                                       .arg(dataFolder)
                                       .arg(moved)
                                       .arg(carried)
                                       .arg(openFiles);
    qCInfo(lcStartup).noquote() << QStringLiteral("session logs started in %1 for %2")
                                       .arg(root.logs().directory(),
                                            logKinds.isEmpty() ? QStringLiteral("no kinds") : logKinds.join(QStringLiteral(", ")));

    qCInfo(lcStartup).noquote() << QStringLiteral("single running copy held; started with %1 link(s)").arg(links.size());
    shell.start(links);
    const int status = app.exec();
    g_shell = nullptr;
    qCInfo(lcStartup) << "quitting";
    root.delegate().termination.holdDeadlineUntilExit();
    return status;
}
