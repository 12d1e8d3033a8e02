/*
 * Runs an external program once per scheme, one after another, then reports the result and deletes
 * itself. next starts a process, and finished collects its outcome and calls next again, until the
 * list is used up. Only the first failure is kept, yet the remaining schemes are still tried.
 */
#include "BrindleApp/app/HandlerRegistration.h"

#include "BrindleApp/app/LinkHandlers.h"

#include "AppLocalization/L10n.h"

#include <QTimer>

HandlerRegistration::HandlerRegistration(QString program, QStringList schemes, std::function<void(std::optional<QString>)> done,
                                         QObject *context)
    : QObject(context), m_program(std::move(program)), m_schemes(std::move(schemes)), m_done(std::move(done))
{
}

void HandlerRegistration::next()
{
    if (m_next >= m_schemes.size()) {
        if (m_done)
            m_done(m_failure);
        // The object ends its own life, so it must be created with new.
        deleteLater();
        return;
    }
    const QString scheme = m_schemes[m_next++];
    m_process = new QProcess(this);
    connect(m_process, &QProcess::finished, this, &HandlerRegistration::finished);
    // A process that fails to start emits no finished signal, so the chain would stall without
    // this; after a crash or kill that signal does come.
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finished();
    });
    QProcess *process = m_process;
    // The process is the timer's context object, so deleting it cancels the pending kill.
    QTimer::singleShot(LinkHandlers::registerTimeoutMs, process, [process] { process->kill(); });
    m_process->start(m_program, {QStringLiteral("default"), LinkHandlers::desktopId(), QStringLiteral("x-scheme-handler/") + scheme});
}

void HandlerRegistration::finished()
{
    if (!m_process)
        return;
    // The member is emptied before next stores another process in it.
    QProcess *process = std::exchange(m_process, nullptr);
    if (!m_failure)
        m_failure = failureOf(*process);
    // Deletion is deferred because this can run inside a signal of that very process.
    process->deleteLater();
    next();
}

std::optional<QString> HandlerRegistration::failureOf(QProcess &process)
{
    if (process.error() == QProcess::FailedToStart)
        return L10n::tr(ru("Не удалось запустить {0}: {1}", process.program(), process.errorString()));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (!said.isEmpty())
            return said.left(500);
        return L10n::tr(ru("{0} завершилась с кодом {1}.", process.program(), process.exitCode()));
    }
    return std::nullopt;
}
