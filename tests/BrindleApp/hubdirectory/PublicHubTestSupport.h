/*
 * Puts the timing of asynchronous work into the test's hands. Wake parks coroutines and resumes
 * them inside the call to wakeAll(). FakeFetch uses it to hold back the answers for chosen URLs,
 * and FakeClock to keep sleepers waiting until advance() has moved the time far enough. Cancelling
 * reaches both through the callback they set on the cancel object, which wakes what is parked. The
 * list builders supply bodies for the loader to hand out, and Profile supplies settings in a
 * temporary directory.
 */
#pragma once
// Public hub list tests: a scripted loader, a clock that only moves when told, and list bodies.
#include "BrindleApp/hubdirectory/DiscoveryClock.h"
#include "BrindleApp/hubdirectory/PublicHubListFetch.h"
#include "BrindleApp/hubdirectory/PublicHubListParser.h"
#include "BrindleApp/hubdirectory/PublicHubListStore.h"
#include "BrindleApp/hubsession/HubTestPeers.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QHash>
#include <QTemporaryDir>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace publichubtest {

using peers::waitUntil;

// Coroutines parked until wakeAll() (no moc in the tests, so no signals of our own).
struct Wake {
    std::vector<std::coroutine_handle<>> waiting;
    struct Awaiter {
        Wake *wake;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { wake->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
    void wakeAll()
    {
        // The list is emptied before anything resumes. A resumed coroutine may wait again at once,
        // as a sleeper does, and adding to the list being walked would break the loop.
        for (std::coroutine_handle<> h : std::exchange(waiting, {}))
            h.resume();
    }
};

struct Hub {
    QByteArray address;
    int users = 0;
    QByteArray name = {};
};

// Values go in without XML escaping, so they mustn't contain quotes, ampersands or angle brackets.
inline QByteArray listOf(const std::vector<Hub> &hubs)
{
    QByteArray xml = "<?xml version=\"1.0\"?><Hublist><Hubs>";
    for (const Hub &h : hubs)
        xml += "<Hub Address=\"" + h.address + "\" Users=\"" + QByteArray::number(h.users) + "\" Name=\"" + h.name + "\"/>";
    return xml + "</Hubs></Hublist>";
}

// From 3 with a count of 2 gives h3 and h4.
inline QByteArray numbered(int from, int count, int users = 1)
{
    std::vector<Hub> hubs;
    for (int i = from; i < from + count; ++i)
        hubs.push_back({"dchub://h" + QByteArray::number(i) + ".example", users});
    return listOf(hubs);
}

// Answers from a table by URL; a held URL waits until released (or its transfer is cancelled).
class FakeFetch {
public:
    QHash<QString, QByteArray> bodies;
    QHash<QString, QString> failures;
    QSet<QString> held;
    QStringList requested;

    PublicHubListFetch fetch()
    {
        // The returned function points back to this object, which must outlive whoever holds it.
        return [this](QUrl url, std::shared_ptr<PublicHubListCancel> cancel) { return run(std::move(url), std::move(cancel)); };
    }
    void release() { m_wake.wakeAll(); }
    int pending() const { return m_pending; }

private:
    QCoro::Task<PublicHubListFetchResult> run(QUrl url, std::shared_ptr<PublicHubListCancel> cancel)
    {
        const QString key = url.toString();
        requested.append(key);
        if (held.contains(key)) {
            ++m_pending;
            cancel->onCancel = [this] { m_wake.wakeAll(); };
            co_await m_wake.wait();
            --m_pending;
            if (cancel->cancelled)
                co_return PublicHubListFetchResult{std::nullopt, {QString(), true}};
        }
        // The tables are read after the wait, so a body changed while the URL was held is the one
        // delivered. A body wins over a failure text for the same URL.
        if (bodies.contains(key))
            co_return PublicHubListFetchResult{bodies.value(key), {}};
        co_return PublicHubListFetchResult{std::nullopt, {failures.value(key, QStringLiteral("unreachable")), false}};
    }
    int m_pending = 0;
    Wake m_wake;
};

// Time moves only through advance(); every sleeper whose deadline has come wakes up.
class FakeClock : public DiscoveryClock {
public:
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::shared_ptr<PublicHubListCancel> stop) override
    {
        const auto deadline = m_now + duration;
        ++m_sleepers;
        stop->onCancel = [this] { m_wake.wakeAll(); };
        // Waking is not proof that the time has come. With sleeps of 100 and 500 ms, advance(100)
        // resumes both, and the second parks again. A sleep of zero never parks.
        while (m_now < deadline && !stop->cancelled)
            co_await m_wake.wait();
        // The callback points to this clock, so it is taken back once the sleep is over.
        stop->onCancel = nullptr;
        --m_sleepers;
    }
    void advance(std::chrono::milliseconds by)
    {
        // The time moves first; sleepers woken before that would see the old time and park again.
        m_now += by;
        m_wake.wakeAll();
    }
    int sleepers() const { return m_sleepers; }

private:
    Wake m_wake;
    std::chrono::milliseconds m_now{0};
    int m_sleepers = 0;
};

struct Profile {
    QTemporaryDir dir;
    // dir comes first because its path is needed here, and so that the directory outlasts the
    // settings kept in it.
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.path());
};

}
