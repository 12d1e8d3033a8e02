#pragma once
// Every step that makes, writes, cuts, renames, moves, deletes or records a download's file, tree
// file or row is named here, just before and just after it runs, so a crash test can end the
// process at any of them and list the steps a run took.
//
//   KX_DISK_STEP_LOG=<file>          each step appends "<number> <name>#<occurrence>" before it runs
//   KX_DISK_CRASH_AT=<point>         "<name>#<occurrence>:before|after" or "<N>:before|after": where
//                                     the fault named by KX_DISK_FAULT strikes (DiskSteps.cpp says
//                                     which faults there are; the default kills with SIGKILL: no
//                                     destructors, no flush)
//
// They are read once, at the first step. Unset, a step costs one predictable branch. Steps run
// on several threads (the queue's writer, the history's writer, the runners' threads): they are
// numbered in the order they begin.
#include <atomic>
#include <cstdint>

class DiskStep {
public:
    // Names the step and, when asked, ends the process before it runs.
    explicit DiskStep(const char *name) noexcept
    {
        if (active()) [[unlikely]]
            m_number = begin(name);
    }
    // The step has run (or failed): ends the process when asked to crash after it.
    ~DiskStep() { done(); }
    void done() noexcept
    {
        if (m_number != 0) [[unlikely]] {
            end(m_number);
            m_number = 0;
        }
    }
    DiskStep(const DiskStep &) = delete;
    DiskStep &operator=(const DiskStep &) = delete;

    // A step with nothing to bracket, such as a write whose effect is already in place.
    static void mark(const char *name) noexcept { DiskStep step(name); }

private:
    static bool active() noexcept
    {
        const int state = s_state.load(std::memory_order_acquire);
        return state == 0 ? configure() : state == 2;
    }
    static bool configure() noexcept;
    static std::uint64_t begin(const char *name) noexcept;
    static void end(std::uint64_t number) noexcept;

    // 0: not read yet; 1: off; 2: logging or crashing.
    static std::atomic<int> s_state;
    std::uint64_t m_number = 0;
};
