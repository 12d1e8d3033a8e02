// The settings a test gives the disk steps (DiskSteps.h names the first two):
//   KX_DISK_STEP_LOG=<file>    each step appends "<number> <name>#<occurrence>" before it runs: its
//                              place among all steps, and how often a step of that name began
//                              before, itself included (the first is #1)
//   KX_DISK_CRASH_AT=<point>   where the fault strikes: "<name>#<occurrence>:before|after" (e.g.
//                              "partial.finalize#1:after"), or "<N>:before|after", the Nth step
//   KX_DISK_FAULT=<kind>       what strikes there: kill (the default) and power end the process
//                              with SIGKILL (no destructors, no flush; for power the test then
//                              drops what no flush made durable); enospc, eio and erofs make the
//                              disk fail from there on, full, broken or read-only, dirflush only
//                              its flushes of folders, and the process goes on. The failing is done by the test's preloaded file-call
//                              layer, which exports kx_disk_fault_arm(); without it the process is
//                              killed with a message, so no test takes a fault that was not made.
#include "BrindleApp/platform/DiskSteps.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

std::atomic<int> DiskStep::s_state{0};

namespace {

enum class Fault { kill, error };

struct DiskStepSettings {
    int log = -1;                // descriptor of the step log, O_APPEND
    std::uint64_t strikeAt = 0;  // by number; 0: never
    char strikeName[96] = {};    // or by name and occurrence
    std::uint64_t strikeOccurrence = 0;
    bool strikeAfter = false;
    Fault fault = Fault::kill;
    void (*arm)() = nullptr;     // the test layer's switch that makes the disk fail
};

DiskStepSettings stepSettings;
std::atomic<std::uint64_t> stepCounter{0};
std::atomic<std::uint64_t> struckNumber{0}; // the step a named strike matched, for its end
std::once_flag stepSettingsRead;

// How often each name has begun. Names are few (a few dozen): a short table searched in order.
struct Occurrences {
    std::mutex lock;
    const char *names[128] = {};
    std::uint64_t counts[128] = {};
    std::size_t used = 0;

    std::uint64_t next(const char *name)
    {
        std::lock_guard guard(lock);
        for (std::size_t i = 0; i < used; ++i)
            if (names[i] == name || std::strcmp(names[i], name) == 0)
                return ++counts[i];
        if (used == std::size(names))
            return 0;
        names[used] = name;
        counts[used] = 1;
        return counts[used++];
    }
};
Occurrences occurrences;

[[noreturn]] void dieAtStep()
{
    // As a power cut or the OOM killer would: nothing is flushed, nothing is destroyed.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

void writeText(const char *text)
{
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
}

void strike()
{
    if (stepSettings.fault == Fault::kill)
        dieAtStep();
    if (!stepSettings.arm) {
        writeText("disk steps: KX_DISK_FAULT asks for a failing disk, but no file-call layer that can fail it is loaded\n");
        dieAtStep();
    }
    stepSettings.arm();
}

void readStepSettings()
{
    if (const char *log = std::getenv("KX_DISK_STEP_LOG"); log && *log)
        stepSettings.log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (const char *at = std::getenv("KX_DISK_CRASH_AT"); at && *at) {
        const char *colon = std::strrchr(at, ':');
        const char *hash = std::strrchr(at, '#');
        const bool after = colon && std::strcmp(colon + 1, "after") == 0;
        const bool sided = colon && (after || std::strcmp(colon + 1, "before") == 0);
        if (sided && hash && hash < colon && std::size_t(hash - at) < sizeof stepSettings.strikeName && hash > at) {
            char *rest = nullptr;
            const unsigned long long k = std::strtoull(hash + 1, &rest, 10);
            if (k > 0 && rest == colon) {
                std::memcpy(stepSettings.strikeName, at, std::size_t(hash - at));
                stepSettings.strikeOccurrence = k;
                stepSettings.strikeAfter = after;
            }
        } else if (sided) {
            char *rest = nullptr;
            const unsigned long long n = std::strtoull(at, &rest, 10);
            if (n > 0 && rest == colon) {
                stepSettings.strikeAt = n;
                stepSettings.strikeAfter = after;
            }
        }
        if (stepSettings.strikeAt == 0 && stepSettings.strikeOccurrence == 0)
            writeText("disk steps: KX_DISK_CRASH_AT is neither <name>#<occurrence>:before|after nor <N>:before|after\n");
    }
    if (const char *fault = std::getenv("KX_DISK_FAULT"); fault && *fault && std::strcmp(fault, "kill") != 0 &&
                                                          std::strcmp(fault, "power") != 0) {
        stepSettings.fault = Fault::error;
        // Looked up only when a test asks for a failing disk: normal runs never touch it.
        stepSettings.arm = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "kx_disk_fault_arm"));
    }
}

} // namespace

bool DiskStep::configure() noexcept
{
    std::call_once(stepSettingsRead, readStepSettings);
    const bool on = stepSettings.log >= 0 || stepSettings.strikeAt != 0 || stepSettings.strikeOccurrence != 0;
    s_state.store(on ? 2 : 1, std::memory_order_release);
    return on;
}

std::uint64_t DiskStep::begin(const char *name) noexcept
{
    const std::uint64_t number = stepCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t occurrence = occurrences.next(name);
    if (stepSettings.log >= 0) {
        // One write(2) of the whole line on an appending descriptor: lines of several threads
        // never mix, and the line is on disk before the step runs, even if a crash follows.
        char line[160];
        const int n = std::snprintf(line, sizeof line, "%llu %s#%llu\n", static_cast<unsigned long long>(number), name,
                                    static_cast<unsigned long long>(occurrence));
        if (n > 0)
            (void)!::write(stepSettings.log, line, std::size_t(std::min<int>(n, int(sizeof line) - 1)));
    }
    const bool struck = number == stepSettings.strikeAt ||
                        (stepSettings.strikeOccurrence != 0 && occurrence == stepSettings.strikeOccurrence &&
                         std::strcmp(name, stepSettings.strikeName) == 0);
    if (struck) {
        if (!stepSettings.strikeAfter)
            strike();
        else
            struckNumber.store(number, std::memory_order_relaxed);
    }
    return number;
}

void DiskStep::end(std::uint64_t number) noexcept
{
    if (stepSettings.strikeAfter && number == struckNumber.load(std::memory_order_relaxed))
        strike();
}
