// The bounded reader every decoder reads received bytes through: no read passes the bytes that
// arrived, whatever a field claims.
#include "core/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

const std::vector<uint8_t> Three = {0x34, 0x12, 0xAB};

// A read that would pass the end fails where it stands: the position stays, so the fields read
// before it keep their place, and a shorter read still succeeds after it.
TEST(ByteReader, AReadPastTheEndFailsAndLeavesThePositionAlone) {
    TByteReader R(Three);
    uint16_t W = 0;
    ASSERT_TRUE(R.Word(W));
    EXPECT_EQ(W, 0x1234);
    EXPECT_FALSE(R.Word(W));
    EXPECT_EQ(W, 0x1234);
    EXPECT_EQ(R.Pos(), 2u);
    std::array<uint8_t, 2> Two{};
    EXPECT_FALSE(R.Bytes(Two.data(), Two.size()));
    EXPECT_FALSE(R.Skip(2));
    uint8_t B = 0;
    EXPECT_TRUE(R.Byte(B));
    EXPECT_EQ(B, 0xAB);
    EXPECT_TRUE(R.AtEnd());
    EXPECT_FALSE(R.Byte(B));
    EXPECT_FALSE(R.Ok());
}

// A run of value reads that runs short yields 0 from the first short field on, even where a
// later field would fit the bytes left, and Ok() says the run failed.
TEST(ByteReader, ValueReadsAfterAShortFieldAllYieldZero) {
    TByteReader R(Three);
    EXPECT_EQ(R.U16(), 0x1234);
    EXPECT_EQ(R.U32(), 0u);
    EXPECT_EQ(R.U8(), 0u);
    EXPECT_FALSE(R.Ok());

    const std::vector<uint8_t> Eight = {1, 0, 0, 0, 2, 0, 3, 0};
    TByteReader Whole(Eight);
    EXPECT_EQ(Whole.U32(), 1u);
    EXPECT_EQ(Whole.U16(), 2u);
    EXPECT_EQ(Whole.U16(), 3u);
    EXPECT_TRUE(Whole.Ok());
    EXPECT_TRUE(Whole.AtEnd());
}

TEST(ByteReader, NothingToReadFailsEveryReadButAnEmptyOne) {
    TByteReader R(std::span<const uint8_t>{});
    uint8_t B = 0;
    EXPECT_TRUE(R.Skip(0));
    EXPECT_TRUE(R.Bytes(&B, 0));
    EXPECT_FALSE(R.Byte(B));
    EXPECT_EQ(R.Left(), 0u);
}

} // namespace
