#include "BrindleApp/platform/SerialWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

struct SerialWorker::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    std::string name;
    std::thread thread;
    bool running = false; // a piece is being run
    bool ending = false;  // the owner is gone: the thread ends once the queue is empty

    static void serve(const std::shared_ptr<State> &self)
    {
        std::unique_lock guard(self->lock);
        for (;;) {
            self->wake.wait(guard, [&] { return self->ending || !self->work.empty(); });
            if (self->work.empty())
                return;
            std::function<void()> next = std::move(self->work.front());
            self->work.pop_front();
            self->running = true;
            guard.unlock();
            next();
            // What the piece holds goes before the next one runs, still off the owner's thread.
            next = nullptr;
            guard.lock();
            self->running = false;
        }
    }
};

SerialWorker::SerialWorker(std::string name) : m_state(std::make_shared<State>())
{
    m_state->name = std::move(name);
}

SerialWorker::~SerialWorker()
{
    bool idle = false;
    {
        const std::lock_guard guard(m_state->lock);
        m_state->ending = true;
        idle = !m_state->running && m_state->work.empty();
    }
    m_state->wake.notify_one();
    if (!m_state->thread.joinable())
        return;
    // An idle thread ends at once; a busy one keeps its state alive and finishes alone.
    if (idle && m_state->thread.get_id() != std::this_thread::get_id())
        m_state->thread.join();
    else
        m_state->thread.detach();
}

void SerialWorker::post(std::function<void()> work)
{
    {
        const std::lock_guard guard(m_state->lock);
        if (!m_state->thread.joinable()) {
            // Throws when no thread can be had; nothing is queued then.
            m_state->thread = std::thread([state = m_state] { State::serve(state); });
            // Linux thread names stop at 15 characters.
            pthread_setname_np(m_state->thread.native_handle(), m_state->name.substr(0, 15).c_str());
        }
        m_state->work.push_back(std::move(work));
    }
    m_state->wake.notify_one();
}

StartThread SerialWorker::starter(std::shared_ptr<SerialWorker> worker)
{
    return [worker = std::move(worker)](std::function<void()> run) { worker->post(std::move(run)); };
}
