/*
 * Checks the day-count date type, where a TDateTime counts days from 30 December 1899 and its
 * fraction is the time of day. EncodeDateTime and DecodeDateTime must invert each other on table
 * rows, across a sampled day and on bad input. The two formatters must also lay out known moments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdu/datetime.h"

using namespace qp;

TEST(DateTime, KnownValues)
{
    struct Row {
        const char* name;
        int y, mo, d, h, mi, s;
        TDateTime value;
    };
    // Negative values still add their fraction as time of day: -1.25 is day -1 (29 December) plus
    // 0.25 of a day, which is 06:00.
    const Row rows[] = {
        {"day zero", 1899, 12, 30, 0, 0, 0, 0.0},
        {"1 January 1900", 1900, 1, 1, 0, 0, 0, 2.0},
        {"noon", 1899, 12, 30, 12, 0, 0, 0.5},
        {"19 October 2011", 2011, 10, 19, 0, 0, 0, 40835.0},
        {"19 October 2011 06:00", 2011, 10, 19, 6, 0, 0, 40835.25},
        {"the day before day zero, 06:00", 1899, 12, 29, 6, 0, 0, -1.25},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_DOUBLE_EQ(EncodeDateTime(r.y, r.mo, r.d, r.h, r.mi, r.s), r.value);
        const DateTimeParts p = DecodeDateTime(r.value);
        EXPECT_EQ(p.year, r.y);
        EXPECT_EQ(p.month, r.mo);
        EXPECT_EQ(p.day, r.d);
        EXPECT_EQ(p.hour, r.h);
        EXPECT_EQ(p.minute, r.mi);
        EXPECT_EQ(p.second, r.s);
    }
}

TEST(DateTime, RoundTripEverySecondOfADay)
{
    // A step of 7 shares no factor with 60, so the roughly 12,300 samples reach every value of the
    // seconds field. ASSERT stops at the first mismatch instead of repeating it thousands of
    // times.
    for (int s = 0; s < 86400; s += 7) {
        const TDateTime v = EncodeDateTime(2026, 12, 12, s / 3600, s / 60 % 60, s % 60);
        const DateTimeParts p = DecodeDateTime(v);
        ASSERT_EQ(p.hour * 3600 + p.minute * 60 + p.second, s);
        // A time near midnight that rounds up would carry into the 13th, so the day is checked
        // too.
        ASSERT_EQ(p.day, 12);
    }
}

TEST(DateTime, InvalidInput)
{
    // 2011 is not a leap year. Each rejected input encodes as 0.0, the same value as day zero
    // itself.
    EXPECT_EQ(EncodeDateTime(2011, 2, 29, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeDateTime(2011, 0, 1, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeDateTime(0, 1, 1, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeDateTime(2011, 1, 1, 0, 60, 0), 0.0);
    // Values outside years 1-9999 and non-finite values split as day zero.
    for (double v :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        const DateTimeParts p = DecodeDateTime(v);
        EXPECT_EQ(p.year, 1899);
        EXPECT_EQ(p.day, 30);
    }
    // FormatDateTime writes day.month.year and a zero-padded time; FormatDateTimeIso writes
    // year-month-day, a T, then the time.
    EXPECT_EQ(FormatDateTime(EncodeDateTime(2011, 10, 19, 7, 16, 0)), "19.10.2011 07:16:00");
    EXPECT_EQ(FormatDateTimeIso(EncodeDateTime(2011, 10, 19, 7, 16, 5)), "2011-10-19T07:16:05");
    // The extra 999 below the second is cut off, not rounded, so 23:59:59 does not roll into the
    // next day.
    EXPECT_EQ(FormatDateTime(EncodeDateTime(2011, 10, 19, 23, 59, 59, 999)), "19.10.2011 23:59:59");
}
