#pragma once
// Crash tests: runs a writer program that prints the number of each batch once it is durable,
// waits until it has reported `batches` of them (so the moment of the kill follows the writer's
// progress, not the machine's load), waits `delayMs` more and kills it with SIGKILL.
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

namespace kxtest {

// The last batch number the writer reported before it died.
inline int runUntilReportedThenKill(const QString &program, const QStringList &arguments, int batches, int delayMs)
{
    QProcess p;
    p.start(program, arguments);
    EXPECT_TRUE(p.waitForStarted(5000));
    QByteArray out;
    const auto reported = [&out] {
        int last = 0;
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                last = std::max(last, line.toInt());
        return last;
    };
    // A loaded machine can leave the writer silent for many seconds between two batches: only a
    // writer that said nothing for a whole minute is taken as stuck.
    QDeadlineTimer quiet(60'000);
    while (reported() < batches && p.state() == QProcess::Running && !quiet.hasExpired()) {
        if (p.waitForReadyRead(1'000)) {
            out += p.readAllStandardOutput();
            quiet.setRemainingTime(60'000);
        }
    }
    QThread::msleep(static_cast<unsigned long>(delayMs));
    p.kill(); // SIGKILL
    EXPECT_TRUE(p.waitForFinished(5000));
    out += p.readAllStandardOutput();
    return reported();
}

} // namespace kxtest
