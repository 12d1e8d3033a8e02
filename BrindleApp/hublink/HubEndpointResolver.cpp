#include "BrindleApp/hublink/HubEndpointResolver.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace {

using Outcome = HubEndpointResolver::Outcome;
using Failure = HubEndpointResolver::Failure;

// The one serial lookup thread of the process. Made on first use and never ended: a lookup that
// is still inside the system resolver at exit simply dies with the process.
class LookupWorker {
public:
    static LookupWorker &shared()
    {
        static LookupWorker *worker = new LookupWorker;
        return *worker;
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard guard(m_lock);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    LookupWorker()
    {
        std::thread thread([this] { run(); });
        // Thread names are cut at 15 bytes by the kernel.
        ::pthread_setname_np(thread.native_handle(), "Brindle.HubEndp");
        thread.detach();
    }

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
};

// One resolution in progress. Three parties may finish it (the lookup, the time-out, the
// caller's cancellation); the first one wins and the caller is resumed exactly once with it.
class Resolution {
public:
    Resolution() { m_promise.start(); }

    QFuture<Outcome> future() { return m_promise.future(); }

    bool finished()
    {
        std::lock_guard guard(m_lock);
        return m_finished;
    }

    void finish(const Outcome &outcome)
    {
        {
            std::lock_guard guard(m_lock);
            if (m_finished)
                return;
            m_finished = true;
        }
        m_promise.addResult(outcome);
        m_promise.finish();
    }

private:
    std::mutex m_lock;
    bool m_finished = false;
    QPromise<Outcome> m_promise;
};

Outcome fromLookup(const Result<HubEndpoint, HubError> &r)
{
    if (r.ok())
        return r.value();
    return Outcome::failure(Failure{r.error()});
}

}

QCoro::Task<Outcome> HubEndpointResolver::resolve(HubAddress address, std::stop_token cancel)
{
    co_return co_await resolve(address.host(), address.port(), std::move(cancel), &HubEndpointResolver::lookup,
                               timeout);
}

QCoro::Task<Outcome> HubEndpointResolver::resolve(QString host, int port, std::stop_token cancel, Lookup lookup,
                                                  std::chrono::milliseconds limit)
{
    if (HubAddress::isCanonicalIPv4(host))
        co_return fromLookup(HubEndpoint::make(host, port));

    auto resolution = std::make_shared<Resolution>();
    QFuture<Outcome> future = resolution->future();
    // Runs at once when the caller had already cancelled; removed when this call returns.
    std::stop_callback onCancel(cancel, [resolution] { resolution->finish(Outcome::failure(Failure{})); });
    LookupWorker::shared().post([resolution, host, port, lookup = std::move(lookup)] {
        // A resolution that ended while its lookup waited in the queue never reaches the resolver.
        if (resolution->finished())
            return;
        resolution->finish(fromLookup(lookup(host, port)));
    });
    QTimer::singleShot(limit, [resolution] {
        resolution->finish(Outcome::failure(Failure{HubError(HubError::Kind::resolutionFailed)}));
    });
    co_return co_await future;
}

Result<HubEndpoint, HubError> HubEndpointResolver::firstUsable(const addrinfo *list, int port)
{
    for (const addrinfo *entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr || entry->ai_addrlen < socklen_t(sizeof(sockaddr_in)))
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        char text[16] = {};
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        auto endpoint = HubEndpoint::make(QString::fromLatin1(text), port);
        if (endpoint.ok())
            return endpoint;
    }
    return Result<HubEndpoint, HubError>::failure(HubError::Kind::resolutionFailed);
}

Result<HubEndpoint, HubError> HubEndpointResolver::lookup(const QString &host, int port)
{
    addrinfo hints {};
    hints.ai_flags = 0;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list) != 0 || !list) {
        if (list)
            ::freeaddrinfo(list);
        return Result<HubEndpoint, HubError>::failure(HubError::Kind::resolutionFailed);
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo *)> owned(list, ::freeaddrinfo);
    return firstUsable(list, port);
}
