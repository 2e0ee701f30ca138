// formatFilename and writeSchemaFile.
#include "schema/schema_file.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/json_text.hpp"
#include "schema/kubernetes_rewrite.hpp"
#include "schema/schema_rewrite.hpp"

namespace crdforge {

namespace {

struct Placeholder {
  std::string_view name;
  int slot;
};
constexpr Placeholder kPlaceholders[] = {
    {"{kind}", 0}, {"{group}", 1}, {"{fullgroup}", 2}, {"{version}", 3}};

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed UTF-8 sequence at the start of `s` (no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns its length, or 0 when the first byte does
// not begin one.
size_t decodeUtf8(std::string_view s, char32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : s) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t len = decodeUtf8(s.substr(i), cp);
    if (len == 0) {
      // Every byte outside a well-formed sequence stands for itself as U+FFFD.
      appendUtf8(out, kReplacement);
      ++i;
      continue;
    }
    appendUtf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    i += len;
  }
  return out;
}

// The platform's short description of `err`, in lower case ("no space left on device").
std::string systemMessage(int err) {
  const char* text = strerrordesc_np(err);
  std::string out = text ? text : "unknown error " + std::to_string(err);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::unexpected<Error> fileError(std::string_view op, std::string_view name, int err) {
  std::string text;
  text.append(op).append(" ").append(name).append(": ").append(systemMessage(err));
  return fail(std::move(text));
}

// Writes all of `text` to `fd`, going on after short writes and interruptions.
bool writeAll(int fd, std::string_view text, int& err) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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
                             const Settings& settings) {
  std::string buffer;
  return writeSchemaFile(schema, filename, settings, buffer);
}

Result<void> writeSchemaFile(const DataValue& schema, std::string_view filename,
                             const Settings& settings, std::string& buffer) {
  DataValue rewritten =
      settings.kubernetesSemantics
          ? kubernetesRewrite(schema, settings.denyRoot)
          : replaceIntOrStringShared(additionalProperties(schema, !settings.denyRoot));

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
  int err = 0;
  bool written = writeAll(fd, text, err);
  int closeResult = ::close(fd);
  int closeErr = errno;
  if (!written) return fileError("write", base, err);
  if (closeResult != 0) return fileError("close", base, closeErr);

  std::string line = "JSON schema written to ";
  line.append(base).append("\n");
  // One write(2), so that each line reaches a shared log whole; a failure is not ours
  // to report.
  [[maybe_unused]] ssize_t printed = ::write(STDOUT_FILENO, line.data(), line.size());
  return {};
}

}  // namespace crdforge
