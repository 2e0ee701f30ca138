// Definition collection and version walk: which mappings of an input are custom resource
// definitions, and which schema of which version goes to which file name.
//
// Collection looks at one converted document at a time and keeps only the mappings that
// count as definitions. The walk runs only after the whole stream has been read; it
// turns the kept definitions into the ordered list of files to write, so that it can be
// checked on plain DataValue trees, without YAML and without touching the disk. Missing
// entries and entries of the wrong kind are never errors: they give empty names or no
// file at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/data_value.hpp"
#include "data/ordered_map.hpp"
#include "error.hpp"
#include "schema/settings.hpp"

namespace crdforge {

/// The mapping under `key` of `m`, or nullptr when `m` is nullptr, the key is absent or
/// its value is not a mapping (null included).
const OrderedMap* getMap(const OrderedMap* m, std::string_view key);

/// The string under `key` of `m`, or "" when `m` is nullptr, the key is absent or its
/// value is not a string.
std::string_view getString(const OrderedMap* m, std::string_view key);

/// Appends the definitions that one document holds to `defs`: first every mapping of a
/// top-level "items" list, whatever its own "kind", then the document itself when its
/// "kind" is exactly "CustomResourceDefinition". Other documents add nothing.
void collectDefinitions(const DataValue& document, std::vector<MapPtr>& defs);

/// One file to write: the schema (shared with the definition, not copied) and the name
/// that formatFilename made for it.
struct SchemaTarget {
  DataValue schema;
  std::string filename;
};

/// The files that `defs` yield, in writing order: definitions in order, and within one
/// definition its versions in order.
std::vector<SchemaTarget> planSchemaFiles(const std::vector<MapPtr>& defs,
                                          std::string_view filenameFormat);

/// Writes every file of `targets`, in order, with writeSchemaFile; the first error ends
/// the walk and is returned unchanged, files already written stay.
Result<void> writeSchemaTargets(const std::vector<SchemaTarget>& targets, const Settings& settings);

}  // namespace crdforge
