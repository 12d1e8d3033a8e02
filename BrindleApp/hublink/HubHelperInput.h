#pragma once
// The write end of a helper's standard input, on the main thread, never blocking it: what the
// pipe does not take at once waits in a bounded queue and leaves as the pipe drains.
#include <QByteArray>
#include <QObject>

#include <memory>

class QSocketNotifier;

class HubHelperInput : public QObject {
public:
    // Everything queued and not yet taken by the pipe stays below this.
    static constexpr qsizetype maximumQueuedBytes = 256 * 1024;

    enum class Outcome { written, full, broken };

    // Takes over `fd` (made non-blocking here).
    explicit HubHelperInput(int fd, QObject *parent = nullptr);
    ~HubHelperInput() override;

    // Hands the whole line to the pipe or queues it; `full` when the queue has no room for all
    // of it (nothing is taken), `broken` once the reader has gone or the input is closed.
    Outcome write(const QByteArray &line);
    void close();
    bool isOpen() const { return m_fd >= 0; }

private:
    void flush();

    int m_fd = -1;
    QByteArray m_queue;
    bool m_broken = false;
    std::unique_ptr<QSocketNotifier> m_writable;
};
