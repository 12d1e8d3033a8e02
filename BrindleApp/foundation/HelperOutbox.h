#pragma once
// The writer of a long-lived tree helper's standard input, shared by the check runs of partial
// files and the whole-file runs of folders.
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/platform/ThreadStart.h"

#include <QByteArray>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unistd.h>

// What goes to a long-lived helper's standard input, written in order by a thread of its own: the
// leaves (more than a pipe holds) must never hold up the caller's thread, and a request must
// never overtake them. Closing it ends the helper's input once everything queued is written.
struct HelperOutbox {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<QByteArray> queued;
    bool closed = false;

    // The errno when no thread could be had for it; `fd` is then still the caller's.
    static Result<std::shared_ptr<HelperOutbox>, int> writingTo(int fd, const StartThread &start)
    {
        using R = Result<std::shared_ptr<HelperOutbox>, int>;
        auto box = std::make_shared<HelperOutbox>();
        const int notStarted = tryStartThread(start, [box, fd] {
            bool broken = false;
            for (;;) {
                QByteArray bytes;
                {
                    std::unique_lock guard(box->lock);
                    box->wake.wait(guard, [&] { return box->closed || !box->queued.empty(); });
                    if (box->queued.empty())
                        break;
                    bytes = std::move(box->queued.front());
                    box->queued.pop_front();
                }
                qsizetype done = 0;
                // A helper that has gone away gives EPIPE: nothing more is written.
                while (!broken && done < bytes.size()) {
                    const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
                    if (n < 0 && errno != EINTR)
                        broken = true;
                    else if (n > 0)
                        done += n;
                }
            }
            ::close(fd);
        });
        if (notStarted != 0)
            return R::failure(notStarted);
        return R(std::move(box));
    }
    void send(QByteArray bytes)
    {
        {
            std::lock_guard guard(lock);
            if (closed)
                return;
            queued.push_back(std::move(bytes));
        }
        wake.notify_one();
    }
    void close()
    {
        {
            std::lock_guard guard(lock);
            closed = true;
        }
        wake.notify_one();
    }
};
