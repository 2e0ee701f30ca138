// formatFilename and writeSchemaFile.
#include "schema/schema_file.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>

#include "data/json_text.hpp"
#include "schema/schema_rewrite.hpp"
#include "text/ascii.hpp"
#include "text/os_error.hpp"
#include "text/utf8.hpp"
#include "text/write_all.hpp"

namespace crdforge {

namespace {

struct Placeholder {
  std::string_view name;
  int slot;
};
constexpr Placeholder kPlaceholders[] = {
    {"{kind}", 0}, {"{group}", 1}, {"{fullgroup}", 2}, {"{version}", 3}};

constexpr char32_t kReplacement = 0xFFFD;

std::string lowerCase(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return lowerAscii(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Utf8Decoded d = decodeUtf8(s.substr(i));
    if (d.status != Utf8Status::Ok) {
      // Every byte outside a well-formed sequence stands for itself as U+FFFD.
      appendUtf8(out, kReplacement);
      ++i;
      continue;
    }
    appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.codePoint))));
    i += d.length;
  }
  return out;
}

std::unexpected<Error> fileError(std::string_view op, std::string_view name, int err) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(osErrorText(err));
  return fail(std::move(text));
}

}  // namespace

std::string formatFilename(std::string_view format, std::string_view kind, std::string_view group,
                           std::string_view fullgroup, std::string_view version) {
  const std::string_view values[] = {kind, group, fullgroup, version};
  std::string expanded;
  expanded.reserve(format.size() + kind.size() + version.size());
  for (size_t i = 0; i < format.size();) {
    bool matched = false;
    if (format[i] == '{') {
      for (const Placeholder& p : kPlaceholders) {
        if (format.substr(i).starts_with(p.name)) {
          expanded.append(values[p.slot]);
          i += p.name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) expanded += format[i++];
  }
  std::string name = lowerCase(expanded);
  name += ".json";
  return name;
}

Result<void> writeSchemaFile(const DataValue& schema, std::string_view filename,
                             bool denyRootAdditionalProperties) {
  std::string buffer;
  return writeSchemaFile(schema, filename, denyRootAdditionalProperties, buffer);
}

Result<void> writeSchemaFile(const DataValue& schema, std::string_view filename,
                             bool denyRootAdditionalProperties, std::string& buffer) {
  DataValue closed = additionalProperties(schema, !denyRootAdditionalProperties);
  DataValue rewritten = replaceIntOrStringShared(closed);

  std::string& text = buffer;
  text.clear();
  JsonEncoder encoder(text);
  encoder.setIndent("", "  ");
  if (auto r = encoder.encode(rewritten); !r) return std::unexpected(std::move(r.error()));

  std::string_view base = filename;
  if (size_t slash = base.rfind('/'); slash != std::string_view::npos) {
    base.remove_prefix(slash + 1);
  }
  // A kind, group or version can carry a NUL byte; the system call would silently cut
  // the name there and write some other file, so such a name is refused.
  if (base.find('\0') != std::string_view::npos) return fileError("open", base, EINVAL);
  std::string path(base);

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fileError("open", base, errno);
  int err = writeAll(fd, text);
  int closeResult = ::close(fd);
  int closeErr = errno;
  if (err != 0) return fileError("write", base, err);
  if (closeResult != 0) return fileError("close", base, closeErr);

  std::string line = "JSON schema written to ";
  line.append(base).append("\n");
  // One write(2), so that each line reaches a shared log whole; a failure is not ours
  // to report.
  [[maybe_unused]] ssize_t printed = ::write(STDOUT_FILENO, line.data(), line.size());
  return {};
}

}  // namespace crdforge
