#pragma once
// Turns a helper's standard output into exactly one reply line per request. Reads happen on
// the helper I/O thread as data arrives; a reply is delivered only while armed, only when its
// line feed ends the buffer, and never beyond the byte cap. Anything else ends the reader
// with one failure. `deliver` runs on the I/O thread with the reader's lock held, so it must
// not call arm() or close() of the same reader.
#include "BrindleApp/platform/CoreTestError.h"
#include "BrindleApp/platform/Result.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <memory>

class FdWatch;

class CoreTestPipeReader : public std::enable_shared_from_this<CoreTestPipeReader> {
public:
    using Delivery = std::function<void(Result<QByteArray, CoreTestError>)>;

    // Takes over `fd` and starts reading at once. `maximumBytes` caps a reply, line feed
    // included. When the pipe cannot be made non-blocking, `deliver` gets `stopped` before
    // this returns.
    static std::shared_ptr<CoreTestPipeReader> create(int fd, qsizetype maximumBytes, Delivery deliver);
    ~CoreTestPipeReader();
    CoreTestPipeReader(const CoreTestPipeReader &) = delete;
    CoreTestPipeReader &operator=(const CoreTestPipeReader &) = delete;

    // Allows exactly one further reply.
    Result<Unit, CoreTestError> arm();
    // Stops reading and closes the pipe; delivers nothing more.
    void close();

private:
    CoreTestPipeReader(int fd, qsizetype maximumBytes, Delivery deliver);
    void readAvailable();
    void finish(const CoreTestError &error);

    QMutex m_lock;
    int m_fd;
    std::shared_ptr<FdWatch> m_watch;
    QByteArray m_buffer;
    bool m_armed = true; // the helper's greeting needs no request
    bool m_closed = false;
    Delivery m_deliver;
    const qsizetype m_maximumBytes;
};
