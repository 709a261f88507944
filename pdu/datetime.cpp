/*
 * Converts between calendar parts and TDateTime, a double counting days from 1899-12-30 with the
 * time of day as its fraction, and formats such values as text. Encoding checks the parts, turns
 * the date into a day number through DaysFromCivil, then adds the fraction, or subtracts it for
 * days before day 0. Decoding splits the value into whole days and fraction, rounds the fraction
 * to milliseconds, and maps the days back through CivilFromDays. Both formatters go through
 * DecodeDateTime, so a value out of range prints the parts of a default DateTimeParts.
 */
#include "pdu/datetime.h"

#include <cmath>
#include <cstdio>

namespace qp {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (civil calendar algorithm of H. Hinnant).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as months of the previous year, so a leap day falls at the end of
    // that year. For 2000-02-29, y becomes 1999.
    y -= m <= 2;
    // The 400-year era is found by floor division, and subtracting 399 rounds negative years down
    // instead of toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // This is the day of the year counted from 1 March. For April, the month index is 1, and (153
    // + 2) / 5 = 31 days come before it.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The result is shifted so that 1970-01-01 is day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Index 0 to 9 maps to March to December, and 10 and 11 map to January and February.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the following civil year.
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 is day 0 of the date-time values.
constexpr std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);
constexpr double kMinValue = static_cast<double>(DaysFromCivil(1, 1, 1) - kEpoch);
// Adding one day accepts every time on 9999-12-31, up to its end, which DecodeDateTime excludes.
constexpr double kMaxValue = static_cast<double>(DaysFromCivil(9999, 12, 31) - kEpoch) + 1.0;
constexpr std::int64_t kMsPerDay = 86400000;

constexpr bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int DaysInMonth(int y, int m)
{
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1 to 12. IsValidDateTime checks the month before it calls this function.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

}  // namespace

bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Seconds stop at 59, so a leap second is refused.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && millisecond >= 0 &&
           millisecond < 1000;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // Invalid parts give 0, the same value as 1899-12-30 00:00.
    if (!IsValidDateTime(year, month, day, hour, minute, second, millisecond)) return 0;
    const double days =
        static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch);
    // 06:00 gives 21600000 / 86400000 = 0.25. The date 1899-12-29 06:00 encodes as -1 - 0.25 =
    // -1.25.
    const double time = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / kMsPerDay;
    // Before day 0 the fraction still counts forward from midnight of that day.
    return days >= 0 ? days + time : days - time;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    DateTimeParts p;
    // NaN, infinity and values outside the supported years return the default parts.
    if (!std::isfinite(value) || value < kMinValue || value >= kMaxValue) return p;
    double whole = std::trunc(value);
    // The absolute value undoes the subtraction used for negative values, so -1.25 gives day -1 at
    // 06:00.
    double frac = std::fabs(value - whole);
    std::int64_t ms = std::llround(frac * kMsPerDay);
    std::int64_t day = static_cast<std::int64_t>(whole);
    // For a non-negative value, 0.99999999999 rounds to 86400000 ms, which becomes day 1 at 00:00.
    if (ms >= kMsPerDay) {  // rounding carried into the next day
        ms -= kMsPerDay;
        day += value >= 0 ? 1 : -1;
    }
    // Adding kEpoch turns the day number into days from 1970-01-01.
    CivilFromDays(day + kEpoch, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

std::string FormatDateTime(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    char buf[40];
    // Milliseconds are dropped, not rounded into the seconds.
    int n = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour, p.minute,
                          p.second);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string FormatDateTimeIso(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    char buf[40];
    // Same fields in year-first order with a T separator and no time zone.
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                          p.second);
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace qp
