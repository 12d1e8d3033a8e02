// The helper's job logic without a process: command lines, the leaves it reads, the tree maths.
#include "Treewarden/Base32.h"
#include "Treewarden/CommandLine.h"
#include "Treewarden/FolderHashing.h"
#include "Treewarden/Jobs.h"
#include "Treewarden/Tiger.h"
#include "Treewarden/TigerTree.h"

#include <gtest/gtest.h>
#include <rhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace treewarden;

namespace {
// Tests also use it as a well-formed root that does not belong to their data, for example to get a
// mismatch out of a file with content. A root is 24 bytes, which Base32 writes as 39 characters
// without padding.
const std::string kRoot = "LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"; // of the empty file

// The arguments are taken by value, so the strings the views point into live until
// parseCommandLine has returned. An empty result means the command line was refused.
std::optional<Job> parse(std::vector<std::string> args)
{
    std::vector<std::string_view> views(args.begin(), args.end());
    return parseCommandLine(views);
}

// The same length and seed give the same bytes on every run, since the output of std::mt19937 is
// fixed by the standard; the cast keeps the low eight bits of each number. Failures can therefore
// be repeated.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto &b : out)
        b = std::uint8_t(gen());
    return out;
}

// Runs `job` with `input` on standard input; returns its exit status and output.
std::pair<int, std::string> runWith(const std::function<int(const JobContext &)> &job, const std::string &input)
{
    // A real pipe stands in for standard input, so the job meets short reads and an end of input
    // as it would in its own process.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // The input is written from a second thread because a pipe holds only a limited amount: 8,192
    // leaves are 327,680 bytes, while a Linux pipe holds 64 KiB by default. Written from this
    // thread before the job starts, such an input would block for ever with nobody reading.
    // Closing the write end afterwards is what gives the job its end of input.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
            // A job may stop reading before its input ends, as with a malformed request; a write
            // that fails then ends the loop.
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        ::close(fds[1]);
    });
    char *buffer = nullptr;
    std::size_t size = 0;
    std::FILE *out = open_memstream(&buffer, &size);
    JobContext context;
    context.inputFd = fds[0];
    context.out = out;
    const int status = job(context);
    // open_memstream brings buffer and size up to date only on a flush or close, so the stream is
    // closed before either is read. The buffer then belongs to the caller, who frees it below.
    std::fclose(out);
    ::close(fds[0]);
    // The join comes after the read end is closed: a writer still blocked on a full pipe is woken
    // by that close, while joining first would leave both sides waiting for each other.
    writer.join();
    // Built with the explicit size, so a zero byte in the output would show up in a comparison
    // instead of cutting the text short.
    std::string text(buffer, size);
    std::free(buffer);
    return {status, text};
}

std::pair<int, std::string> run(const Job &job, const std::string &input = {})
{
    // With the default empty input the job sees the end of its input at once, which is what the
    // whole-file verify tests rely on.
    return runWith([&job](const JobContext &context) { return runJob(job, context); }, input);
}

// Gives the leaves in the form the jobs read them: 39 Base32 characters and a line feed, so 40
// bytes each. Tests cut this text by that measure: 80 bytes are two whole leaves, 100 are two and
// a half.
std::string leavesInput(const std::vector<Digest> &leaves)
{
    std::string s;
    for (const auto &l : leaves)
        s += encodeBase32(l) + "\n";
    return s;
}
}

TEST(TreewardenCommandLine, EachJobHasExactlyItsOptions)
{
    const auto tree = parse({"--size", "10", "--root", kRoot, "--tree", "1"});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->kind, JobKind::tree);
    // Blocks 1 to 3 are the last three of four, so the range may end exactly at the leaf count.
    // Ten bytes could not have four leaves, yet the line is accepted: the parser holds the range
    // against the count, and it is the job that later holds the count against the size.
    const auto check = parse({"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--check", "1:3"});
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, JobKind::check);
    EXPECT_EQ(check->firstBlock, 1u);
    EXPECT_EQ(check->blockCount, 3u);
    // An empty file is a valid subject for leaves, and 1024 is the smallest block that is
    // accepted.
    const auto leaves = parse({"--file", "/a/b", "--size", "0", "--leaves", "1024"});
    ASSERT_TRUE(leaves);
    EXPECT_EQ(leaves->kind, JobKind::leaves);
    // --serve stands alone while the other options come with a value, so here it sits between two
    // pairs to show that the pairs after it are still read correctly.
    const auto serve = parse({"--file", "/a/b", "--size", "10", "--serve", "--root", kRoot, "--tree", "4"});
    ASSERT_TRUE(serve);
    EXPECT_EQ(serve->kind, JobKind::serve);
    EXPECT_EQ(serve->treeLeaves, 4u);
    // The largest size is 2^63 - 1, the top of a signed 64-bit file offset; one more is among the
    // refused lines below.
    const auto verify = parse({"--file", "/a/b", "--size", "9223372036854775807", "--root", kRoot});
    ASSERT_TRUE(verify);
    EXPECT_EQ(verify->kind, JobKind::verify);
    EXPECT_EQ(verify->size, 9223372036854775807ull);

    // Ranges are tried at their edges. 1:4 would end at block 5 of 4, and 18446744073709551615:2
    // adds up to 1 in 64 bits, so a plain comparison of the sum would let it pass. Of the block
    // sizes, 512 is below the minimum, 3072 is no power of two and 2^52 is above the maximum. The
    // lower-case root shows that Base32 is read in upper case only.
    const std::vector<std::vector<std::string>> refused{
        {},
        {"--size", "10", "--root", kRoot},                                    // no job
        {"--size", "10", "--root", kRoot, "--tree", "1", "--tree", "1"},      // twice
        {"--size", "10", "--root", kRoot, "--tree", "1", "--bogus", "x"},     // unknown
        {"--size", "10", "--root", kRoot, "--tree"},                          // odd count
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--leaves", "1024"}, // two jobs
        {"--size", "-1", "--root", kRoot, "--tree", "1"},
        {"--size", "+1", "--root", kRoot, "--tree", "1"},
        {"--size", "9223372036854775808", "--root", kRoot, "--tree", "1"},
        {"--size", "10", "--root", "lwpnacqdbzryxw3vhjvcj64qbznghohhhzwclnq", "--tree", "1"},
        {"--size", "10", "--root", kRoot, "--tree", "0"},
        {"--size", "10", "--root", kRoot, "--tree", "8193"},
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--check", "1:4"}, // past the end
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--check", "4:0"},
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--check", "1-3"},
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--check", "18446744073709551615:2"},
        {"--file", "/a/b", "--size", "10", "--leaves", "512"},
        {"--file", "/a/b", "--size", "10", "--leaves", "3072"},
        {"--file", "/a/b", "--size", "10", "--leaves", "4503599627370496"}, // 2^52
        {"--file", "relative", "--size", "10", "--root", kRoot},
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--serve", "--serve"},
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "4", "--serve", "--check", "1:3"},
        {"--size", "10", "--root", kRoot, "--tree", "4", "--serve"},                 // no file
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--serve", "--tree"},    // no value
        {"--file", "/a/b", "--size", "10", "--root", kRoot, "--tree", "--serve"},    // --serve as the value
    };
    for (const auto &args : refused) {
        std::string joined;
        for (const auto &a : args)
            joined += a + " ";
        EXPECT_FALSE(parse(args)) << joined;
    }
    // The largest block size, one doubling below the refused 2^52, so the two lines together fix
    // the limit.
    EXPECT_TRUE(parse({"--file", "/a/b", "--size", "10", "--leaves", "2251799813685248"})); // 2^51
}

