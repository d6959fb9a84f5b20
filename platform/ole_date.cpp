/*
 * Converts between calendar fields and OLE dates by way of a whole day count from 1970-01-01, and
 * writes a date as en-US text. The two day-count helpers are inverses of each other, and
 * OLE_EPOCH_DAYS shifts their count to the OLE origin. Before that origin the day number is
 * negative while the time of day still runs forward, so both directions treat the fraction by its
 * size, not its sign.
 */
#include "platform/ole_date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t OLE_EPOCH_DAYS = -25569; // 1899-12-30 in days since 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Years start in March here, which puts the leap day last; January and February belong to the
    // year before.
    year -= month <= 2;
    // The division must round down for negative years too: year -1 gives (-1 - 399) / 400 = -1,
    // not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // Counts from March 1 as day 0: April 1 gives (153 * 1 + 2) / 5 + 1 - 1 = 31, the length of
    // March.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    *day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = year_of_era + era * 400 + (*month <= 2);
}

} // namespace

double OleDateFromCalendar(int year, int month, int day, int hour, int minute, int second)
{
    const double days = static_cast<double>(DaysFromCivil(year, month, day) - OLE_EPOCH_DAYS);
    const double time = (hour * 3600.0 + minute * 60.0 + second) / SECONDS_PER_DAY;
    // 1899-12-29 06:00 is day -1 and a quarter, stored as -1.25; adding would give -0.75, which
    // reads back as 18:00 on 1899-12-30.
    return days >= 0.0 ? days + time : days - time;
}

bool OleDateText(double date, std::string* text)
{
    // Far outside the years 100 to 9999 (or NaN): keep the conversion below in range.
    if (!(std::fabs(date) < 1e7))
        return false;
    const double whole_days = std::trunc(date);
    int64_t days = static_cast<int64_t>(whole_days);
    int64_t seconds = std::llround(std::fabs(date - whole_days) * SECONDS_PER_DAY);
    // Rounding can reach a full day: a fraction of 0.999999 gives 86400 seconds, which becomes
    // midnight of the next day instead of hour 24.
    if (seconds >= SECONDS_PER_DAY) {
        seconds -= SECONDS_PER_DAY;
        ++days;
    }
    int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days + OLE_EPOCH_DAYS, &year, &month, &day);
    if (year < 100 || year > 9999)
        return false;

    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%d/%d/%lld", month, day,
                               static_cast<long long>(year));
    if (seconds != 0) {
        const int hour = static_cast<int>(seconds / 3600);
        const int minute = static_cast<int>(seconds / 60 % 60);
        const int second = static_cast<int>(seconds % 60);
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
        std::snprintf(buffer + length, sizeof buffer - static_cast<size_t>(length),
                      " %d:%02d:%02d %s", hour12, minute, second, hour < 12 ? "AM" : "PM");
    }
    *text = buffer;
    return true;
}

bool CurrentOleDate(double* date)
{
    const time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local))
        return false;
    *date = OleDateFromCalendar(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, local.tm_sec);
    return true;
}
