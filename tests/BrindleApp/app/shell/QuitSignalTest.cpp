// SIGTERM takes the quit road in a child process and always ends it.
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <csignal>

namespace {
// The initial values describe a probe that never started, so an early return already reads as a
// failure.
struct ProbeRun {
    QStringList lines;
    int exitCode = -1;
    bool ended = false;
};

ProbeRun terminate(const QStringList &arguments)
{
    QProcess probe;
    probe.start(QStringLiteral(KX_BIN_DIR "/kx_termination_probe"), arguments);
    ProbeRun run;
    if (!probe.waitForStarted(10000))
        return run;
    QByteArray out;
    // The signal waits for the probe's ready line. Output may come in pieces, so it is gathered
    // until the line is whole or ten seconds pass in silence.
    while (!out.contains("ready\n") && probe.waitForReadyRead(10000))
        out += probe.readAllStandardOutput();
    ::kill(pid_t(probe.processId()), SIGTERM);
    run.ended = probe.waitForFinished(10000);
    // ended keeps its false here, so killing a hanging probe still fails the test.
    if (!run.ended)
        probe.kill();
    out += probe.readAllStandardOutput();
    run.lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Death by a signal gives -1, so an exit code of 0 also shows that SIGTERM did not simply kill
    // the process.
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    return run;
}
}

TEST(QuitSignalTest, SigtermRunsTheQuitStepsEvenWhenTheHistoryCannotBeWritten)
{
    // History comes twice in the order, and a failing write must neither drop a step nor stop the
    // later ones.
    const QStringList steps{QStringLiteral("ready"),    QStringLiteral("history"),    QStringLiteral("favourites"),
                            QStringLiteral("queue"),    QStringLiteral("previews"),   QStringLiteral("history"),
                            QStringLiteral("file lists"), QStringLiteral("hub stores"), QStringLiteral("sessions"),
                            QStringLiteral("ended")};
    for (const QString &mode : {QString(), QStringLiteral("failing-history")}) {
        const ProbeRun run = terminate(mode.isEmpty() ? QStringList() : QStringList{mode});
        ASSERT_TRUE(run.ended) << mode.toStdString();
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.lines, steps) << run.lines.join(QLatin1Char(',')).toStdString();
    }
}

TEST(QuitSignalTest, AShutdownStuckAfterSigtermEndsAtTheDeadline)
{
    const ProbeRun run = terminate({QStringLiteral("stuck"), QStringLiteral("300")});
    ASSERT_TRUE(run.ended);
    EXPECT_NE(run.exitCode, 0);
    // The list stops at "sessions": the "ended" line of a full shutdown is never reached. value()
    // gives an empty string if nothing was printed.
    EXPECT_EQ(run.lines.value(run.lines.size() - 1), QStringLiteral("sessions"));
}
