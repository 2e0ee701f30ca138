// Timestamp values for test tables, written field by field.
#pragma once

#include <cstdint>

#include "data/data_value.hpp"

namespace crdforge::testing {

/// The timestamp of the given date and time, `offsetSeconds` east of UTC.
inline DataValue timestampValue(int year, int month, int day, int hour = 0, int minute = 0,
                                int second = 0, uint32_t nanos = 0, int32_t offsetSeconds = 0) {
  Timestamp t;
  t.year = static_cast<int16_t>(year);
  t.month = static_cast<uint8_t>(month);
  t.day = static_cast<uint8_t>(day);
  t.hour = static_cast<uint8_t>(hour);
  t.minute = static_cast<uint8_t>(minute);
  t.second = static_cast<uint8_t>(second);
  t.nanosecond = nanos;
  t.offsetSeconds = offsetSeconds;
  return DataValue::timestamp(t);
}

}  // namespace crdforge::testing
