#include "core/Common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

struct DateCase {
    int Y, M, D, H, N, S, Ms;
    double Value; // independent: days since 1899-12-30
};

void PrintTo(const DateCase& C, std::ostream* Os) {
    *Os << C.Y << '-' << C.M << '-' << C.D << ' ' << C.H << ':' << C.N << ':' << C.S << '.' << C.Ms;
}

class EncodeDecodeTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(EncodeDecodeTest, RoundTrips) {
    const DateCase& C = GetParam();
    const TDateTime DT = EncodeDateTime(C.Y, C.M, C.D, C.H, C.N, C.S, C.Ms);
    EXPECT_NEAR(DT, C.Value, 1e-9);
    TDateTimeParts P;
    ASSERT_TRUE(DecodeDateTime(DT, P));
    EXPECT_EQ(P.Year, C.Y);
    EXPECT_EQ(P.Month, C.M);
    EXPECT_EQ(P.Day, C.D);
    EXPECT_EQ(P.Hour, C.H);
    EXPECT_EQ(P.Minute, C.N);
    EXPECT_EQ(P.Second, C.S);
    EXPECT_EQ(P.MSec, C.Ms);
}

INSTANTIATE_TEST_SUITE_P(Dates, EncodeDecodeTest,
                         ::testing::Values(DateCase{1899, 12, 30, 0, 0, 0, 0, 0.0},
                                           DateCase{1900, 1, 1, 0, 0, 0, 0, 2.0},
                                           DateCase{1970, 1, 1, 0, 0, 0, 0, 25569.0},
                                           DateCase{2000, 2, 29, 12, 0, 0, 0, 36585.5},
                                           DateCase{1899, 12, 29, 6, 0, 0, 0, -1.25},
                                           DateCase{2024, 12, 31, 23, 59, 59, 999,
                                                    45657.0 + 86399.999 / 86400.0},
                                           DateCase{9999, 12, 31, 0, 0, 0, 0, 2958465.0}));

TEST(DateTimeTest, InvalidCalendarValuesAreRefused) {
    TDateTime R = 7;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, R));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, R));
    EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, R));
    EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, R));
    EXPECT_EQ(R, 7);
}

TEST(DateTimeTest, DecodeRejectsNonFiniteValues) {
    TDateTimeParts P;
    EXPECT_FALSE(DecodeDateTime(std::numeric_limits<double>::quiet_NaN(), P));
    EXPECT_FALSE(DecodeDateTime(std::numeric_limits<double>::infinity(), P));
    EXPECT_FALSE(DecodeDateTime(1e300, P));
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd", std::numeric_limits<double>::quiet_NaN()), "1899-12-30");
}

TEST(DateTimeTest, ATimeThatRoundsToMidnightGoesToTheNextDayOnBothSidesOfDayZero) {
    // Within half a millisecond of midnight: the next day at 00:00:00.000. Before day zero the
    // time still counts forward from the day's own midnight, so the next day is one closer to
    // day zero there too.
    const double AlmostADay = 86399.9996 / 86400.0;
    const struct {
        TDateTime Value;
        int Month, Day;
    } Cases[] = {{AlmostADay, 12, 31}, {-1.0 - AlmostADay, 12, 30}, {-2.0 - AlmostADay, 12, 29}};
    for (const auto& C : Cases) {
        TDateTimeParts P;
        ASSERT_TRUE(DecodeDateTime(C.Value, P));
        EXPECT_EQ(P.Year, 1899) << C.Value;
        EXPECT_EQ(P.Month, C.Month) << C.Value;
        EXPECT_EQ(P.Day, C.Day) << C.Value;
        EXPECT_EQ(P.Hour + P.Minute + P.Second + P.MSec, 0) << C.Value;
    }
}

TEST(DateTimeTest, FormatsTheLogPattern) {
    const TDateTime DT = EncodeDateTime(2024, 3, 7, 9, 5, 4, 32);
    EXPECT_EQ(FormatDateTime("--> yyyy-mm-dd hh:nn:ss.zzz", DT), "--> 2024-03-07 09:05:04.032");
    EXPECT_EQ(FormatDateTime("d.m.yy h:n:s", DT), "7.3.24 9:5:4");
    EXPECT_EQ(FormatDateTime("\"mm\" yyyy", DT), "mm 2024");
}

TEST(DateTimeTest, YearsBeyond9999FormatInFull) {
    // The largest 48-bit millisecond count after 1970 lies in year 10889.
    const TDateTime DT = UnixMsToDateTime((int64_t{1} << 48) - 1);
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", DT), "10889-08-02 05:31:50.655");
}

TEST(DateTimeTest, UnixMillisecondsRoundTrip) {
    EXPECT_EQ(DateTimeToUnixMs(UnixDateDelta), 0);
    EXPECT_EQ(DateTimeToUnixMs(EncodeDateTime(2001, 9, 9, 1, 46, 40, 0)), 1000000000000LL);
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(1234567890123LL)), 1234567890123LL);
    EXPECT_EQ(DateTimeToUnixMs(UnixMsToDateTime(-1)), -1); // 1969-12-31 23:59:59.999
}

TEST(DateTimeTest, DayOfWeekIsIso) {
    TDateTimeParts P;
    ASSERT_TRUE(DecodeDateTime(EncodeDate(2024, 1, 1), P)); // a Monday
    EXPECT_EQ(P.DayOfWeek, 1);
    ASSERT_TRUE(DecodeDateTime(EncodeDate(2023, 12, 31), P)); // a Sunday
    EXPECT_EQ(P.DayOfWeek, 7);
}

TEST(DateTimeTest, NowIsAPlausibleLocalTime) {
    TDateTimeParts P;
    ASSERT_TRUE(DecodeDateTime(Now(), P));
    EXPECT_GE(P.Year, 2020);
}

} // namespace
