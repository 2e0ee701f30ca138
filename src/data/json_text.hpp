// JSON text of DataValue trees: the compact text that the indented form of a schema file
// is laid out from (data/json_layout.hpp).
//
// Errors carry the exact texts of the definition (one encoder per mapping, see
// json_text.cpp): "json: unsupported value: NaN" (or +Inf, -Inf),
// the timestamp's "Time.MarshalJSON: ..." wrapped for the type Timestamp, and "invalid
// character '{' exceeded max depth" (or '[') past 10000 nested levels; each is wrapped in
// "json: error calling MarshalJSON for type OrderedMap: " once per mapping around the
// failure, a mapping whose own text nests too deep counting as one. A failing call
// produces no text at all.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"
#include "error.hpp"

namespace crdforge {

/// The compact text of `v` appended to `out`, with the outcome of the indented form (its
/// check of the whole text's depth included): the text that layOutIndented (see
/// data/json_layout.hpp) turns into the indented form byte for byte, once the tree is
/// gone. Compact text takes about half the room of the indented form.
Result<void> encodeForLayout(const DataValue& v, std::string& out);

}  // namespace crdforge