TEST(TreewardenCommandLine, CheckRequestLines)
{
    // The second argument is the leaf count the range must fit: 0 and 4 cover all four blocks.
    // Numbers may have leading zeros, so 007 is request 7, and an id may go up to 2^63 - 1.
    EXPECT_EQ(parseCheckRequest("check 1 0 4", 4), (CheckRequest{1, 0, 4}));
    EXPECT_EQ(parseCheckRequest("check 9223372036854775807 3 1", 4), (CheckRequest{9223372036854775807ull, 3, 1}));
    EXPECT_EQ(parseCheckRequest("check 007 2 2", 4), (CheckRequest{7, 2, 2}));
    // Fields are separated by exactly one blank and nothing may stand before, after or between
    // them, a carriage return or line feed included. The huge first block is the wrapping case
    // again: 2^64 - 1 plus 2 is 1, which looks as if it fitted four leaves.
    const char *refused[] = {
        "",
        "check",
        "check 1 0",
        "check 1 0 4 5",
        "check 1 0 5",     // past the end
        "check 1 4 1",     // starts past the end
        "check 1 0 0",     // nothing
        "check 1 18446744073709551615 2",
        "check 9223372036854775808 0 1",
        "check -1 0 1",
        "check +1 0 1",
        "check 1  0 1",    // two blanks
        " check 1 0 1",
        "check 1 0 1 ",
        "check 1 0 1\r",
        "CHECK 1 0 1",
        "verify 1 0 1",
        "check\t1 0 1",
        "check 1 0 1\n",
        "check a 0 1",
    };
    for (const char *line : refused)
        EXPECT_FALSE(parseCheckRequest(line, 4)) << line;
    // The ten characters before the digits make this line longer than kMaximumRequestLine.
    EXPECT_FALSE(parseCheckRequest("check 1 0 " + std::string(kMaximumRequestLine, '1'), 4));
    // The explicit length of 12 keeps the zero byte after the eleven visible characters. Built
    // without it, the string would end before that byte and be a valid request.
    EXPECT_FALSE(parseCheckRequest(std::string("check 1 0 1\0", 12), 4));
}

TEST(TreewardenTree, BlockSizes)
{
    // The block size is the smallest power of two from 1,024 up with which the given number of
    // leaves covers the size. 160 leaves of 65,536 bytes are exactly 10,485,760. Three leaves of
    // 1,024 reach only 3,072, one byte short of 3,073, so the size doubles to 2,048. The search
    // stops at 2^51, even where one leaf would need 2^62.
    EXPECT_EQ(blockSizeFor(1, 1), 1024u);
    EXPECT_EQ(blockSizeFor(160, 10485760), 65536u);
    EXPECT_EQ(blockSizeFor(3, 3073), 2048u);
    EXPECT_EQ(blockSizeFor(1, std::uint64_t(1) << 62), std::uint64_t(1) << 51);
}

// The independent reference for the hashes below: it returns librhash's raw digest of the message
// for the given algorithm, in the same type as the code under test.
static Digest librhash(unsigned id, const std::vector<std::uint8_t> &message)
{
    // librhash has to be initialized before its first use; a static local does that once, however
    // often this function is called.
    static const bool ready = (rhash_library_init(), true);
    (void)ready;
    Digest out{};
    EXPECT_EQ(rhash_msg(id, message.data(), message.size(), out.data()), 0);
    return out;
}

// Our Tiger against librhash's: every length around the block and leaf edges, both prefixes,
// leaves hashed in step (with and without a lane left over), and whole trees against its TTH.
TEST(TreewardenTree, TigerIsLibrhashsByteForByte)
{
    // Long enough for nine leaves of 1,024 bytes read from offset 1 (9,217 bytes), and for the
    // longest single message, 2,118 bytes.
    const auto data = randomBytes(9 * 1024 + 5, 11);
    for (std::uint8_t prefix : {0x00, 0x01}) {
        for (std::size_t length = 0; length <= 2 * 1024 + 70; ++length) {
            // tiger takes the prefix as an argument of its own, while librhash is given it as the
            // first byte of the message; both must hash the same byte sequence. In a tiger tree
            // 0x00 marks a leaf and 0x01 an inner node, which keeps the one from passing for the
            // other.
            std::vector<std::uint8_t> message{prefix};
            message.insert(message.end(), data.begin(), data.begin() + std::ptrdiff_t(length));
            ASSERT_EQ(tiger(prefix, data.data(), length), librhash(RHASH_TIGER, message)) << int(prefix) << " " << length;
        }
    }
    for (std::size_t count = 1; count <= 9; ++count) {
        std::vector<Digest> leaves(count);
        tigerBaseLeaves(data.data() + 1, count, leaves.data()); // unaligned on purpose
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(leaves[i], tiger(0x00, data.data() + 1 + i * 1024, 1024)) << count << " " << i;
    }
    TigerHasher hasher;
    // The sizes reach the shapes a tree can take: no data at all, one leaf, a second leaf of one
    // byte, three leaves with one left without a partner, seven leaves and five bytes (7,173), and
    // a large file with a tail one byte short of a full leaf.
    for (std::size_t size : {0u, 1u, 1024u, 1025u, 3072u, 7173u, 1048576u + 1023u}) {
        const auto bytes = randomBytes(size, unsigned(size) + 3);
        TigerTreeBuilder builder(hasher);
        builder.update(bytes.data(), bytes.size());
        EXPECT_EQ(builder.finish(), librhash(RHASH_TTH, bytes)) << size;
    }
}

