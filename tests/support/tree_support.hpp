// Test trees written as text. `tree` reads a small JSON subset (objects, arrays, strings
// with \" and \\ escapes, integers, true, false, null) into a DataValue; `show` prints a
// tree back in compact JSON form. Both belong to the tests: they let a case state its
// input and its expected result as literals, independently of the JSON writer under test.
#pragma once

#include <string>
#include <string_view>

#include "data/data_value.hpp"

namespace crdforge::testing {

DataValue tree(std::string_view text);
std::string show(const DataValue& v);

/// `levels` mappings nested under the key "a", the innermost holding `leaf` under "a".
DataValue deepMaps(size_t levels, DataValue leaf);

}  // namespace crdforge::testing
