#include "BrindleApp/platform/DiskSteps.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>

std::atomic<int> DiskStep::s_state{0};

namespace {

struct DiskStepSettings {
    int log = -1;                // descriptor of the step log, O_APPEND
    std::uint64_t crashAt = 0;   // 0: never
    bool crashAfter = false;
};

DiskStepSettings stepSettings;
std::atomic<std::uint64_t> stepCounter{0};
std::once_flag stepSettingsRead;

[[noreturn]] void dieAtStep()
{
    // As a power cut or the OOM killer would: nothing is flushed, nothing is destroyed.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

void readStepSettings()
{
    if (const char *log = std::getenv("KX_DISK_STEP_LOG"); log && *log)
        stepSettings.log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (const char *at = std::getenv("KX_DISK_CRASH_AT"); at && *at) {
        char *rest = nullptr;
        const unsigned long long n = std::strtoull(at, &rest, 10);
        if (n > 0 && rest && *rest == ':') {
            stepSettings.crashAt = n;
            stepSettings.crashAfter = std::strcmp(rest + 1, "after") == 0;
        }
    }
}

} // namespace

bool DiskStep::configure() noexcept
{
    std::call_once(stepSettingsRead, readStepSettings);
    const bool on = stepSettings.log >= 0 || stepSettings.crashAt != 0;
    s_state.store(on ? 2 : 1, std::memory_order_release);
    return on;
}

std::uint64_t DiskStep::begin(const char *name) noexcept
{
    const std::uint64_t number = stepCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (stepSettings.log >= 0) {
        // One write(2) of the whole line on an appending descriptor: lines of several threads
        // never mix, and the line is on disk before the step runs, even if a crash follows.
        char line[160];
        const int n = std::snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(number), name);
        if (n > 0)
            (void)!::write(stepSettings.log, line, std::size_t(std::min<int>(n, int(sizeof line) - 1)));
    }
    if (number == stepSettings.crashAt && !stepSettings.crashAfter)
        dieAtStep();
    return number;
}

void DiskStep::end(std::uint64_t number) noexcept
{
    if (number == stepSettings.crashAt && stepSettings.crashAfter)
        dieAtStep();
}
