// readTimestamp: the four timestamp forms read by hand in one pass.
#include "yaml/yaml_timestamp.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace crdforge {
namespace {

// Parses a timestamp strictly from left to right: a date, then optionally a separator, a time, a
// fraction and a zone. The small readers share one cursor, `i`, and move it past what they accept,
// so they must be called in the order of the text. The result is built in a local value and copied
// out only on success, so a false return leaves the caller's value untouched.
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[static_cast<size_t>(month - 1)];
}

// One or two digits at `i`.
bool readShortNumber(std::string_view t, size_t& i, int& out) {
  // A third digit stays unread: "123" yields 12, and the caller's next check then fails on the
  // '3'.
  if (i >= t.size() || !isDigit(t[i])) return false;
  out = t[i++] - '0';
  if (i < t.size() && isDigit(t[i])) out = out * 10 + (t[i++] - '0');
  return true;
}

bool readTwoDigits(std::string_view t, size_t& i, int& out) {
  if (i + 2 > t.size() || !isDigit(t[i]) || !isDigit(t[i + 1])) return false;
  out = (t[i] - '0') * 10 + (t[i + 1] - '0');
  i += 2;
  return true;
}

bool expect(std::string_view t, size_t& i, char c) {
  if (i >= t.size() || t[i] != c) return false;
  ++i;
  return true;
}

}  // namespace

bool readTimestamp(std::string_view t, Timestamp& out) {
  if (t.size() < 5 || !isDigit(t[0]) || !isDigit(t[1]) || !isDigit(t[2]) || !isDigit(t[3]) ||
      t[4] != '-') {
    return false;
  }
  size_t i = 4;
  int year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  int month, day;
  if (!expect(t, i, '-') || !readShortNumber(t, i, month) || !expect(t, i, '-') ||
      !readShortNumber(t, i, day)) {
    return false;
  }
  // The month is tested first because daysInMonth indexes its array with month - 1. 2023-02-29 is
  // refused, 2024-02-29 passes.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
  Timestamp ts;
  ts.year = static_cast<int16_t>(year);
  ts.month = static_cast<uint8_t>(month);
  ts.day = static_cast<uint8_t>(day);
  if (i == t.size()) {
    out = ts;
    return true;
  }
  char sep = t[i++];
  if (sep != 'T' && sep != 't' && sep != ' ') return false;
  int hour, minute, second;
  if (!readShortNumber(t, i, hour) || !expect(t, i, ':') || !readShortNumber(t, i, minute) ||
      !expect(t, i, ':') || !readShortNumber(t, i, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 59) return false;
  uint32_t nanos = 0;
  if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
    ++i;
    size_t start = i;
    // Nanoseconds per unit of the first digit: ".25" gives 200000000 + 50000000. It reaches zero
    // after nine digits.
    uint32_t scale = 100000000;
    for (; i < t.size() && isDigit(t[i]); ++i) {
      // Digits after the ninth are dropped.
      nanos += static_cast<uint32_t>(t[i] - '0') * scale;
      scale /= 10;
    }
    if (i == start) return false;
  }
  int32_t offset = 0;
  // After 'T' or 't' a zone is required. After a space none is read, so a trailing "Z" fails the
  // final length check.
  if (sep != ' ') {
    if (i >= t.size()) return false;
    char z = t[i++];
    if (z != 'Z') {
      if (z != '+' && z != '-') return false;
      int zh, zm;
      if (!readTwoDigits(t, i, zh) || !expect(t, i, ':') || !readTwoDigits(t, i, zm)) return false;
      if (zh > 24 || zm > 60) return false;
      // "-05:30" gives (18000 + 1800) * -1 = -19800.
      offset = (zh * 3600 + zm * 60) * (z == '-' ? -1 : 1);
    }
  }
  if (i != t.size()) return false;
  ts.hour = static_cast<uint8_t>(hour);
  ts.minute = static_cast<uint8_t>(minute);
  ts.second = static_cast<uint8_t>(second);
  ts.nanosecond = nanos;
  ts.offsetSeconds = offset;
  out = ts;
  return true;
}

}  // namespace crdforge
