// Naming and writing of schema files. formatFilename expands the file-name template
// with the names of one definition version. Writing a schema file is two steps, taken
// apart so that no tree outlives its document: renderSchema rewrites the schema and
// encodes it as the lines of its indented form without their indentation (encodeLines)
// as soon as the schema has been read, and writeSchemaText indents them, writes it under the base
// name of the file name into the current working directory (under CREATE_DIRECTORIES, under the
// whole name, below it) once writing may start, and announces it on standard output.
//
// The whole text is built in memory before the file is touched, so an encoding failure
// leaves any existing file of that name as it was; the file itself is replaced whole or
// not at all (FileReplacement).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_value.hpp"
#include "data/text_buffer.hpp"
#include "error.hpp"
#include "kubernetes/kubernetes_rewrite.hpp"
#include "output/output_folders.hpp"
#include "schema/file_name.hpp"
#include "schema/settings.hpp"

namespace crdforge {

/// Substitutes "{kind}", "{group}", "{fullgroup}" and "{version}" in one left-to-right
/// scan (substituted text is not scanned again), lower-cases the result with the Unicode
/// simple case mapping and appends ".json".
std::string formatFilename(std::string_view format, std::string_view kind, std::string_view group,
                           std::string_view fullgroup, std::string_view version);

/// Refuses, for STRICT_RUN, a template that cannot be meant: one without any
/// placeholder, with a "{" that begins none (an unknown "{...}", or "{{"), or ending in
/// ".json" in any case (which every name gets appended). The text begins with
/// "FILENAME_FORMAT 'TEMPLATE': ".
Result<void> checkFilenameFormat(std::string_view format);

/// Rewrites `schema`: with `settings.kubernetesSemantics` the schema-aware rewrite makes a
/// new tree and `schema` stays as it is; otherwise `schema` is closed in place (its root
/// only when `settings.denyRoot`) and its int-or-string formats replaced. Appends the lines
/// (encodeLines) of the result to `lines` and returns the size of the file they make, or fails
/// with the encoder's error (appending nothing). `resource` is
/// what the definition says about the version, for the schema-aware rewrite, and `checks` the fixed
/// schemas it shares with the other versions of the document.
Result<uint64_t> renderSchema(const DataValue& schema, const Settings& settings, TextBuffer& lines,
                              const ResourceVersion& resource, ServerChecks& checks);

/// The name a schema file is written, announced and named in errors under: the base
/// name of `filename`, or, with `settings.createDirectories`, all of it, folders included.
std::string_view outputName(std::string_view filename, const Settings& settings);

/// Refuses an output name that no file may have: one with a control character
/// (checkFileName) and, with `settings.createDirectories`, one that could reach outside
/// the current directory (checkRelativeName).
Result<void> checkOutputName(std::string_view filename, const Settings& settings);

/// checkOutputName for a planned name, which is made into text only when it fails.
Result<void> checkOutputName(const FileName& name, const Settings& settings);

/// Lays out `lines` (from renderSchema) in the indented form, a piece at a time in
/// `buffer`, replaces the file under outputName(`filename`) with it, making its missing
/// folders with `settings.createDirectories`, and announces it. Errors as
/// checkOutputName's and the file's ("open|write|close NAME: why"), and those of openOutputFolder.
Result<void> writeSchemaText(std::string_view lines, std::string_view filename,
                             const Settings& settings, std::string& buffer);

/// The same for the output name `name` (checked already) in its folder `folder`, open.
Result<void> writeSchemaTextIn(const OutputFolder& folder, std::string_view lines,
                               std::string_view name, std::string& buffer);

/// Announces on standard output that the file `name` (an outputName) holds its schema,
/// as writeSchemaText does once it has written it.
void announceSchemaFile(std::string_view name);

}  // namespace crdforge
