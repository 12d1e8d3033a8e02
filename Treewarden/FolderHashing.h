#pragma once
// The share-indexing job: one run per shared folder. The application writes one line per file,
// the file's path relative to the folder as lowercase hexadecimal UTF-8, and closes the input.
// The helper answers "ready", then for each file in request order optionally "progress <bytes>"
// lines and a "leaves <hex path> <Base32 leaves>" line, then exactly one final line:
//     hashed <hex path> <size> <mtime s> <mtime ns> <device> <inode> <TTH>
// or "failed <hex path> <reason>"; at the end "result done" (or "result cancelled").
// Files are hashed on every core at once (large files in parallel pieces); the answers still
// come out in request order.
#include "Treewarden/Jobs.h"

#include <cstdint>
#include <string>

namespace treewarden {

// The block size of the leaves reported for a file: the smallest power of two, at least
// 64 KiB, at which 512 blocks cover the file.
std::uint64_t reportedLeafBlock(std::uint64_t size);

struct FolderHashingOptions {
    unsigned threads = 0;                            // 0: one per usable core
    std::uint64_t pieceBytes = std::uint64_t(64) << 20; // files above this are split (a power of two)
};

int runHashTree(const Job &job, const JobContext &context, FolderHashingOptions options = {});

}
