// Runs the quit steps over fake stores until a signal arrives; prints each step on its own line.
// Arguments: "failing-history" makes every history write fail; "stuck" makes the hub sessions
// never stop; a number is the signal deadline in milliseconds.
#include "BrindleApp/app/shell/termination/ApplicationTermination.h"
#include "BrindleApp/app/shell/QuitSignals.h"
#include "termination/FakeTerminationSteps.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    FakeTerminationSteps steps;
    steps.historyDefault = !args.contains(QStringLiteral("failing-history"));
    if (args.contains(QStringLiteral("stuck")))
        steps.stuckAt = QStringLiteral("sessions");
    steps.onStep = [](const QString &name) {
        std::printf("%s\n", name.toUtf8().constData());
        std::fflush(stdout);
    };
    std::chrono::milliseconds deadline = ApplicationTermination::signalDeadline;
    for (const QString &arg : args.mid(1)) {
        bool ok = false;
        if (const int ms = arg.toInt(&ok); ok)
            deadline = std::chrono::milliseconds(ms);
    }
    ApplicationTermination termination(steps, deadline);
    termination.showHistorySaveFailure = [] { std::printf("alert\n"); };
    QuitSignals signals_;
    QObject::connect(&signals_, &QuitSignals::received, &termination,
                     [&termination] { termination.request(ApplicationTermination::Cause::signal); });
    QObject::connect(&termination, &ApplicationTermination::finished, &app, [&app](bool end) {
        if (end)
            app.quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    const int status = app.exec();
    std::printf("ended\n");
    return status;
}
