// Code that only the tests use: the int-or-string rewrite as a plain full copy, the
// reference the sharing rewrite is checked against, and the walk from collected
// definitions straight to the written files, through the functions an input's run uses.
#pragma once

#include <string_view>
#include <vector>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"
#include "error.hpp"
#include "schema/definitions.hpp"
#include "schema/settings.hpp"

namespace crdforge::testing {

/// The text of replaceIntOrStringShared, built as a tree of new containers throughout:
/// nothing of the result is shared with `data`, which stays unchanged.
DataValue replaceIntOrString(const DataValue& data);

/// Renders and writes the files of `targets` as an input's run does (renderSchemaTargets,
/// then writeRenderedSchemas); the first error is returned unchanged, files already
/// written stay.
Result<void> writeTargets(const std::vector<SchemaTarget>& targets, const Settings& settings);

/// One target for `schema` under `filename`, written as writeTargets writes.
Result<void> writeOneSchema(const DataValue& schema, std::string_view filename,
                            const Settings& settings);

/// Plans the files of `defs` and writes them with writeTargets.
Result<void> writeDefinitions(const std::vector<MapPtr>& defs, std::string_view filenameFormat,
                              bool denyRoot);

}  // namespace crdforge::testing
