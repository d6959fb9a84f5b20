#pragma once

#include <string>

// OLE automation dates: days since 1899-12-30 00:00 local time, the time of day as the
// fraction (before that day the fraction still counts forward from midnight).
double OleDateFromCalendar(int year, int month, int day, int hour, int minute, int second);

// The en-US text of an OLE date, "M/D/YYYY h:mm:ss AM", rounded to the second, the time
// left out at exactly midnight. False for dates outside the years 100 to 9999.
bool OleDateText(double date, std::string* text);

// The current local time as an OLE date; false when the clock cannot be converted.
bool CurrentOleDate(double* date);
