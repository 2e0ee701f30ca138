// Code that only the tests use: the int-or-string rewrite as a plain full copy, the
// reference the sharing rewrite is checked against, and the walk from collected
// definitions straight to the written files.
#pragma once

#include <string_view>
#include <vector>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"
#include "error.hpp"

namespace crdforge::testing {

/// The text of replaceIntOrStringShared, built as a tree of new containers throughout:
/// nothing of the result is shared with `data`, which stays unchanged.
DataValue replaceIntOrString(const DataValue& data);

/// Plans the files of `defs` and writes them with writeSchemaTargets; the first error
/// ends the walk and is returned unchanged, files already written stay.
Result<void> writeDefinitions(const std::vector<MapPtr>& defs, std::string_view filenameFormat,
                              bool denyRoot);

}  // namespace crdforge::testing
