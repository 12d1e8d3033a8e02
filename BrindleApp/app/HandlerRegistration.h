#pragma once
// One "make this application the default" request: xdg-mime for each scheme in turn, the first
// failure kept, one report at the end. Lives as a child of the caller's context object, so a
// pane that goes away takes its pending report with it.
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class HandlerRegistration : public QObject {
    Q_OBJECT
public:
    HandlerRegistration(QString program, QStringList schemes, std::function<void(std::optional<QString>)> done, QObject *context);

    // Starts the next scheme's request, or reports and goes when none is left.
    void next();

    static std::optional<QString> failureOf(QProcess &process);

private:
    void finished();

    QString m_program;
    QStringList m_schemes;
    qsizetype m_next = 0;
    std::optional<QString> m_failure;
    std::function<void(std::optional<QString>)> m_done;
    QProcess *m_process = nullptr;
};
