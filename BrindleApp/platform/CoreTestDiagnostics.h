#pragma once
// Drains a helper's standard error so the helper never stalls on a full pipe, keeping only
// the last 8,192 bytes for diagnostics.
#include <QByteArray>
#include <QMutex>

#include <memory>

class FdWatch;

class CoreTestDiagnostics : public std::enable_shared_from_this<CoreTestDiagnostics> {
public:
    static constexpr qsizetype kTailBytes = 8192;

    // Takes over `fd` and starts draining at once.
    static std::shared_ptr<CoreTestDiagnostics> create(int fd);
    ~CoreTestDiagnostics();
    CoreTestDiagnostics(const CoreTestDiagnostics &) = delete;
    CoreTestDiagnostics &operator=(const CoreTestDiagnostics &) = delete;

    void close();
    bool isClosed();
    // For tests: the kept bytes.
    QByteArray tailForTesting();

private:
    explicit CoreTestDiagnostics(int fd) : m_fd(fd) {}
    void readAvailable();
    void closeLocked();

    QMutex m_lock;
    int m_fd;
    std::shared_ptr<FdWatch> m_watch;
    QByteArray m_tail;
    bool m_closed = false;
};
