#pragma once
// The jobs of the helper. Each writes "leaf", "progress" and "result" lines to `out` and
// returns the process exit status: 0 success, 2 a bad block or a mismatch, 1 anything else.
#include "Treewarden/CommandLine.h"

#include <csignal>
#include <cstdio>

namespace treewarden {

struct JobContext {
    int inputFd = 0;              // the leaves, for tree and check; the files, for hashTree
    std::FILE *out = stdout;
    const volatile std::sig_atomic_t *cancelled = nullptr; // set by SIGTERM
};

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitMismatch = 2;

int runJob(const Job &job, const JobContext &context);
// The cores this process may run on, at least one.
unsigned usableCores();

// For a command line that names no job.
int reportUnusableCommandLine(std::FILE *out);

// The block size a tree of `leaves` leaves has for `size` bytes: the smallest power of two,
// at least 1,024, whose blocks cover the size. The doubling stops at 2^51.
std::uint64_t blockSizeFor(std::uint64_t leaves, std::uint64_t size);

}
