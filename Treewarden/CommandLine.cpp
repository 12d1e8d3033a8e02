/*
 * Turns untrusted text, either the program's arguments or single request lines, into filled
 * structures or nothing at all. Each parser first splits its text into words, then converts them
 * with the same strict helpers for decimals, Base32 digests and hex names, and last checks the
 * numbers against each other. No state is kept between calls, and a result owns its strings, so
 * the input may go away afterwards.
 */
#include "Treewarden/CommandLine.h"

#include "Base32Codec/HexDigit.h"

#include <limits>
#include <map>
#include <set>

namespace treewarden {

// Nineteen digits reach at most 9,999,999,999,999,999,999, which still fits 64 unsigned bits, so
// the loop cannot wrap and one comparison at the end enforces the signed limit. Leading zeros are
// accepted within that length: "007" gives 7.
std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return value;
}

namespace {
// Testing first < leaves before the subtraction keeps it from going below zero. With 10 leaves and
// first 8, a count of 2 passes and 3 does not.
bool withinTree(std::uint64_t first, std::uint64_t count, std::uint64_t leaves)
{
    return count >= 1 && first < leaves && count <= leaves - first;
}
}

std::optional<Job> parseCommandLine(const std::vector<std::string_view> &arguments)
{
    // "--serve" is left out because it takes no value and is handled before this set is consulted.
    static const std::set<std::string_view> known{"--file", "--size", "--root", "--tree", "--check", "--leaves", "--hash-tree", "--folder"};
    std::map<std::string_view, std::string_view> options;
    for (std::size_t i = 0; i < arguments.size();) {
        if (arguments[i] == "--serve") {
            if (!options.emplace(arguments[i], std::string_view()).second)
                return std::nullopt;
            i += 1;
            continue;
        }
        // Refuses an option without a value, an unknown name and a repeated option. The value is
        // taken as it stands, even if it looks like an option itself.
        if (i + 1 >= arguments.size() || !known.count(arguments[i]) ||
            !options.emplace(arguments[i], arguments[i + 1]).second)
            return std::nullopt;
        i += 2;
    }
    auto has = [&](std::string_view key) { return options.count(key) != 0; };
    // Equal sizes plus every key present means the two sets are the same, provided the list
    // repeats no key. The order of the cases below therefore does not matter.
    auto keysAre = [&](std::initializer_list<std::string_view> keys) {
        if (keys.size() != options.size())
            return false;
        for (auto k : keys)
            if (!has(k))
                return false;
        return true;
    };

    Job job;
    if (keysAre({"--size", "--root", "--tree"}))
        job.kind = JobKind::tree;
    else if (keysAre({"--file", "--size", "--root", "--tree", "--check"}))
        job.kind = JobKind::check;
    else if (keysAre({"--file", "--size", "--root", "--tree", "--serve"}))
        job.kind = JobKind::serve;
    else if (keysAre({"--file", "--size", "--leaves"}))
        job.kind = JobKind::leaves;
    else if (keysAre({"--file", "--size", "--root"}))
        job.kind = JobKind::verify;
    else if (keysAre({"--hash-tree"}))
        job.kind = JobKind::hashTree;
    else if (keysAre({"--folder", "--serve"}))
        job.kind = JobKind::folderServe;
    else
        return std::nullopt;

    if (job.kind == JobKind::folderServe) {
        // An absolute folder other than "/": requests name files directly inside it.
        job.file = std::string(options["--folder"]);
        if (job.file.size() < 2 || job.file.front() != '/' || job.file.back() == '/'
            || job.file.find('\0') != std::string::npos)
            return std::nullopt;
        return job;
    }

    if (job.kind == JobKind::hashTree) {
        job.file = std::string(options["--hash-tree"]);
        if (job.file.empty() || job.file.front() != '/' || job.file.find('\0') != std::string::npos)
            return std::nullopt;
        return job;
    }
    // Every kind that gets this far includes "--size" in its set, so the lookup finds a real
    // value.
    const auto size = parseDecimal(options["--size"]);
    if (!size)
        return std::nullopt;
    job.size = *size;
    if (has("--file")) {
        job.file = std::string(options["--file"]);
        if (job.file.empty() || job.file.front() != '/' || job.file.find('\0') != std::string::npos)
            return std::nullopt;
    }
    if (has("--root")) {
        const auto root = decodeBase32(options["--root"]);
        if (!root)
            return std::nullopt;
        job.root = *root;
    }
    // Must come before "--check", whose range is measured against job.treeLeaves.
    if (has("--tree")) {
        const auto n = parseDecimal(options["--tree"]);
        if (!n || *n < 1 || *n > kMaximumTreeLeaves)
            return std::nullopt;
        job.treeLeaves = *n;
    }
    if (has("--check")) {
        // "3:5" means five blocks starting at block 3. With a second colon the count's text would
        // contain it, and parseDecimal refuses that.
        const std::string_view range = options["--check"];
        const auto colon = range.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const auto first = parseDecimal(range.substr(0, colon));
        const auto count = parseDecimal(range.substr(colon + 1));
        if (!first || !count || !withinTree(*first, *count, job.treeLeaves))
            return std::nullopt;
        job.firstBlock = *first;
        job.blockCount = *count;
    }
    if (has("--leaves")) {
        const auto b = parseDecimal(options["--leaves"]);
        // A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 3072 &
        // 3071 is 2048 and is refused.
        if (!b || *b < 1024 || *b > kMaximumBlockSize || (*b & (*b - 1)) != 0)
            return std::nullopt;
        job.leafBlockSize = *b;
    }
    return job;
}