// However the data is cut into updates, and at whatever leaf level the leaves are reported, the
// root must not change. The three ways to it are compared: one update, many uneven updates, and
// folding the reported leaves with rootOfLevel.
TEST(TreewardenTree, ChunkingAndLeafLevelsGiveOneRoot)
{
    TigerHasher hasher;
    for (std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 3000u, 70000u, 262144u, 300001u}) {
        const auto data = randomBytes(size, unsigned(size));
        TigerTreeBuilder whole(hasher);
        whole.update(data.data(), data.size());
        const Digest root = whole.finish();

        // Odd pieces, and leaves at a coarser level folding back to the same root.
        for (std::uint64_t block : {1024u, 4096u, 65536u}) {
            std::vector<Digest> leaves;
            TigerTreeBuilder pieces(hasher, block, [&](const Digest &d) { leaves.push_back(d); });
            // The pieces grow as 1, 4, 13, 40, 121 and so on, so updates end at 1, 5, 18, 58 and
            // 179 bytes, and later ones straddle leaf and block edges instead of meeting them.
            std::size_t at = 0, step = 1;
            while (at < size) {
                const std::size_t n = std::min(step, size - at);
                pieces.update(data.data() + at, n);
                at += n;
                step = step * 3 + 1;
            }
            EXPECT_EQ(pieces.finish(), root) << size << " / " << block;
            // The division rounds up, so a partial last block counts: 300,001 bytes in blocks of
            // 65,536 give 5 leaves, and 3,000 bytes in blocks of 4,096 give 1. An empty file still
            // has one leaf, the hash of no bytes.
            const std::size_t expected = size == 0 ? 1 : (size + block - 1) / block;
            ASSERT_EQ(leaves.size(), expected) << size << " / " << block;
            // A leaf of a larger block is the root of the subtree over its 1,024-byte leaves,
            // because block sizes are powers of two times 1,024. Folding from that level up
            // therefore meets the same nodes.
            EXPECT_EQ(rootOfLevel(hasher, leaves.data(), leaves.size()), root) << size << " / " << block;
        }
    }
    TigerTreeBuilder empty(hasher);
    EXPECT_EQ(encodeBase32(empty.finish()), kRoot);
}

TEST(TreewardenTree, TheTreeJobReadsExactlyTheGivenLeaves)
{
    TigerHasher hasher;
    // 5,000 bytes make four full leaves and a last one of 904 bytes.
    const auto data = randomBytes(5000, 7);
    std::vector<Digest> leaves;
    TigerTreeBuilder builder(hasher, 1024, [&](const Digest &d) { leaves.push_back(d); });
    builder.update(data.data(), data.size());
    const Digest root = builder.finish();

    Job job;
    job.kind = JobKind::tree;
    job.size = 5000;
    job.root = root;
    job.treeLeaves = 5;
    const std::string good = leavesInput(leaves);
    // The job names no file: a tree is proven from the leaves on its input alone. The answer
    // carries the block size worked out from size and count, here 1,024, since five such blocks
    // cover 5,000 bytes.
    EXPECT_EQ(run(job, good), std::make_pair(0, std::string("result tree 1024\n")));

    std::string lower = good;
    lower[0] = char(std::tolower(lower[0]));
    std::string trailing = good + "X";
    std::string swapped = leavesInput({leaves[1], leaves[0], leaves[2], leaves[3], leaves[4]});
    // The number in each expectation is the exit status: 1 for input that cannot be read as the
    // leaves asked for, 2 for readable leaves that lead to another root. Length decides first:
    // with 200 bytes expected, 199, 160, 240 and 201 are malformed. The lower-case input has the
    // right length and fails only at its digits, so it gets a word of its own.
    struct Case {
        std::string input;
        std::pair<int, std::string> expected;
        const char *why;
    } cases[] = {
        {good.substr(0, good.size() - 1), {1, "result malformed\n"}, "last leaf without its line feed"},
        {good.substr(0, 4 * 40), {1, "result malformed\n"}, "a leaf short"},
        {good + good.substr(0, 40), {1, "result malformed\n"}, "a leaf too many"},
        {trailing, {1, "result malformed\n"}, "bytes after the last leaf"},
        {std::string(1 << 20, 'A'), {1, "result malformed\n"}, "a flood"},
        {lower, {1, "result invalid-leaves\n"}, "lower case"},
        {swapped, {2, "result mismatch\n"}, "leaves of another tree"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(job, c.input), c.expected) << c.why;

    job.size = 1024 * 4; // 4 blocks of 1,024 bytes cannot take 5 leaves
    EXPECT_EQ(run(job, good), std::make_pair(1, std::string("result malformed\n")));
    // A size of zero cannot have five leaves either, and is refused before the root is looked at.
    job.size = 0;
    EXPECT_EQ(run(job, good), std::make_pair(1, std::string("result malformed\n")));
}

namespace {
// The lines of `text`, sorted: a serving run answers in the order its checks finish.
std::vector<std::string> sortedLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a line feed is kept, and a line feed at the very end adds no empty
        // line: both "a" and "b" come out of "a\nb", and only "a" out of "a\n".
        const std::size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}
}

