/*
 * Checks the four-byte gram bitmaps against a plain substring search over the same numbered
 * strings. A bitmap may keep a string that lacks the word, but it must not drop one that holds it,
 * so the two cases are counted separately. A word goes through bucketsOf to its buckets, and each
 * bucket is intersected into a block's bitmap that starts with every bit set.
 */
#include "BrindleApp/uploads/search/QuadgramBits.h"
#include "BrindleApp/uploads/search/TrigramPostings.h"
#include "tests/BrindleApp/uploads/search/NumberedStrings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

TEST(QuadgramBits, KeepsEveryStringHoldingTheWordAndDropsMostThatHoldItsTrigramsApart)
{
    // Over two blocks, the last one short: strings made of a few words, so that many hold the
    // trigrams of "ive l" ("live", "blue live 7") without holding it ("live live" does).
    const char *parts[] = {"blue", "live", "true", "love", "mix", "7", "ive"};
    std::mt19937 random(5);
    NumberedStrings s;
    const std::uint32_t total = TrigramPostings::blockStrings + 3000;
    for (std::uint32_t i = 0; i < total; ++i) {
        std::string text = parts[random() % 7];
        // Adds nought to three further parts, so a text has one to four words. The seed is fixed
        // and the standard defines mt19937's output, so the counts tested below do not change
        // between runs.
        for (unsigned k = random() % 4; k > 0; --k)
            text += std::string(" ") + parts[random() % 7];
        s.add(text);
    }
    const QuadgramBits q(s.bytes, s.starts);
    // Three bytes hold no four-byte gram, so such a word has no buckets and filters nothing out.
    EXPECT_EQ(QuadgramBits::bucketsOf("ive"), std::vector<std::uint32_t>{});
    EXPECT_EQ(QuadgramBits::bucketsOf("live"), std::vector<std::uint32_t>{QuadgramBits::bucket("live", 0)});

    for (const std::string word : {"ive l", "ue l", "live mix", "e 7", "love true"}) {
        const std::vector<std::uint32_t> buckets = QuadgramBits::bucketsOf(word);
        std::size_t held = 0, apart = 0, keptApart = 0;
        for (std::uint32_t block = 0; block < 2; ++block) {
            std::vector<std::uint64_t> words(TrigramPostings::blockWords, ~std::uint64_t(0));
            for (const std::uint32_t b : buckets)
                q.intersect(b, block, words.data());
            const std::vector<std::uint32_t> kept = numbersIn(words, block);
            std::size_t k = 0;
            for (std::uint32_t i = block * TrigramPostings::blockStrings;
                 i < std::min(total, (block + 1) * TrigramPostings::blockStrings); ++i) {
                // Both i and kept ascend, so k only moves forward and one pass pairs them.
                while (k < kept.size() && kept[k] < i)
                    ++k;
                const bool isKept = k < kept.size() && kept[k] == i;
                const std::string &text = s.texts[i];
                if (text.find(word) != std::string::npos) {
                    EXPECT_TRUE(isKept) << word << " in " << text;
                    ++held;
                } else if (word.size() >= 4 && text.find(word.substr(0, 3)) != std::string::npos &&
                           text.find(word.substr(word.size() - 3)) != std::string::npos) {
                    // For "ive l" this counts texts such as "live 7 blue live", which has "ive"
                    // and "e l" but never in one piece.
                    ++apart;
                    keptApart += isKept;
                }
            }
            // Nothing past the last string.
            EXPECT_TRUE(buckets.empty() || kept.empty() || kept.back() < total) << word;
        }
        EXPECT_GT(held, 0u) << word;
        if (word.size() >= 4) {
            EXPECT_GT(apart, 1000u) << word;
            EXPECT_LT(keptApart * 2, apart) << word; // most of them dropped
        }
    }
    std::uint32_t some = 0;
    for (std::uint32_t b = 0; b < QuadgramBits::buckets; ++b)
        some += q.strings(b) > 0;
    EXPECT_GT(some, 0u);
}

TEST(QuadgramBits, EmptyAndShortSetsLeaveNothing)
{
    const QuadgramBits none;
    std::vector<std::uint64_t> words(TrigramPostings::blockWords, ~std::uint64_t(0));
    EXPECT_FALSE(none.intersect(0, 0, words.data()));
    EXPECT_EQ(numbersIn(words, 0), std::vector<std::uint32_t>{});

    NumberedStrings s;
    s.add("abc");
    s.add("abcd");
    const QuadgramBits q(s.bytes, s.starts);
    // The empty set left no bit standing, so the bitmap must be refilled before it is used again.
    // "abc", string 0, has no four-byte gram and drops out; "abcd", string 1, stays.
    std::fill(words.begin(), words.end(), ~std::uint64_t(0));
    EXPECT_TRUE(q.intersect(QuadgramBits::bucket("abcd", 0), 0, words.data()));
    EXPECT_EQ(numbersIn(words, 0), std::vector<std::uint32_t>{1});
    EXPECT_EQ(q.strings(QuadgramBits::bucket("abcd", 0)), 1u);
}
