#include "BrindleApp/uploads/search/TrigramPostings.h"
#include "tests/BrindleApp/uploads/search/NumberedStrings.h"

#include <gtest/gtest.h>

#include <string>

TEST(TrigramPostings, SparseAndDenseBlocksGiveTheStringsHoldingATrigram)
{
    // "abc" is in every other string of block 0 (a bitmap there), and in a quarter of the strings of
    // block 1 (a list); "bcd" only where the string number is a multiple of 6; "zzz" twice in one
    // string counts once.
    NumberedStrings s;
    const std::uint32_t total = TrigramPostings::blockStrings + 100;
    std::vector<std::uint32_t> abc[2], both[2];
    std::size_t tooShort = 0;
    for (std::uint32_t i = 0; i < total; ++i) {
        const std::uint32_t block = i >> TrigramPostings::blockShift;
        const bool hasAbc = block == 0 ? i % 2 == 0 : (i % 4 == 0);
        const bool hasBcd = i % 6 == 0;
        std::string text = hasAbc ? (hasBcd ? "xabcd" : "abc") : (hasBcd ? "bcd" : "q");
        if (i == 5)
            text = "zzzzzz";
        s.add(text);
        tooShort += text.size() < 2;
        if (hasAbc)
            abc[block].push_back(i);
        if (hasAbc && hasBcd)
            both[block].push_back(i);
    }
    const TrigramPostings p(s.bytes, s.starts);
    const auto gram = [](const char *t) { return TrigramPostings::gram(t, 0); };
    ASSERT_TRUE(p.find(gram("abc")));
    EXPECT_FALSE(p.find(gram("abd")));
    EXPECT_EQ(p.strings(*p.find(gram("abc"))), abc[0].size() + abc[1].size());
    EXPECT_EQ(p.strings(*p.find(gram("zzz"))), 1u);

    std::vector<std::uint64_t> words(TrigramPostings::blockWords);
    for (std::uint32_t block = 0; block < 2; ++block) {
        ASSERT_TRUE(p.copy(*p.find(gram("abc")), block, words.data()));
        EXPECT_EQ(numbersIn(words, block), abc[block]) << block;
        EXPECT_TRUE(p.intersect(*p.find(gram("bcd")), block, words.data()));
        EXPECT_EQ(numbersIn(words, block), both[block]) << block;
    }
    // Any of several trigrams: those starting with a part of two bytes, including the one that
    // runs past the end of a string ("abc" holds "bc\0").
    const auto held = p.holding("bc");
    EXPECT_EQ(held, (std::vector<std::uint32_t>{*p.find(TrigramPostings::gram(std::string_view("bc\0", 3), 0)),
                                                 *p.find(gram("bcd"))}));
    EXPECT_EQ(p.holding("xa").size(), 1u);
    EXPECT_EQ(p.holding("qq").size(), 0u);
    EXPECT_EQ(p.holding("zz").size(), 2u); // "zzz" and "zz\0"
    std::fill(words.begin(), words.end(), 0);
    p.unite(*p.find(gram("zzz")), 0, words.data());
    p.unite(*p.find(gram("xab")), 0, words.data());
    EXPECT_EQ(numbersIn(words, 0).size(), 1u + both[0].size());
    EXPECT_EQ(p.shortStrings().size(), tooShort);

    // Absent from a block: nothing copied, nothing left.
    ASSERT_TRUE(p.copy(*p.find(gram("zzz")), 0, words.data()));
    EXPECT_EQ(numbersIn(words, 0), std::vector<std::uint32_t>{5});
    EXPECT_FALSE(p.copy(*p.find(gram("zzz")), 1, words.data()));
    EXPECT_FALSE(p.intersect(*p.find(gram("abc")), 0, words.data()));
    EXPECT_FALSE(p.intersect(*p.find(gram("zzz")), 1, words.data()));

    NumberedStrings small;
    for (const char *text : {"ab", "abc", "", "x"})
        small.add(text);
    EXPECT_EQ(TrigramPostings(small.bytes, small.starts).shortStrings(), (std::vector<std::uint32_t>{2, 3}));
    // A string of two bytes holds a trigram through the 0 after it.
    EXPECT_EQ(TrigramPostings(small.bytes, small.starts).holding("ab").size(), 2u);

    // Single bytes: every string holding the byte, once however often.
    const TrigramPostings bytes(small.bytes, small.starts, 1);
    EXPECT_EQ(bytes.trigramCount(), 4u);
    EXPECT_EQ(bytes.strings(*bytes.find('a')), 2u);
    ASSERT_TRUE(bytes.copy(*bytes.find('c'), 0, words.data()));
    EXPECT_EQ(numbersIn(words, 0), std::vector<std::uint32_t>{1});
    EXPECT_EQ(bytes.shortStrings(), std::vector<std::uint32_t>{2});
}