TEST(TreewardenTree, AServingRunProvesItsLeavesOnceAndAnswersEachRequest)
{
    TigerHasher hasher;
    auto data = randomBytes(5000, 11);
    std::vector<Digest> leaves;
    TigerTreeBuilder builder(hasher, 1024, [&](const Digest &d) { leaves.push_back(d); });
    builder.update(data.data(), data.size());
    const Digest root = builder.finish();
    // Changed after the leaves and the root were computed, so the leaves still prove the tree
    // while the file disagrees with leaf 2 alone.
    data[2 * 1024 + 5] ^= 0x5a; // block 2 is bad
    char folder[] = "/tmp/kxserveXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/partial";
    {
        std::FILE *f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // With 4,096 of 5,000 bytes written, blocks 0 to 3 are complete and block 4, the last 904
        // bytes, is missing.
        ASSERT_EQ(std::fwrite(data.data(), 1, 4096, f), 4096u); // the last block not yet there
        std::fclose(f);
    }
    Job job;
    job.kind = JobKind::serve;
    job.file = file;
    job.size = 5000;
    job.root = root;
    job.treeLeaves = 5;
    const std::string good = leavesInput(leaves);

    // Request 2 covers both the bad block 2 and the missing block 4, and is answered truncated,
    // not bad: missing bytes win over a wrong hash. Request 5 stays within blocks 1 and 2, so it
    // names the bad one. A check that fails is an answer like any other, and the run still exits
    // with 0.
    const auto answered = run(job, good + "check 1 0 2\ncheck 2 0 5\ncheck 3 3 1\ncheck 4 4 1\ncheck 5 1 2\n");
    EXPECT_EQ(answered.first, 0);
    EXPECT_EQ(sortedLines(answered.second),
              (std::vector<std::string>{"result 1 ok", "result 2 truncated", "result 3 ok", "result 4 truncated",
                                        "result 5 bad 2"}));
    // No requests: the run ends with its input, having said nothing.
    EXPECT_EQ(run(job, good), std::make_pair(0, std::string()));

    // Requests outside the grammar or the tree end the run after the answers already due.
    for (const std::string &bad : std::vector<std::string>{"check 2 5 1\n", "check 2 0 1 \n", "verify\n",
                                                           std::string(200, 'x') + "\n", "check 2 0 1"}) {
        // The request before the bad line is answered and the one after it never is. The last bad
        // text has no line feed, so it runs together with the request behind it into "check 2 0
        // 1check 3 3 1", which is no request.
        const auto ended = run(job, good + "check 1 3 1\n" + bad + "check 3 3 1\n");
        EXPECT_EQ(ended.first, 1) << bad;
        EXPECT_EQ(sortedLines(ended.second), (std::vector<std::string>{"result 1 ok", "result malformed"})) << bad;
    }
    // The leaves are read exactly and proven before any request.
    std::string swapped = leavesInput({leaves[1], leaves[0], leaves[2], leaves[3], leaves[4]});
    // Leaves that do not lead to the root end the run with status 2, and the request behind them
    // gets no answer.
    EXPECT_EQ(run(job, swapped + "check 1 0 1\n"), std::make_pair(2, std::string("result mismatch\n")));
    // Only two of five leaves are given, so the request's text is read as leaf bytes; 92 bytes are
    // still short of the 200 needed.
    EXPECT_EQ(run(job, good.substr(0, 80) + "check 1 0 1\n"), std::make_pair(1, std::string("result malformed\n")));
    // A file that is gone: each request says so, and the run goes on.
    ASSERT_EQ(std::remove(file.c_str()), 0);
    // A file that cannot be opened is the answer to a request, not a failure of the run, so the
    // status stays 0.
    const auto gone = run(job, good + "check 1 0 1\ncheck 2 1 1\n");
    EXPECT_EQ(gone.first, 0);
    EXPECT_EQ(sortedLines(gone.second), (std::vector<std::string>{"result 1 open-failed", "result 2 open-failed"}));
    ::rmdir(folder);
}

TEST(TreewardenTree, AServingRunVerifiesTheWholeFileAsItIsNow)
{
    // A small file hashed in one pass, and one large enough to be hashed in pieces on every core.
    char folder[] = "/tmp/kxserveXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/partial";
    TigerHasher hasher;
    for (const std::size_t size : {std::size_t(5000), (std::size_t(9) << 20) + 3}) {
        // The block size sets the leaf count: 5,000 bytes in blocks of 1,024 give 5 leaves, and 9
        // MiB and 3 bytes in blocks of 1 MiB give 10, the last of 3 bytes.
        const std::uint64_t blockSize = size < 8192 ? 1024 : std::uint64_t(1) << 20;
        auto bytes = randomBytes(size, unsigned(size));
        // Truncates the file and writes the first bytes of the buffer as it is at the time of the
        // call, so the steps below change the buffer first and then write it.
        const auto write = [&](std::size_t length) {
            std::FILE *f = std::fopen(file.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, length, f), length);
            std::fclose(f);
        };
        // The root of the buffer as it stands now, hashed in one pass. It differs from the root
        // proven at the start once a byte has been flipped.
        const auto rootOf = [&] {
            TigerTreeBuilder builder(hasher);
            builder.update(bytes.data(), bytes.size());
            return encodeBase32(builder.finish());
        };
        std::vector<Digest> leaves;
        TigerTreeBuilder builder(hasher, blockSize, [&](const Digest &d) { leaves.push_back(d); });
        builder.update(bytes.data(), bytes.size());
        const Digest root = builder.finish();
        Job job;
        job.kind = JobKind::serve;
        job.file = file;
        job.size = size;
        job.root = root;
        job.treeLeaves = leaves.size();
        const std::string good = leavesInput(leaves);
        const std::string sizeText = std::to_string(size);
        const std::string all = std::to_string(leaves.size());

        write(size);
        // The two answers may come in either order, since a serving run reports checks as they
        // finish; they are sorted before the comparison.
        const auto matched = run(job, good + "check 1 0 " + all + "\nverify 2\n");
        EXPECT_EQ(matched.first, 0) << size;
        EXPECT_EQ(sortedLines(matched.second),
                  (std::vector<std::string>{"result 1 ok", "result 2 match " + encodeBase32(root) + " " + sizeText}))
            << size;

        // A byte changed after its block was checked: the whole-file answer has the actual root.
        bytes[size / 2] ^= 0x20;
        write(size);
        // The status is 0 even for a mismatch, because it tells how the run went and not what a
        // file holds. A one-shot verify says the same mismatch with its exit status.
        EXPECT_EQ(run(job, good + "verify 3\n"),
                  std::make_pair(0, "result 3 mismatch " + rootOf() + " " + sizeText + "\n"))
            << size;
        // The flipped byte is still in the file here and in the next step, yet the answers are
        // truncated and extra-data: a wrong length is reported before a wrong hash.
        write(size - 1);
        EXPECT_EQ(run(job, good + "verify 4\n"), std::make_pair(0, std::string("result 4 truncated\n"))) << size;
        bytes.push_back(0);
        write(size + 1);
        EXPECT_EQ(run(job, good + "verify 5\n"), std::make_pair(0, std::string("result 5 extra-data\n"))) << size;
        // The request takes one number after one blank and nothing more; anything else ends the
        // run with status 1.
        for (const char *bad : {"verify\n", "verify 1 2\n", "verify x\n", "verify  1\n"})
            EXPECT_EQ(run(job, good + bad), std::make_pair(1, std::string("result malformed\n"))) << bad;
    }
    ::unlink(file.c_str());
    ::rmdir(folder);
}

