// formatFilename, renderSchema and writeSchemaText.
#include "schema/schema_file.hpp"

#include <unistd.h>

#include "data/json_layout.hpp"
#include "data/json_text.hpp"
#include "kubernetes/kubernetes_rewrite.hpp"
#include "output/file_output.hpp"
#include "output/output_folders.hpp"
#include "rewrite/schema_rewrite.hpp"
#include "schema/file_name.hpp"
#include "text/ascii.hpp"

namespace crdforge {

namespace {

// How much indented text is laid out before it is written.
constexpr size_t kWriteChunk = size_t{1} << 20;

// What a schema file indents each level by.
constexpr std::string_view kIndent = "  ";

// The placeholder that begins at `format[at]` (its index in kPlaceholders), or nullptr.
const std::string_view* placeholderAt(std::string_view format, size_t at) {
  if (format[at] != '{') return nullptr;
  for (const std::string_view& p : kPlaceholders) {
    if (format.substr(at).starts_with(p)) return &p;
  }
  return nullptr;
}

}  // namespace

Result<void> checkFilenameFormat(std::string_view format) {
  auto refuse = [&](std::string_view why) {
    std::string text = "FILENAME_FORMAT '";
    text.append(format).append("': ").append(why);
    return fail(std::move(text));
  };
  constexpr std::string_view kKnown =
      "; the placeholders are {kind}, {group}, {fullgroup} and {version}";
  bool any = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{') continue;
    if (const std::string_view* p = placeholderAt(format, i)) {
      any = true;
      i += p->size() - 1;
      continue;
    }
    if (format.substr(i).starts_with("{{"))
      return refuse(std::string("{{ is not a placeholder").append(kKnown));
    size_t close = format.find('}', i);
    std::string_view unknown =
        format.substr(i, close == std::string_view::npos ? close : close - i + 1);
    return refuse(std::string("unknown placeholder ").append(unknown).append(kKnown));
  }
  if (!any) return refuse(std::string("no placeholder").append(kKnown));
  if (lowerAscii(format).ends_with(".json")) {
    return refuse("ends in .json, which is appended to every file name");
  }
  return {};
}

std::string formatFilename(std::string_view format, std::string_view kind, std::string_view group,
                           std::string_view fullgroup, std::string_view version) {
  const std::string_view values[] = {kind, group, fullgroup, version};
  std::string expanded;
  expanded.reserve(format.size() + kind.size() + version.size());
  for (size_t i = 0; i < format.size();) {
    if (const std::string_view* p = placeholderAt(format, i)) {
      expanded.append(values[p - kPlaceholders]);
      i += p->size();
    } else {
      expanded += format[i++];
    }
  }
  std::string name = lowerFileName(expanded);
  name += ".json";
  return name;
}

Result<uint64_t> renderSchema(const DataValue& schema, const Settings& settings, TextBuffer& lines,
                              const ResourceVersion& resource, ServerChecks& checks) {
  DataValue rewritten =
      settings.kubernetesSemantics
          ? kubernetesSchema(schema, resource, checks)
          : replaceIntOrStringShared(additionalProperties(schema, !settings.denyRoot));
  size_t before = lines.size();
  auto indents = encodeLines(rewritten, lines);
  if (!indents) return std::unexpected(std::move(indents.error()));
  return lines.size() - before + *indents * kIndent.size();
}

std::string_view outputName(std::string_view filename, const Settings& settings) {
  return settings.createDirectories ? filename : baseName(filename);
}

Result<void> checkOutputName(std::string_view filename, const Settings& settings) {
  std::string_view name = outputName(filename, settings);
  if (auto r = checkFileName(name); !r) return r;
  if (settings.createDirectories) return checkRelativeName(name);
  return {};
}

Result<void> checkOutputName(const FileName& name, const Settings& settings) {
  const NameFacts& facts = name.facts();
  if (!facts.refusedCharacter && !(settings.createDirectories && facts.leavesFolder)) return {};
  return checkOutputName(name.str(), settings);
}

namespace {

Result<void> commitAndAnnounce(FileReplacement& file, std::string_view rest,
                               std::string_view name) {
  if (auto r = file.commit(rest); !r) return r;
  announceSchemaFile(name);
  return {};
}

}  // namespace

Result<void> writeSchemaText(std::string_view lines, std::string_view filename,
                             const Settings& settings, std::string& buffer) {
  if (auto r = checkOutputName(filename, settings); !r) return r;
  std::string_view name = outputName(filename, settings);
  // Without CREATE_DIRECTORIES the name has no folder part, and this is the current
  // directory.
  auto folder = openOutputFolder(name);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return writeSchemaTextIn(*folder, lines, name, buffer);
}

Result<void> writeSchemaTextIn(const OutputFolder& folder, std::string_view lines,
                               std::string_view name, std::string& buffer) {
  // Laid out and written piece by piece: the indented text of a deep schema is far
  // larger than its lines (it grows with the square of the depth), and the layout
  // itself cannot fail. The file is opened only once there is text for it.
  std::string base(baseName(name));
  FileReplacement file(folder.fd(), base, name);
  // A file that already holds the text is left as it is: a run over its own output then
  // costs a read per file, and the file keeps its time stamp. The bytes are compared as
  // they are laid out; a text of one piece is still whole in `buffer` when they differ,
  // a longer one is laid out again from its start.
  if (ExistingFile existing(folder.fd(), base); existing.open()) {
    IndentedLayout layout(lines, kIndent);
    bool more = true;
    size_t pieces = 0;
    do {
      buffer.clear();
      more = layout.next(buffer, kWriteChunk);
      ++pieces;
    } while (existing.matches(buffer) && more);
    if (!more && existing.holdsAll()) {
      announceSchemaFile(name);
      return {};
    }
    if (!more && pieces == 1) return commitAndAnnounce(file, buffer, name);
  }
  IndentedLayout layout(lines, kIndent);
  for (;;) {
    buffer.clear();
    if (!layout.next(buffer, kWriteChunk)) break;
    file.take(buffer);
  }
  return commitAndAnnounce(file, buffer, name);
}

void announceSchemaFile(std::string_view name) {
  std::string line = "JSON schema written to ";
  line.append(name).append("\n");
  // One write(2), so that each line reaches a shared log whole; a failure is not ours
  // to report.
  [[maybe_unused]] ssize_t printed = ::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace crdforge
