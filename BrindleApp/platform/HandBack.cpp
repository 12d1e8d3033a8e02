#include "BrindleApp/platform/HandBack.h"

#include "BrindleApp/platform/ThreadSanitizer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <chrono>
#include <deque>
#include <mutex>

namespace handback {
namespace {

// How long one event may spend resuming coroutines whose answers came.
constexpr auto kSlice = std::chrono::microseconds(500);

// The call that hands a thread's answers back. Qt orders its post before its delivery inside its
// own library, which the thread sanitizer cannot see: the event tells it.
class HandBackEvent : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    explicit HandBackEvent(std::shared_ptr<List> list) : QEvent(kind()), list(std::move(list))
    {
        threadsanitizer::release(this);
    }
    const std::shared_ptr<List> list;
};

// The answers' own receiver, so that their events are told from the loop's other posted calls.
class Home : public QObject {
public:
    using QObject::QObject;

protected:
    bool event(QEvent *e) override;
};

} // namespace

// A list and one call posted to the thread's loop when the list stops being empty. The list
// lives as long as a thread still holds an answer for it; once the loop is gone, answers are
// dropped (nothing can resume then).
class List : public std::enable_shared_from_this<List> {
public:
    List(QObject *home, QObject *loop) : m_home(home), m_loop(loop) {}

    void deliver(std::shared_ptr<Slot> slot)
    {
        std::lock_guard lock(m_lock);
        if (!m_home)
            return;
        m_ready.push_back(std::move(slot));
        if (std::exchange(m_wakeQueued, true))
            return;
        post();
    }

    bool servedBy(QObject *loop)
    {
        std::lock_guard lock(m_lock);
        return m_home && m_loop == loop;
    }

    void gone()
    {
        std::lock_guard lock(m_lock);
        m_home = nullptr;
    }

    // On the awaiting thread, from its event.
    void handBack()
    {
        std::deque<std::shared_ptr<Slot>> ready;
        {
            // Taken at once: a resumed coroutine that runs a loop of its own (a dialog) still
            // gets the answers that come meanwhile.
            std::lock_guard lock(m_lock);
            ready.swap(m_ready);
            m_wakeQueued = false;
        }
        // What a resumed coroutine does next (a file's end, the next file's start) can take a
        // while: once one event has run this long, the rest waits for the loop's next turn, so
        // that answers arriving together never make one long turn.
        const auto since = std::chrono::steady_clock::now();
        while (!ready.empty()) {
            const std::shared_ptr<Slot> slot = std::move(ready.front());
            ready.pop_front();
            slot->arrived = true;
            if (const auto waiter = std::exchange(slot->waiter, {}))
                waiter.resume();
            if (!ready.empty() && std::chrono::steady_clock::now() - since >= kSlice)
                break;
        }
        if (ready.empty())
            return;
        std::lock_guard lock(m_lock);
        // The ones left keep their place before those that came meanwhile.
        ready.insert(ready.end(), std::make_move_iterator(m_ready.begin()), std::make_move_iterator(m_ready.end()));
        m_ready = std::move(ready);
        if (m_home && !std::exchange(m_wakeQueued, true))
            post();
    }

private:
    // Under m_lock, with a home.
    void post()
    {
        // Other threads post to the same queue: under the sanitizer they take its lock.
        threadsanitizer::PostingLock posting(m_home->thread());
        QCoreApplication::postEvent(m_home, new HandBackEvent(shared_from_this()));
    }

    std::mutex m_lock;
    QObject *m_home; // null once gone
    QObject *m_loop; // only compared
    std::deque<std::shared_ptr<Slot>> m_ready;
    bool m_wakeQueued = false; // a hand-back is posted and has not taken the list yet
};

namespace {
bool Home::event(QEvent *e)
{
    threadsanitizer::acquire(e); // before anything of the event is read here
    if (e->type() != HandBackEvent::kind())
        return QObject::event(e);
    static_cast<HandBackEvent *>(e)->list->handBack();
    return true;
}
} // namespace

std::shared_ptr<List> here()
{
    thread_local std::shared_ptr<List> mine;
    QAbstractEventDispatcher *loop = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!loop)
        return nullptr;
    if (!mine || !mine->servedBy(loop)) {
        // It goes with the loop.
        auto *home = new Home(loop);
        home->setObjectName(QStringLiteral("handBacks"));
        auto made = std::make_shared<List>(home, loop);
        // Runs on the loop's thread as the loop goes: no answer is posted to it afterwards.
        QObject::connect(home, &QObject::destroyed, [weak = std::weak_ptr<List>(made)] {
            if (auto list = weak.lock())
                list->gone();
        });
        mine = std::move(made);
    }
    return mine;
}

void deliver(const std::shared_ptr<List> &list, std::shared_ptr<Slot> slot)
{
    if (list)
        list->deliver(std::move(slot));
}

} // namespace handback
