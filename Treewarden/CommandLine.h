#pragma once
// The helper's command line: one job per run, chosen by its exact set of options; and the
// request lines a serving run reads after its leaves.
#include "Treewarden/Base32.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace treewarden {

enum class JobKind { tree, check, leaves, verify, hashTree, serve, folderServe };

// Limits on what a caller may ask for; leaves come from the network, so their number is capped.
constexpr std::uint64_t kMaximumTreeLeaves = 8192;
constexpr std::uint64_t kMaximumBlockSize = std::uint64_t(1) << 51;

struct Job {
    JobKind kind = JobKind::verify;
    std::string file; // for hashTree: the shared folder; for folderServe: the checked folder
    std::uint64_t size = 0;
    Digest root{};
    std::uint64_t treeLeaves = 0;
    std::uint64_t firstBlock = 0;
    std::uint64_t blockCount = 0;
    std::uint64_t leafBlockSize = 0;
};

// Decimal digits only, no sign, within signed 64-bit (file sizes are off_t).
std::optional<std::uint64_t> parseDecimal(std::string_view text);

// Absent when the arguments (without the program name) are not exactly one job's. "--serve"
// is the one option without a value; with "--folder" alone it makes a folder's serving run.
std::optional<Job> parseCommandLine(const std::vector<std::string_view> &arguments);

// One block check asked of a serving run: "check <id> <first block> <block count>", single
// spaces, decimals; the id comes back on its answer.
struct CheckRequest {
    std::uint64_t id = 0;
    std::uint64_t firstBlock = 0;
    std::uint64_t blockCount = 0;
    friend bool operator==(const CheckRequest &, const CheckRequest &) = default;
};
constexpr std::size_t kMaximumRequestLine = 80;

// Absent unless `line` (without its line feed) is exactly one request for blocks of a tree
// of `treeLeaves` leaves.
std::optional<CheckRequest> parseCheckRequest(std::string_view line, std::uint64_t treeLeaves);

// The other request of a serving run: "verify <id>", the whole file hashed again as it is now
// and its root compared with the run's. Absent unless `line` is exactly that; the id otherwise.
std::optional<std::uint64_t> parseVerifyRequest(std::string_view line);

// The request of a folder's serving run: "file <id> <size> <root> <name>", the whole of one
// file of the run's folder hashed as it is now against that size and root. The name is one
// path component in hex digits (no "/", not "." or "..", no NUL), so nothing a request says
// can reach beyond the folder.
struct FileRequest {
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    Digest root{};
    std::string name;
};
constexpr std::size_t kMaximumFileRequestLine = 1024;
std::optional<FileRequest> parseFileRequest(std::string_view line);

// The tree requests of a folder's serving run, each followed on the input by exactly `leaves`
// lines of one Base32 leaf each, as a one-shot run reads them:
//     "tree <id> <size> <root> <leaves>"      the leaves proven against the size and root
//     "check <id> <size> <root> <leaves> <first block> <block count> <name>"
//                                            and those blocks of the named file checked
// The numbers are decimals, the name as in a file request; the limits on leaves and blocks are
// the command line's.
struct TreeRequest {
    bool check = false;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    Digest root{};
    std::uint64_t treeLeaves = 0;
    std::uint64_t firstBlock = 0;
    std::uint64_t blockCount = 0;
    std::string name;
};
std::optional<TreeRequest> parseTreeRequest(std::string_view line);

}
