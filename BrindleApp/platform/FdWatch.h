#pragma once
// Watches one owned file descriptor for readability on the helper I/O thread. The callback
// runs on that thread; stop() removes it and closes the descriptor there, so the descriptor
// number is never reused while the event loop still polls it.
#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;

class FdWatch : public std::enable_shared_from_this<FdWatch> {
public:
    static std::shared_ptr<FdWatch> start(int fd, std::function<void()> onReadable);
    ~FdWatch();
    FdWatch(const FdWatch &) = delete;
    FdWatch &operator=(const FdWatch &) = delete;

    int fd() const { return m_fd; }
    // Safe from any thread, also from inside the callback, and repeatedly. Every owner calls
    // it once it no longer needs the watch.
    void stop();

private:
    FdWatch(int fd, std::function<void()> onReadable);
    void install();
    void teardown();

    const int m_fd;
    std::function<void()> m_onReadable;
    std::atomic<bool> m_stopped{false};
    // Touched on the I/O thread only.
    QSocketNotifier *m_notifier = nullptr;
    bool m_closed = false;
    std::shared_ptr<FdWatch> m_self;
};
