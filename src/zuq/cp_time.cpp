/*
 * Converts between an instant in nanoseconds with its zone offset and RFC 3339 text, using the
 * same day-count conversions in both directions so a written record reads back equal. formatCpTime
 * splits the instant into whole seconds and a fraction by floor division, shifts by the offset and
 * turns the day count into a date. parseCpTime walks the text with one cursor, notes any mismatch
 * in a flag, checks every field at the end and converts back to the epoch.
 */
#include "zuq/cp_time.h"

#include <cstdint>

#include "platform/clock.h"

namespace zuq {

namespace {

const int64_t kNanosPerSecond = 1000000000;

// Rounds toward negative infinity, unlike `/`: floorDiv(-1, 1000000000) is -1, not 0, so an
// instant before 1970 gets the earlier second and a positive fraction.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 2000-02-29, y becomes 1999, era 4, yoe 399, doy 365 and doe 146096, and
  // 4*146097+146096-719468 gives 11016, the day count 951782400/86400 of the test.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

void appendDigits(std::string& out, int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) out.append(width - s.size(), '0');
  out += s;
}

}  // namespace

// Division by 60 truncates toward zero, so a negative offset keeps its sign: -19800 stays -19800,
// and only leftover seconds are dropped.
cpTime localCpTime(int64_t unixNano) {
  const int64_t secs = floorDiv(unixNano, kNanosPerSecond);
  // The written form holds whole minutes; keep the record equal to what it reads back as.
  return cpTime{unixNano, platform::localZoneOffset(secs) / 60 * 60};
}

std::string formatCpTime(const cpTime& t) {
  const int64_t secs = floorDiv(t.unixNano, kNanosPerSecond);
  const int64_t frac = t.unixNano - secs * kNanosPerSecond;
  const int64_t local = secs + t.offsetSeconds;
  const int64_t days = floorDiv(local, 86400);
  const int64_t daySecs = local - days * 86400;
  int64_t year;
  int month, day;
  civilFromDays(days, year, month, day);

  std::string out;
  appendDigits(out, year, 4);
  out += '-';
  appendDigits(out, month, 2);
  out += '-';
  appendDigits(out, day, 2);
  out += 'T';
  appendDigits(out, daySecs / 3600, 2);
  out += ':';
  appendDigits(out, daySecs / 60 % 60, 2);
  out += ':';
  appendDigits(out, daySecs % 60, 2);
  // The fraction is padded to nine digits and its trailing zeros are cut: 500000000 writes ".5"
  // and 1000 writes ".000001". frac is nonzero here, so a digit always remains.
  if (frac != 0) {
    std::string f;
    appendDigits(f, frac, 9);
    f.erase(f.find_last_not_of('0') + 1);
    out += '.';
    out += f;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    // The sign is written apart from the magnitude: -19800 gives 330 minutes and "-05:30".
    const int32_t minutes = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 60;
    out += t.offsetSeconds < 0 ? '-' : '+';
    appendDigits(out, minutes / 60, 2);
    out += ':';
    appendDigits(out, minutes % 60, 2);
  }
  return out;
}

Result<cpTime> parseCpTime(const std::string& text) {
  Result<cpTime> res;
  size_t pos = 0;
  bool bad = false;
  // Reads exactly n digits. A missing or non-digit character sets `bad` and yields 0; later steps
  // still run, and the final check rejects the text.
  auto digits = [&](size_t n) -> int64_t {
    int64_t v = 0;
    for (size_t k = 0; k < n; ++k, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') {
        bad = true;
        return 0;
      }
      v = v * 10 + (text[pos] - '0');
    }
    return v;
  };
  auto expect = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
    } else {
      bad = true;
    }
  };
  const int64_t year = digits(4);
  expect('-');
  const int month = static_cast<int>(digits(2));
  expect('-');
  const int day = static_cast<int>(digits(2));
  expect('T');
  const int64_t hour = digits(2);
  expect(':');
  const int64_t minute = digits(2);
  expect(':');
  const int64_t second = digits(2);
  int64_t frac = 0;
  // At most nine fraction digits are taken and scaled to nanoseconds, so ".5" becomes 500000000. A
  // tenth digit is left unread and fails the end-of-text check.
  if (!bad && pos < text.size() && text[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && n < 9) {
      frac = frac * 10 + (text[pos++] - '0');
      ++n;
    }
    if (n == 0) bad = true;
    for (; n < 9; ++n) frac *= 10;
  }
  int32_t offset = 0;
  // An offset is required: text that ends after the seconds, or "+0800" without its colon, is
  // rejected.
  if (!bad && pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (!bad && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    const int64_t oh = digits(2);
    expect(':');
    const int64_t om = digits(2);
    if (oh > 23 || om > 59) bad = true;
    offset = static_cast<int32_t>(sign * (oh * 3600 + om * 60));
  } else {
    bad = true;
  }
  // The month checks come before daysInMonth in the `||` chain, so its table is only indexed with
  // months 1 to 12. February 29 passes only in a leap year.
  if (bad || pos != text.size() || month < 1 || month > 12 || day < 1 ||
      day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    res.err = Error::Text("zuq: invalid RFC 3339 time \"" + text + "\"");
    return res;
  }
  const int64_t secs =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Nanoseconds since the epoch hold the years 1678 to 2261.
  if (secs < INT64_MIN / kNanosPerSecond + 1 || secs > INT64_MAX / kNanosPerSecond - 1) {
    res.err = Error::Text("zuq: time out of range \"" + text + "\"");
    return res;
  }
  res.value = cpTime{secs * kNanosPerSecond + frac, offset};
  return res;
}

}  // namespace zuq
