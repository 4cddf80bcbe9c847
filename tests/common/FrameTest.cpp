#include "core/Common.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

TEST(FrameTest, FromBytesCopiesAtMostOneFrame) {
    std::vector<uint8_t> Big(5000, 0xAB);
    const TProtoFrame F = TProtoFrame::FromBytes(Big.data(), Big.size());
    EXPECT_EQ(F.m_iLen, MaxFrameLen);
    EXPECT_EQ(F.m_aData[MaxFrameLen - 1], 0xAB);

    const TProtoFrame Empty = TProtoFrame::FromBytes(nullptr, 0);
    EXPECT_EQ(Empty.m_iLen, 0);
}

TEST(FrameTest, SizeClampsBadLengths) {
    TProtoFrame F;
    F.m_iLen = -4;
    EXPECT_EQ(F.Size(), 0u);
    EXPECT_FALSE(F.IsValid());
    F.m_iLen = 100000;
    EXPECT_EQ(F.Size(), static_cast<size_t>(MaxFrameLen));
    EXPECT_FALSE(F.IsValid());
}

TEST(FrameTest, ClearListEmptiesTheQueue) {
    std::deque<TProtoFrame> Q(3);
    ClearList(Q);
    EXPECT_TRUE(Q.empty());
}

} // namespace