std::optional<CheckRequest> parseCheckRequest(std::string_view line, std::uint64_t treeLeaves)
{
    if (line.size() > kMaximumRequestLine)
        return std::nullopt;
    constexpr std::string_view kVerb = "check ";
    if (line.substr(0, kVerb.size()) != kVerb)
        return std::nullopt;
    line.remove_prefix(kVerb.size());
    std::uint64_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        const auto space = line.find(' ');
        // The first two numbers must be followed by a space and the third must not, so missing and
        // extra words both fail. A doubled space leaves an empty word, which parseDecimal refuses.
        if ((i < 2) != (space != std::string_view::npos))
            return std::nullopt;
        const auto value = parseDecimal(line.substr(0, space));
        if (!value)
            return std::nullopt;
        numbers[i] = *value;
        line.remove_prefix(i < 2 ? space + 1 : line.size());
    }
    if (!withinTree(numbers[1], numbers[2], treeLeaves))
        return std::nullopt;
    return CheckRequest{numbers[0], numbers[1], numbers[2]};
}

std::optional<std::uint64_t> parseVerifyRequest(std::string_view line)
{
    constexpr std::string_view kVerb = "verify ";
    if (line.size() > kMaximumRequestLine || line.substr(0, kVerb.size()) != kVerb)
        return std::nullopt;
    // Whatever follows the verb must be digits to the very end, so a trailing space or a second
    // word is refused here.
    return parseDecimal(line.substr(kVerb.size()));
}

namespace {
// A file's name as a request gives it: one path component in hex digits.
std::optional<std::string> decodeName(std::string_view hex)
{
    // 510 hex digits are a name of 255 bytes.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 510)
        return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = kestrix::hexDigitValue(hex[i]);
        const int lo = kestrix::hexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const char c = char(hi * 16 + lo);
        // The test is on the decoded byte, so a slash written as "2f" is caught too.
        if (c == '\0' || c == '/')
            return std::nullopt;
        name.push_back(c);
    }
    if (name == "." || name == "..")
        return std::nullopt;
    return name;
}

// Exactly `count` words after `verb`, single spaces.
bool splitWords(std::string_view line, std::string_view verb, std::string_view *words, int count)
{
    // `words` must have room for `count` entries; they are views into the caller's line and may be
    // empty. The number, digest and name parsers each refuse an empty word. On false, some entries
    // may already have been written.
    if (line.size() > kMaximumFileRequestLine || line.substr(0, verb.size()) != verb)
        return false;
    line.remove_prefix(verb.size());
    for (int i = 0; i < count; ++i) {
        const auto space = line.find(' ');
        if ((i < count - 1) != (space != std::string_view::npos))
            return false;
        words[i] = line.substr(0, space);
        line.remove_prefix(i < count - 1 ? space + 1 : line.size());
    }
    return true;
}
}

std::optional<FileRequest> parseFileRequest(std::string_view line)
{
    std::string_view words[4];
    if (!splitWords(line, "file ", words, 4))
        return std::nullopt;
    const auto id = parseDecimal(words[0]);
    const auto size = parseDecimal(words[1]);
    const auto root = decodeBase32(words[2]);
    auto name = decodeName(words[3]);
    if (!id || !size || !root || !name)
        return std::nullopt;
    return FileRequest{*id, *size, *root, std::move(*name)};
}

std::optional<TreeRequest> parseTreeRequest(std::string_view line)
{
    TreeRequest request;
    std::string_view words[7];
    // A "check " line with the wrong number of words falls through to the second split, which then
    // fails on its verb. For a "tree " line only words 0 to 3 are filled.
    if (splitWords(line, "check ", words, 7))
        request.check = true;
    else if (!splitWords(line, "tree ", words, 4))
        return std::nullopt;
    const auto id = parseDecimal(words[0]);
    const auto size = parseDecimal(words[1]);
    const auto root = decodeBase32(words[2]);
    const auto leaves = parseDecimal(words[3]);
    if (!id || !size || !root || !leaves || *leaves < 1 || *leaves > kMaximumTreeLeaves)
        return std::nullopt;
    request.id = *id;
    request.size = *size;
    request.root = *root;
    request.treeLeaves = *leaves;
    // A tree request ends here with no name and zero blocks; words 4 to 6 are read only for a
    // check.
    if (!request.check)
        return request;
    const auto first = parseDecimal(words[4]);
    const auto count = parseDecimal(words[5]);
    auto name = decodeName(words[6]);
    if (!first || !count || !withinTree(*first, *count, *leaves) || !name)
        return std::nullopt;
    request.firstBlock = *first;
    request.blockCount = *count;
    request.name = std::move(*name);
    return request;
}

}