namespace {
// File names travel as hex, so that a blank or a line feed in a name cannot break a line of the
// protocol: "a b" becomes 612062. Reading the bytes as unsigned char keeps those above 127 from
// becoming negative indexes into the digits.
std::string hexOf(const std::string &path)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : path) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The final line naming `path` in a folder run's output, without its identity numbers.
std::string finalLine(const std::string &output, const std::string &path)
{
    // The blanks on both sides make the match a whole field, so a name whose hex is part of a
    // longer one is not found by mistake.
    const std::string hex = " " + hexOf(path) + " ";
    std::size_t at = 0;
    while ((at = output.find(hex, at)) != std::string::npos) {
        // For a match on the first line rfind returns npos, and adding 1 wraps it round to 0, the
        // start of the output.
        const std::size_t start = output.rfind('\n', at) + 1;
        const std::string line = output.substr(start, output.find('\n', at) - start);
        // Only the last field of a hashed line is kept; a failed line is returned whole.
        if (line.rfind("hashed ", 0) == 0)
            return "hashed " + line.substr(line.rfind(' ') + 1);
        if (line.rfind("failed ", 0) == 0)
            return line;
        // Other lines name the path too, such as the one with its leaves, so the search goes on
        // behind this match. A path without a final line gives an empty string.
        at += hex.size();
    }
    return {};
}
}

TEST(TreewardenFolderChecks, RequestsNameOneFileOfTheFolder)
{
    const auto job = parse({"--folder", "/a/b", "--serve"});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->kind, JobKind::folderServe);
    EXPECT_EQ(job->file, "/a/b");
    // The folder must be an absolute path other than the root and without a slash at its end,
    // --serve is required, and a size belongs to the single requests, not to the command line.
    for (const auto &refused : std::vector<std::vector<std::string>>{
             {"--folder", "/", "--serve"}, {"--folder", "a/b", "--serve"}, {"--folder", "/a/b/", "--serve"},
             {"--folder", "/a/b"}, {"--folder", "/a/b", "--serve", "--size", "1"}})
        EXPECT_FALSE(parse(refused)) << refused[1];

    // The fields are id, size, root and the name in hex, with one blank between them. Of the names
    // refused below, 610062 decodes to a zero byte between two letters, a single 6 is half a byte,
    // and 512 digits would be a name of 256 bytes, one more than Linux allows.
    const auto request = parseFileRequest("file 7 16384 " + kRoot + " " + hexOf("a b.txt"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, 7u);
    EXPECT_EQ(request->size, 16384u);
    EXPECT_EQ(encodeBase32(request->root), kRoot);
    EXPECT_EQ(request->name, "a b.txt");
    // Nothing a request says reaches beyond the folder: one path component, never "." or "..".
    for (const std::string &bad : std::vector<std::string>{"file 7 1 " + kRoot + " " + hexOf(".."), "file 7 1 " + kRoot + " " + hexOf("."),
                                   "file 7 1 " + kRoot + " " + hexOf("../x"), "file 7 1 " + kRoot + " " + hexOf("a/b"),
                                   "file 7 1 " + kRoot + " " + hexOf("/etc"), "file 7 1 " + kRoot + " 610062",
                                   "file 7 1 " + kRoot + " ", "file 7 1 " + kRoot + " 6", "file 7 1 " + kRoot + " zz",
                                   "file 7 1 " + kRoot, "file 7 -1 " + kRoot + " 61", "file x 1 " + kRoot + " 61",
                                   "file 7 1 " + kRoot + " 61 ", "file  7 1 " + kRoot + " 61", "verify 7",
                                   "file 7 1 " + kRoot + " " + std::string(512, '6')})
        EXPECT_FALSE(parseFileRequest(bad)) << bad;
}

