/*
 * Converts between time points and the fixed HTTP date form. Writing floors to whole seconds and
 * splits the instant into calendar date, weekday and time of day with the chrono calendar types.
 * Reading scans the fields with sscanf, then rejects unknown months, impossible dates and
 * out-of-range times.
 */
#include "zuq/http_date.h"

#include <cstdio>
#include <cstring>

namespace zuq {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string httpDate(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  // Subtracting the day's start leaves the time of day, below 24 hours.
  hh_mm_ss<seconds> hms{secs - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{day}.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
  using namespace std::chrono;
  const std::string s(text);  // sscanf needs the terminating NUL
  char month[4] = {};
  int d = 0, y = 0, h = 0, m = 0, sec = 0;
  // The weekday name is skipped and never checked against the date.
  if (std::sscanf(s.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT", &d, month, &y, &h, &m, &sec) !=
      6) {
    return std::nullopt;
  }
  unsigned mon = 0;
  while (mon < 12 && std::strcmp(month, kMonths[mon]) != 0) ++mon;
  const year_month_day date{year(y), std::chrono::month(mon + 1), day(static_cast<unsigned>(d))};
  // A seconds value of 60 is accepted and simply rolls into the next minute.
  if (mon == 12 || d < 1 || !date.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(m) + seconds(sec);
}

}  // namespace zuq
