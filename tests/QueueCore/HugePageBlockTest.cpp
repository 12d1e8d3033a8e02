#include "QueueCore/HugePageBlock.h"
#include "QueueCore/AddressSanitizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {
// Small blocks, the sizes around where large ones are mapped on their own under the sanitizer,
// and a text page of 2 MiB with one byte more.
constexpr std::size_t kSizes[] = {1, 4095, 65535, 65536, 65537, 2 * 1024 * 1024, 2 * 1024 * 1024 + 1};

TEST(HugePageBlock, EveryByteHoldsWhatWasWrittenAndAMoveHandsTheBlockOver)
{
    for (const std::size_t size : kSizes) {
        HugePageBlock block(size);
        ASSERT_NE(block.data(), nullptr) << size;
        ASSERT_EQ(block.size(), size);
        for (std::size_t i = 0; i < size; ++i)
            block.bytes()[i] = char(i * 7 + 1);
        HugePageBlock moved(std::move(block));
        EXPECT_EQ(block.data(), nullptr);
        HugePageBlock other(16);
        other = std::move(moved);
        bool same = true;
        for (std::size_t i = 0; i < size && same; ++i)
            same = other.bytes()[i] == char(i * 7 + 1);
        EXPECT_TRUE(same) << size;
    }
    HugePageBlock empty(0);
    EXPECT_EQ(empty.data(), nullptr);
}

#ifdef KX_ADDRESS_SANITIZER
// Blocks under the sanitizer stay checked whatever their size: a byte past either end, and a
// block used after its release, stop the program.
TEST(HugePageBlockDeathTest, OverflowsAndUseAfterReleaseStopTheProgram)
{
    // A small block, a mapped one ending inside its last page and one ending on a page boundary.
    for (const std::size_t size : {std::size_t(1), std::size_t(65537), std::size_t(65536)}) {
        EXPECT_DEATH(
            {
                HugePageBlock block(size);
                static_cast<volatile char *>(block.bytes())[size] = 1;
            },
            "AddressSanitizer")
            << size;
        EXPECT_DEATH(
            {
                HugePageBlock block(size);
                static_cast<volatile char *>(block.bytes())[-1] = 1;
            },
            "AddressSanitizer")
            << size;
        EXPECT_DEATH(
            {
                char *data = nullptr;
                {
                    HugePageBlock block(size);
                    data = block.bytes();
                }
                static_cast<volatile char *>(data)[0] = 1;
            },
            "AddressSanitizer")
            << size;
    }
}
#endif
} // namespace
