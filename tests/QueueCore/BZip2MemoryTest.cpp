// The memory libbz2's streams work in: compressing gives the bytes libbz2's own one-call
// compressor gives, with its return codes, and streams on one thread after another, or on
// several threads at once, never share a buffer (each one's output is exactly its input).
#include "QueueCore/BZip2Memory.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {
// Letters fall in a-f, or u-z for about one in nine. No spaces or colons occur, so the error texts
// decoded() returns can't pass for a sample.
std::string sample(std::size_t bytes, unsigned seed)
{
    // Words from a small alphabet: compressible, but not to nothing.
    std::mt19937 random(seed);
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes)
        text.push_back(char('a' + random() % 6 + (random() % 9 == 0 ? 20 : 0)));
    return text;
}

// With room 0 the buffer gets one percent plus 601 bytes of slack, e.g. 71,301 for 70,000, so even
// input that grows fits. A failed call returns an empty string, and rc tells why.
std::string ours(const std::string &input, int level, int *rc = nullptr, std::size_t room = 0)
{
    std::string out(room ? room : input.size() + input.size() / 100 + 601, '\0');
    unsigned length = unsigned(out.size());
    const int result = BZip2Memory::compress(out.data(), &length, input.data(), unsigned(input.size()), level);
    if (rc)
        *rc = result;
    out.resize(result == BZ_OK ? length : 0);
    return out;
}

// The spare byte in the output shows a stream that gives too much: one byte extra makes the result
// longer than the input, two or more leave the stream unfinished.
std::string decoded(const std::string &packed, std::size_t expected)
{
    bz_stream s{};
    // Must come before init, which takes its first memory through the stream's allocation hooks.
    // Hooks left null would mean plain malloc.
    BZip2Memory::use(s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return "init failed";
    std::string out(expected + 1, '\0');
    s.next_in = const_cast<char *>(packed.data());
    s.avail_in = unsigned(packed.size());
    s.next_out = out.data();
    s.avail_out = unsigned(out.size());
    const int rc = BZ2_bzDecompress(&s);
    // Ends the stream before rc is looked at, so a failed decode frees its state too.
    BZ2_bzDecompressEnd(&s);
    if (rc != BZ_STREAM_END)
        return "decode failed: " + std::to_string(rc);
    out.resize(out.size() - s.avail_out);
    return out;
}

TEST(BZip2Memory, CompressingGivesLibbz2sBytesAndCodes)
{
    // At level 1 a block holds about 100,000 bytes, so 250,000 need three blocks there and one at
    // levels 5 and 9. Size 0 gives a stream without blocks.
    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(70'000), std::size_t(250'000)})
        for (const int level : {1, 5, 9}) {
            const std::string input = sample(size, unsigned(size) + unsigned(level));
            std::string theirs(input.size() + input.size() / 100 + 601, '\0');
            unsigned length = unsigned(theirs.size());
            ASSERT_EQ(BZ2_bzBuffToBuffCompress(theirs.data(), &length, const_cast<char *>(input.data()),
                                               unsigned(input.size()), level, 0, 0),
                      BZ_OK);
            theirs.resize(length);
            int rc = 0;
            EXPECT_EQ(ours(input, level, &rc), theirs) << size << " at level " << level;
            EXPECT_EQ(rc, BZ_OK);
        }
    int rc = 0;
    ours(sample(10'000, 1), 9, &rc, 20);
    EXPECT_EQ(rc, BZ_OUTBUFF_FULL);
    for (const int level : {0, 10}) {
        ours("x", level, &rc);
        EXPECT_EQ(rc, BZ_PARAM_ERROR) << level;
    }
}

TEST(BZip2Memory, StreamsAfterAnotherAndSideBySideKeepTheirOwnBytes)
{
    // Threads count failures in an int of their own, so no lock is needed. The seeds (100-111,
    // 200-211 and so on) give each round different text, which makes a shared buffer visible.
    auto roundTrips = [](unsigned seed, int *failures) {
        for (int i = 0; i < 12; ++i) {
            // Levels vary, so kept buffers of one size meet requests of another.
            const int level = 1 + int((seed + unsigned(i)) % 9);
            const std::string input = sample(50'000 + std::size_t(i) * 20'011, seed * 100 + unsigned(i));
            if (decoded(ours(input, level), input.size()) != input)
                ++*failures;
        }
    };
    int alone = 0;
    roundTrips(1, &alone);
    EXPECT_EQ(alone, 0);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < failures.size(); ++t)
        threads.emplace_back(roundTrips, t + 2, &failures[t]);
    // The counters may be read only after the joins, and the vector must not be resized while
    // threads hold pointers into it.
    for (auto &thread : threads)
        thread.join();
    for (const int f : failures)
        EXPECT_EQ(f, 0);
}
} // namespace
