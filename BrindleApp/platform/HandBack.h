#pragma once
// Answers handed back to coroutines that wait on one thread's event loop. Each thread with a loop
// keeps one list: an answer given from any thread goes onto it, and one event, posted when the
// list stops being empty, resumes every coroutine whose answer is there (at most a slice of time
// in one event, the rest in the loop's next turn, in the order they came). An answer thus costs
// no watcher object, no descriptor and no event of its own, and answers that come together are
// handed back together.
#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace handback {

// One awaited answer. Both fields are touched on the awaiting thread only.
struct Slot {
    bool arrived = false;
    std::coroutine_handle<> waiter;
};

class List;

// This thread's list; none on a thread without an event loop.
std::shared_ptr<List> here();

// From any thread: `slot` has its answer, and whatever the giver stored beside it before this
// call is seen by the coroutine it resumes. Dropped once the list's loop is gone.
void deliver(const std::shared_ptr<List> &list, std::shared_ptr<Slot> slot);

// Awaits one slot; a coroutine dropped while it waits is forgotten by it.
struct Arrival {
    std::shared_ptr<Slot> slot;
    bool await_ready() const noexcept { return slot->arrived; }
    void await_suspend(std::coroutine_handle<> awaiting) const noexcept { slot->waiter = awaiting; }
    void await_resume() const noexcept {}
    ~Arrival()
    {
        if (slot)
            slot->waiter = {};
    }
};

} // namespace handback

// One answer of type T for a coroutine of the thread that made this, given once from any thread
// through a copy of `giver()`. When every copy of the giver is gone without an answer, the
// waiter resumes with nothing. Awaited once, on the thread that made it, which must run an event
// loop (`awaitable()` tells).
template <typename T>
class HandBack {
    struct Shared {
        std::optional<T> value;
        std::shared_ptr<handback::Slot> slot = std::make_shared<handback::Slot>();
        std::shared_ptr<handback::List> list = handback::here();
    };
    struct Giving {
        explicit Giving(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
        Giving(const Giving &) = delete;
        Giving &operator=(const Giving &) = delete;
        ~Giving() { give(std::nullopt); }
        void give(std::optional<T> value)
        {
            if (given.exchange(true))
                return;
            shared->value = std::move(value);
            handback::deliver(shared->list, shared->slot);
        }
        const std::shared_ptr<Shared> shared;
        std::atomic<bool> given{false};
    };

public:
    class Giver {
    public:
        // The first answer counts; later ones are ignored.
        void give(T value) const { m_giving->give(std::move(value)); }

    private:
        friend class HandBack;
        explicit Giver(std::shared_ptr<Giving> giving) : m_giving(std::move(giving)) {}
        std::shared_ptr<Giving> m_giving;
    };

    HandBack() : m_shared(std::make_shared<Shared>()), m_giving(std::make_shared<Giving>(m_shared)) {}
    // Moved, never copied: a copy would keep a giver of its own, and a wait whose givers are
    // all gone would then never end.
    HandBack(HandBack &&) = default;
    HandBack &operator=(HandBack &&) = default;
    HandBack(const HandBack &) = delete;
    HandBack &operator=(const HandBack &) = delete;

    // False on a thread without an event loop: nothing could resume the waiter there.
    bool awaitable() const { return bool(m_shared->list); }

    // Hands over the only giver this keeps: once it and its copies are gone unanswered, the
    // waiter resumes with nothing.
    Giver giver() { return Giver(std::move(m_giving)); }

    struct Awaiter {
        std::shared_ptr<Shared> shared;
        handback::Arrival arrival{shared->slot};
        bool await_ready() const noexcept { return arrival.await_ready(); }
        void await_suspend(std::coroutine_handle<> awaiting) const noexcept { arrival.await_suspend(awaiting); }
        std::optional<T> await_resume() { return std::move(shared->value); }
    };
    Awaiter operator co_await() const { return Awaiter{m_shared}; }

private:
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Giving> m_giving;
};
