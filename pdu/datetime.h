// Date-time values of the codec: a double counting days since 30 December 1899 00:00, whose fraction is
// the time of day (0.5 = noon); 0 stands for "no date". For a negative value the integer part is the day
// and the absolute value of the fraction the time of day (-1.25 is 29 December 1899 06:00), the usual
// meaning of this format. Values are local times; the codec keeps the time zone apart (TqpPduSms::GMT).
#pragma once

#include <cstdint>
#include <string>

namespace qp {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// True when the values form a valid date (years 1-9999) and time (h < 24, m < 60, s < 60, ms < 1000).
bool IsValidDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// The date-time of the given values, or 0 when they are not a valid date and time.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// Splits a date-time value, rounded to the millisecond. Values that are not finite or lie outside
// years 1-9999 split as 0 (30 December 1899 00:00:00).
DateTimeParts DecodeDateTime(TDateTime value);

// "dd.MM.yyyy HH:mm:ss", e.g. "19.10.2011 07:16:00". Fixed format: the codec has no locale.
std::string FormatDateTime(TDateTime value);

// "yyyy-MM-ddTHH:mm:ss" (ISO 8601, no zone).
std::string FormatDateTimeIso(TDateTime value);

}  // namespace qp