TEST(TreewardenFolderChecks, OneRunChecksFileAfterFileInOrder)
{
    char folder[] = "/tmp/kxfolderXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    TigerHasher hasher;
    std::string input, expected;
    for (int i = 1; i <= 5; ++i) {
        // Five files of 7,000 to 35,000 bytes, each with its own seed, so that an answer given for
        // the wrong file would show in its root and in its size.
        const auto bytes = randomBytes(std::size_t(i) * 7000, unsigned(i));
        const std::string name = "file " + std::to_string(i);
        std::FILE *f = std::fopen((std::string(folder) + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        TigerTreeBuilder builder(hasher);
        builder.update(bytes.data(), bytes.size());
        const std::string root = encodeBase32(builder.finish());
        const std::string size = std::to_string(bytes.size());
        // The third is asked for with another root, the fourth one byte shorter than it is.
        const std::string asked = i == 3 ? kRoot : root;
        // The fourth request has the right root but a size one byte too small. The extra byte is
        // reported as such and the file is not called a mismatch.
        const std::string askedSize = i == 4 ? std::to_string(bytes.size() - 1) : size;
        input += "file " + std::to_string(10 + i) + " " + askedSize + " " + asked + " " + hexOf(name) + "\n";
        expected += "hashing " + std::to_string(10 + i) + "\nresult " + std::to_string(10 + i) + " "
            + (i == 3 ? "mismatch " + root + " " + size : i == 4 ? std::string("extra-data") : "match " + root + " " + size)
            + "\n";
    }
    ::symlink("file 1", (std::string(folder) + "/link").c_str());
    // The link leads to the first file, and 7,000 is that file's true size, so only its being a
    // link can be the reason for the refusal.
    input += "file 20 7000 " + kRoot + " " + hexOf("link") + "\n";
    input += "file 21 7000 " + kRoot + " " + hexOf("absent") + "\n";
    expected += "hashing 20\nresult 20 symlink\nhashing 21\nresult 21 open-failed\n";
    Job job;
    job.kind = JobKind::folderServe;
    job.file = folder;
    // The output is compared unsorted: a folder run announces a request, answers it and only then
    // begins the next. Files that fail leave the status at 0.
    EXPECT_EQ(run(job, input), std::make_pair(0, expected));
    // A request out of the grammar ends the run after the answers due.
    EXPECT_EQ(run(job, "file 1 7000 " + kRoot + " " + hexOf("absent") + "\nfile 2 1 " + kRoot + " " + hexOf("../file 1")
                           + "\nfile 3 1 " + kRoot + " " + hexOf("absent") + "\n"),
              std::make_pair(1, std::string("hashing 1\nresult 1 open-failed\nresult malformed\n")));
    // rmdir removes only an empty directory, so the files and the link go first.
    for (int i = 1; i <= 5; ++i)
        ::unlink((std::string(folder) + "/file " + std::to_string(i)).c_str());
    ::unlink((std::string(folder) + "/link").c_str());
    ::rmdir(folder);
}

TEST(TreewardenFolderHashing, CommandLine)
{
    const auto job = parse({"--hash-tree", "/srv/share"});
    ASSERT_TRUE(job);
    EXPECT_EQ(job->kind, JobKind::hashTree);
    EXPECT_EQ(job->file, "/srv/share");
    // The folder must be an absolute path, and the option goes with no other.
    EXPECT_FALSE(parse({"--hash-tree", "relative"}));
    EXPECT_FALSE(parse({"--hash-tree", "/a", "--size", "1"}));
    EXPECT_FALSE(parse({"--hash-tree"}));
}

TEST(TreewardenFolderHashing, ReportedLeafBlock)
{
    // The block starts at 64 KiB and doubles until a file has at most 512 leaves. 32 MiB are
    // exactly 512 blocks of 65,536, and one byte more moves to 131,072. 100 MiB would still be 800
    // blocks of that size, so they get 262,144, which makes 400.
    EXPECT_EQ(reportedLeafBlock(65537), 65536u);
    EXPECT_EQ(reportedLeafBlock(std::uint64_t(32) << 20), 65536u);
    EXPECT_EQ(reportedLeafBlock((std::uint64_t(32) << 20) + 1), 131072u);
    EXPECT_EQ(reportedLeafBlock(std::uint64_t(100) << 20), 262144u);
}

TEST(TreewardenFolderHashing, PiecesAndThreadsGiveTheSameAnswers)
{
    char folder[] = "/tmp/kx-folder-hash-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string root = folder;
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
    std::vector<std::string> names;
    std::string input;
    int seed = 0;
    // The sizes are part of the names, so later lines can pick a file by its length. They cover an
    // empty file, files hashed as one piece in both runs, and two that are cut up when pieces are
    // 64 KiB.
    for (std::size_t size : {std::size_t(1), std::size_t(5000), std::size_t(70000), std::size_t(3) << 20, std::size_t(0)}) {
        const std::string name = "sub/f" + std::to_string(size);
        const auto bytes = randomBytes(size, unsigned(++seed));
        const int fd = ::open((root + "/" + name).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
        names.push_back(name);
        input += hexOf(name) + "\n";
    }
    ASSERT_EQ(::symlink((root + "/sub/f1").c_str(), (root + "/link").c_str()), 0);
    // Four lines that must fail one by one without ending the run: a link, a path leading out of
    // the folder, text that is not hex, and a name that does not exist.
    input += hexOf("link") + "\n" + hexOf("../x") + "\n" + "zz\n" + hexOf("missing") + "\n";
    Job job;
    job.kind = JobKind::hashTree;
    job.file = root;

    // One thread and pieces of 64 MiB, more than the largest file here, so each file is hashed
    // whole. The run below cuts the 3 MiB file into 48 pieces and the one of 70,000 bytes into
    // two.
    const auto whole = runWith([&](const JobContext &c) { return runHashTree(job, c, {1, std::uint64_t(64) << 20}); }, input);
    // Pieces of 64 KiB, the smallest the leaves allow, on four threads.
    const auto split = runWith([&](const JobContext &c) { return runHashTree(job, c, {4, 65536}); }, input);
    // Progress lines come as the timing falls; everything else must be the same.
    const auto withoutProgress = [](std::string text) {
        // Each progress line is removed together with its line feed, so no empty lines are left
        // behind to differ.
        std::size_t at;
        while ((at = text.find("progress ")) != std::string::npos)
            text.erase(at, text.find('\n', at) - at + 1);
        return text;
    };
    EXPECT_EQ(whole.first, kExitSuccess);
    // The run succeeds although four of its names failed: failures are reported by line and not by
    // the exit status.
    EXPECT_EQ(split.first, kExitSuccess);
    // The whole text is compared, so the order of the lines must not depend on which thread
    // finishes first.
    EXPECT_EQ(withoutProgress(split.second), withoutProgress(whole.second));
    EXPECT_EQ(whole.second.rfind("ready\n", 0), 0u);
    EXPECT_NE(whole.second.find("result done\n"), std::string::npos);
    for (const auto &name : names)
        EXPECT_EQ(finalLine(whole.second, name).rfind("hashed ", 0), 0u) << name;
    EXPECT_EQ(finalLine(whole.second, "link"), "failed " + hexOf("link") + " symlink");
    EXPECT_EQ(finalLine(whole.second, "../x"), "failed " + hexOf("../x") + " malformed");
    EXPECT_EQ(finalLine(whole.second, "missing"), "failed " + hexOf("missing") + " missing");
    // This input is not the hex of any name, so it is searched for directly: the run repeats the
    // text it was given.
    EXPECT_NE(whole.second.find("failed zz malformed\n"), std::string::npos);
    // Leaves only for files above 64 KiB: 70,000 bytes give two 64 KiB leaves.
    EXPECT_NE(whole.second.find("leaves " + hexOf("sub/f70000") + " "), std::string::npos);
    EXPECT_EQ(whole.second.find("leaves " + hexOf("sub/f5000")), std::string::npos);
    std::system(("rm -rf " + root).c_str());
}

TEST(TreewardenFolderHashing, CancelledBeforeItStarts)
{
    Job job;
    job.kind = JobKind::hashTree;
    job.file = "/";
    // The flag has the type a signal handler may write to, and the job reads it through a pointer
    // in its context. It is set before the run starts, so the folder named here, the whole file
    // system, is not worked through.
    volatile std::sig_atomic_t cancelled = 1;
    const auto out = runWith([&](const JobContext &c) {
        // runWith hands out its context as const, so the flag is attached to a copy; the input and
        // output in it stay the same.
        JobContext copy = c;
        copy.cancelled = &cancelled;
        return runHashTree(job, copy);
    }, "612f62\n");
    EXPECT_NE(out.second.find("result cancelled"), std::string::npos);
}

TEST(TreewardenVerify, EveryCoreGivesTheRootOfOneSequentialPass)
{
    // Sizes around the pieces the file is cut into (a power of two, at least 1 MiB): an odd
    // tail, a tail of one byte, pieces exactly filling the file. Then one byte changed, and
    // the file's length not the one asked for.
    char folder[] = "/tmp/kx-verify-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/f";
    TigerHasher hasher;
    for (const std::size_t size : {(std::size_t(8) << 20) + 1, (std::size_t(8) << 20) + 1025, std::size_t(24) << 20,
                                   (std::size_t(37) << 20) + 3333}) {
        auto bytes = randomBytes(size, unsigned(size));
        const auto write = [&] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            ::close(fd);
        };
        write();
        // The reference root comes from a single pass over the buffer in memory, independent of
        // how the job cuts up the file.
        TigerTreeBuilder sequential(hasher);
        sequential.update(bytes.data(), bytes.size());
        const std::string root = encodeBase32(sequential.finish());
        Job job;
        job.kind = JobKind::verify;
        job.file = file;
        job.size = size;
        job.root = *decodeBase32(root);

        const auto [status, out] = run(job);
        EXPECT_EQ(status, kExitSuccess) << size;
        EXPECT_NE(out.find("result match " + root + " " + std::to_string(size) + "\n"), std::string::npos) << out;
        // The last progress line gives the full size and stands directly before the result, so a
        // reader following the progress sees it complete.
        EXPECT_NE(out.find("progress " + std::to_string(size) + "\nresult"), std::string::npos) << size;

        // The change is in the very last byte, inside the odd tail where there is one, so a tail
        // left out of the root would show as a match.
        bytes[size - 1] ^= 1;
        write();
        const auto [changedStatus, changedOut] = run(job);
        EXPECT_EQ(changedStatus, kExitMismatch) << size;
        EXPECT_NE(changedOut.find("result mismatch "), std::string::npos) << size;

        // The file keeps its length and the size asked for moves one byte up, then one down. It
        // still holds the changed byte, so here too the length is reported ahead of the hash.
        job.size = size + 1;
        EXPECT_NE(run(job).second.find("result truncated\n"), std::string::npos) << size;
        job.size = size - 1;
        EXPECT_NE(run(job).second.find("result extra-data\n"), std::string::npos) << size;
    }
    ::unlink(file.c_str());
    ::rmdir(folder);
}

// A folder run's tree and check requests answer with the words the one-shot tree and check
// runs end with, for the same size, root, leaves and blocks; the leaves follow each request.
TEST(TreewardenFolderChecks, TreeAndCheckRequestsAnswerAsTheOneShotRuns)
{
    char folder[] = "/tmp/kxfoldertreeXXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    TigerHasher hasher;
    // 8,192 leaves of 1 KiB: more leaves than a pipe holds, and the most a tree may have.
    struct File {
        std::string name;
        std::size_t size;
        std::vector<Digest> leaves;
        Digest root{};
    };
    std::vector<File> files{{"five blocks", 5000, {}, {}}, {"many", std::size_t(8192) * 1024, {}, {}}};
    for (File &f : files) {
        auto bytes = randomBytes(f.size, unsigned(f.size));
        TigerTreeBuilder builder(hasher, 1024, [&](const Digest &d) { f.leaves.push_back(d); });
        builder.update(bytes.data(), bytes.size());
        f.root = builder.finish();
        // Flipped once the leaves and the root are known, so trees are proven as before and only a
        // check that covers block 2 finds it.
        bytes[2 * 1024 + 5] ^= 0x5a; // block 2 is bad on disk
        std::FILE *out = std::fopen((std::string(folder) + "/" + f.name).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The last 100 bytes are left out, which cuts only the last block: block 4 of the small
        // file and block 8,191 of the large one.
        ASSERT_EQ(std::fwrite(bytes.data(), 1, f.size - 100, out), f.size - 100); // the end not yet there
        std::fclose(out);
    }
    ASSERT_EQ(files[1].leaves.size(), 8192u);
    const File &small = files[0];
    std::vector<Digest> swapped = small.leaves;
    std::swap(swapped[0], swapped[1]);
    std::string unreadable = leavesInput(small.leaves);
    unreadable[3] = '1'; // not a Base32 digit

    // One case serves for both kinds of run. Without blocks it is a tree request, with them a
    // check, and the words are what either run must answer after its own prefix.
    struct Case {
        const char *what;
        const File *file;
        std::string leaves;
        std::uint64_t count, size;
        Digest root;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> blocks;
        std::string words;
    };
    // The block ranges are chosen around the two faults on disk. Blocks 3 to 7,002 of the large
    // file lie between them and are good, while 8,000 to 8,191 take in the cut end. In the case of
    // 3,000 bytes, three blocks of 1,024 would do, so five leaves do not belong to that size.
    const std::vector<Case> cases{
        {"tree", &small, leavesInput(small.leaves), 5, 5000, small.root, {}, "tree 1024"},
        {"good blocks", &small, leavesInput(small.leaves), 5, 5000, small.root, {{0, 2}}, "ok"},
        {"bad block", &small, leavesInput(small.leaves), 5, 5000, small.root, {{1, 3}}, "bad 2"},
        {"missing end", &small, leavesInput(small.leaves), 5, 5000, small.root, {{4, 1}}, "truncated"},
        {"foreign tree", &small, leavesInput(swapped), 5, 5000, small.root, {{0, 1}}, "mismatch"},
        {"foreign tree alone", &small, leavesInput(swapped), 5, 5000, small.root, {}, "mismatch"},
        {"leaves not of the size", &small, leavesInput(small.leaves), 5, 3000, small.root, {{0, 1}}, "malformed"},
        {"unreadable leaf", &small, unreadable, 5, 5000, small.root, {{0, 1}}, "invalid-leaves"},
        {"no bytes", &small, leavesInput(small.leaves), 5, 0, small.root, {}, "malformed"},
        {"8,192 leaves", &files[1], leavesInput(files[1].leaves), 8192, files[1].size, files[1].root, {{8000, 192}}, "truncated"},
        {"8,192 leaves, good", &files[1], leavesInput(files[1].leaves), 8192, files[1].size, files[1].root, {{3, 7000}}, "ok"},
        {"8,192 leaves, tree", &files[1], leavesInput(files[1].leaves), 8192, files[1].size, files[1].root, {}, "tree 1024"},
    };
    Job serving;
    serving.kind = JobKind::folderServe;
    serving.file = folder;
    std::string input, expected;
    std::uint64_t id = 100;
    for (const Case &c : cases) {
        // The one-shot run of the same job.
        Job oneShot;
        oneShot.kind = c.blocks ? JobKind::check : JobKind::tree;
        oneShot.file = std::string(folder) + "/" + c.file->name;
        oneShot.size = c.size;
        oneShot.root = c.root;
        oneShot.treeLeaves = c.count;
        std::string request = "tree " + std::to_string(++id) + " " + std::to_string(c.size) + " " + encodeBase32(c.root)
            + " " + std::to_string(c.count);
        if (c.blocks) {
            oneShot.firstBlock = c.blocks->first;
            oneShot.blockCount = c.blocks->second;
            // Dropping the four letters of "tree" keeps the id, size, root and count, which a
            // check request shares. The first block, the number of blocks and the file's name in
            // hex follow.
            request = "check" + request.substr(4) + " " + std::to_string(c.blocks->first) + " "
                + std::to_string(c.blocks->second) + " " + hexOf(c.file->name);
        }
        EXPECT_EQ(run(oneShot, c.leaves).second, "result " + c.words + "\n") << c.what;
        // The leaves come straight after their request, also in the cases refused for them. The
        // run has to read them to their end even then, or the next request would be looked for in
        // the middle of a leaf.
        input += request + "\n" + c.leaves;
        expected += "hashing " + std::to_string(id) + "\nresult " + std::to_string(id) + " " + c.words + "\n";
        // Whole-file requests still go between them.
        input += "file " + std::to_string(++id) + " 1 " + kRoot + " " + hexOf("absent") + "\n";
        expected += "hashing " + std::to_string(id) + "\nresult " + std::to_string(id) + " open-failed\n";
    }
    // One run answers all cases with status 0, so leaves that are complete but wrong fail their
    // own request only.
    EXPECT_EQ(run(serving, input), std::make_pair(0, expected));

    // Requests out of the grammar or the limits end the run, as a file request out of it does.
    const std::string root = encodeBase32(small.root);
    // These are refused before any leaf is read, so no hashing line comes first. Blocks 5 and 1
    // start past the end of five leaves, and 4 and 2 would end at 6.
    for (const std::string &bad :
         std::vector<std::string>{"tree 1 5000 " + root + " 0", "tree 1 5000 " + root + " 8193", "tree 1 5000 " + root,
                                  "tree 1 5000 " + root + " 5 ", "check 1 5000 " + root + " 5 5 1 " + hexOf("a"),
                                  "check 1 5000 " + root + " 5 4 2 " + hexOf("a"), "check 1 5000 " + root + " 5 0 0 " + hexOf("a"),
                                  "check 1 5000 " + root + " 5 0 1 " + hexOf(".."), "check 1 5000 " + root + " 5 0 1",
                                  "check 1 5000 " + root + " 5 0 1 " + hexOf("a/b"), "tree 1 -5 " + root + " 5"})
        EXPECT_EQ(run(serving, bad + "\n" + leavesInput(small.leaves)), std::make_pair(1, std::string("result malformed\n")))
            << bad;
    // Leaves cut short by the end of input: the request is answered malformed and the run ends.
    EXPECT_EQ(run(serving, "tree 7 5000 " + root + " 5\n" + leavesInput(small.leaves).substr(0, 100)),
              std::make_pair(1, std::string("hashing 7\nresult 7 malformed\n")));
    // The files go before the folder, which rmdir removes only when it is empty.
    for (const File &f : files)
        ::unlink((std::string(folder) + "/" + f.name).c_str());
    ::rmdir(folder);
}
