// Treewarden: computes and checks Tiger trees for the application, one job per run, inside
// the sandbox the application starts it in. It speaks only through standard output lines
// and its exit status.
#include "Treewarden/CommandLine.h"
#include "Treewarden/Jobs.h"

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {
volatile std::sig_atomic_t g_cancelled = 0;

extern "C" void onTerminate(int) { g_cancelled = 1; }
}

int main(int argc, char **argv)
{
    // The application may close its end early; a failed write must not kill us mid-result.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = onTerminate;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);

    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto job = treewarden::parseCommandLine(arguments);
    if (!job)
        return treewarden::reportUnusableCommandLine(stdout);
    treewarden::JobContext context;
    context.inputFd = 0;
    context.out = stdout;
    context.cancelled = &g_cancelled;
    const int status = treewarden::runJob(*job, context);
    std::fflush(stdout);
    return status;
}
