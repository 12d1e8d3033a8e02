#pragma once
// Reads a helper's standard output as "\n"-terminated lines, without blocking: the awaiting
// coroutine is resumed whenever the pipe has data. A line longer than the cap is not kept;
// it comes out as an empty line, so it still counts as one line and is ignored like any
// unknown line. The last bytes before end of file count as a line even without "\n".
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

class QSocketNotifier;

class HelperOutputLines : public QObject {
    Q_OBJECT
public:
    // Takes over the read end `fd`; watched on the calling thread's event loop.
    HelperOutputLines(int fd, qsizetype maximumLineBytes, QObject *parent = nullptr);
    ~HelperOutputLines() override;

    // The next line (without "\n"), none at end of output, or the errno of a failed read.
    QCoro::Task<Result<std::optional<QByteArray>, int>> next();
    void close();

Q_SIGNALS:
    // The pipe has data or has ended (relayed from the notifier, whose own signal is private).
    void readable();

private:
    bool takeLine(QByteArray &line);
    // One non-blocking read: 1 data, 0 nothing yet, -1 end, -2 failure (m_error set).
    int readOnce();

    int m_fd;
    qsizetype m_maximum;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_discarding = false; // inside an over-long line, dropping bytes up to its "\n"
    bool m_eof = false;
    int m_error = 0;
};
