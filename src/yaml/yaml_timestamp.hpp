// The text of a !!timestamp scalar. The four forms, in order: date "T" time zone; date
// "t" time zone; date, one space, time (UTC); date alone (midnight UTC). A date is four
// digits, "-", then a month and a day of one or two digits each; a time is hours,
// minutes and seconds of one or two digits, then an optional fraction after "." or ","
// (digits past the ninth dropped); a zone is "Z" or a sign with "hh:mm" (up to 24:60).
// The date must exist in the Gregorian calendar.
#pragma once

#include <string_view>

#include "data/data_value.hpp"

namespace crdforge {

/// Reads `text` as a timestamp into `out`; false, leaving `out` as it was, when it is
/// not one of the four forms. The character after the date decides which form can
/// match, so one pass settles all four.
bool readTimestamp(std::string_view text, Timestamp& out);

}  // namespace crdforge
