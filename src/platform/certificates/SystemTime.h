// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A point in time broken into calendar fields, in UTC (the SYSTEMTIME stand-in).

#include <ctime>

namespace korvelin::platform {

struct SystemTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// The time now, to the second.
inline SystemTime currentSystemTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    ::gmtime_r(&now, &fields);
    return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

}  // namespace korvelin::platform
