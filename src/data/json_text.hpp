// JSON text of DataValue trees: the compact text, and the lines that the indented form of
// a schema file is laid out from (data/json_layout.hpp).
//
// Errors carry the exact texts of the definition (one encoder per mapping, see
// json_text.cpp): "json: unsupported value: NaN" (or +Inf, -Inf),
// the timestamp's "Time.MarshalJSON: ..." wrapped for the type Timestamp, and "invalid
// character '{' exceeded max depth" (or '[') past 10000 nested levels; each is wrapped in
// "json: error calling MarshalJSON for type OrderedMap: " once per mapping around the
// failure, a mapping whose own text nests too deep counting as one. A failing call
// produces no text at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "data/text_buffer.hpp"
#include "error.hpp"

namespace crdforge {

/// The compact text of `v` appended to `out`, with the outcome of the indented form (its
/// check of the whole text's depth included).
Result<void> encodeCompact(const DataValue& v, std::string& out);

/// The lines of the indented form of `v` without their indentation, appended to `out`,
/// with the same outcome: the compact text with a line feed after each opening bracket
/// of a container that is not empty, after each comma and before each closing bracket
/// of such a container, a blank after each colon, and a line feed at the end. Strings
/// never hold a raw line feed, so each line is one line of the indented form, and its
/// level follows from the lines before it (IndentedLayout in data/json_layout.hpp puts
/// it back). Unlike the indented form, this does not grow with the square of the depth:
/// it is at most twice the compact text, and a byte. Returns the sum of the levels of
/// all lines: the indented form with the indent I is that many times I longer than the
/// lines. A TextBuffer grows without copying the text written so far, so that a long
/// text is never held twice while it is written.
Result<uint64_t> encodeLines(const DataValue& v, TextBuffer& out);

}  // namespace crdforge
