// resolveScalar: the typing rules that turn a scalar's text, style and tag into a
// DataValue.
//
// This runs for every scalar of every document, so the common cases are settled from
// the first byte: a word that starts with a letter other than the few that can begin a
// special text is a string after one switch and at most three comparisons, and a short
// integer is read in one pass. Nothing here allocates but the resulting string (and the
// decoded !!binary bytes, and the copy without "_" of a long number). No regex engine is
// used: every pattern is matched by hand, and floats are read by std::from_chars, which
// rounds to the nearest double (ties to even).
//
// Left out on purpose: any knowledge of where the scalar came from (line numbers, keys);
// the errors carry no line part.
#include "yaml/resolve_scalar.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "text/ascii.hpp"
#include "text/base64.hpp"
#include "yaml/yaml_timestamp.hpp"

namespace crdforge {
namespace {

enum class TagKind : uint8_t { None, Str, Binary, Int, Float, Bool, Null, Timestamp, Other };

TagKind classifyTag(std::string_view tag) {
  if (tag.empty() || tag == "!") return TagKind::None;
  if (tag.size() < 5 || tag[0] != '!' || tag[1] != '!') return TagKind::Other;
  std::string_view name = tag.substr(2);
  if (name == "str") return TagKind::Str;
  if (name == "int") return TagKind::Int;
  if (name == "float") return TagKind::Float;
  if (name == "bool") return TagKind::Bool;
  if (name == "null") return TagKind::Null;
  if (name == "timestamp") return TagKind::Timestamp;
  if (name == "binary") return TagKind::Binary;
  return TagKind::Other;
}

std::string_view kindTag(DataKind kind) {
  switch (kind) {
  case DataKind::Null:
    return "!!null";
  case DataKind::Bool:
    return "!!bool";
  case DataKind::Int:
  case DataKind::Uint:
    return "!!int";
  case DataKind::Float:
    return "!!float";
  case DataKind::Timestamp:
    return "!!timestamp";
  default:
    return "!!str";
  }
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------------
// Base64 (standard alphabet, "=" padding required to complete the last group).

Result<DataValue> decodeBinary(std::string_view text) {
  std::optional<std::string> bytes = decodeBase64(text);
  if (!bytes) return fail("yaml: !!binary value contains invalid base64 data");
  return DataValue::string(*bytes);
}

// ---------------------------------------------------------------------------------
// Integers.

// The digits of `s` in `base` as one magnitude; false when `s` is empty, holds another
// character, or exceeds the unsigned 64-bit range.
bool readMagnitude(std::string_view s, unsigned base, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(hexDigitValue(c));  // -1 is above every base
    if (d >= base) return false;
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  out = v;
  return true;
}

struct IntegerText {
  bool negative = false;
  bool hasSign = false;
  unsigned base = 10;
  std::string_view digits;
};

// Splits an integer text into sign, base and digits: "0b"/"0B", "0o"/"0O", "0x"/"0X"
// with at least one digit after them, "0" followed by octal digits, or a decimal number
// whose first digit is 1 to 9. False when the text has none of these shapes.
bool splitInteger(std::string_view p, IntegerText& out) {
  out = IntegerText{};
  if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
    out.hasSign = true;
    out.negative = p[0] == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return false;
  if (p[0] == '0') {
    if (p.size() >= 2) {
      switch (p[1]) {
      case 'b':
      case 'B':
        out.base = 2;
        out.digits = p.substr(2);
        return !out.digits.empty();
      case 'o':
      case 'O':
        out.base = 8;
        out.digits = p.substr(2);
        return !out.digits.empty();
      case 'x':
      case 'X':
        out.base = 16;
        out.digits = p.substr(2);
        return !out.digits.empty();
      default:
        break;
      }
    }
    out.base = 8;
    out.digits = p;  // the leading "0" reads as an octal digit
    return true;
  }
  if (p[0] < '1' || p[0] > '9') return false;
  out.base = 10;
  out.digits = p;
  return true;
}

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// A signed value from a magnitude, when it lies in the signed 64-bit range.
bool toSigned(bool negative, uint64_t magnitude, int64_t& out) {
  if (!negative) {
    if (magnitude > kInt64Max) return false;
    out = static_cast<int64_t>(magnitude);
    return true;
  }
  if (magnitude > kInt64Max + 1) return false;
  out = static_cast<int64_t>(0 - magnitude);  // wraps to the two's complement value
  return true;
}

// A number in a fixed base with an optional leading "+" or "-" (and no prefix).
bool readSignedInBase(std::string_view s, unsigned base, int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t m;
  return readMagnitude(s, base, m) && toSigned(negative, m, out);
}

// The rule for a sign after a lower-case "0b" or "0o" prefix (0b+101, 0o-17), read
// literally: the prefix, then a signed number in that base; else "-" and the prefix, then
// the rest as a negative number.
bool signAfterPrefix(std::string_view p, DataValue& out) {
  struct Prefix {
    std::string_view text;
    unsigned base;
  };
  for (const Prefix& pre : {Prefix{"0b", 2}, Prefix{"0o", 8}}) {
    std::string_view prefix = pre.text;
    unsigned base = pre.base;
    int64_t i;
    uint64_t u;
    if (p.starts_with(prefix)) {
      std::string_view rest = p.substr(2);
      if (readSignedInBase(rest, base, i)) {
        out = DataValue::integer(i);
        return true;
      }
      if (readMagnitude(rest, base, u)) {
        out = DataValue::unsignedInteger(u);
        return true;
      }
    } else if (p.size() >= 3 && p[0] == '-' && p.substr(1).starts_with(prefix)) {
      if (readMagnitude(p.substr(3), base, u) && toSigned(true, u, i)) {
        out = DataValue::integer(i);
        return true;
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------
// Floats.

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, the whole text.
bool matchesFloatPattern(std::string_view p) {
  size_t i = 0;
  const size_t n = p.size();
  if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
  size_t intStart = i;
  while (i < n && isDigit(p[i])) ++i;
  bool intDigits = i > intStart;
  if (i < n && p[i] == '.') {
    ++i;
    size_t fracStart = i;
    while (i < n && isDigit(p[i])) ++i;
    if (!intDigits && i == fracStart) return false;
  } else if (!intDigits) {
    return false;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    size_t expStart = i;
    while (i < n && isDigit(p[i])) ++i;
    if (i == expStart) return false;
  }
  return i == n;
}

// Whether a decimal text that from_chars found out of range is large (its nearest
// double is infinite) rather than tiny. Only the decimal magnitude matters, so the
// exponent is read with saturation.
bool isHugeDecimal(std::string_view p) {
  size_t i = 0;
  if (i < p.size() && (p[i] == '+' || p[i] == '-')) ++i;
  int64_t magnitude = 0;  // power of ten of the first non-zero digit
  bool seenNonZero = false;
  int64_t intDigits = 0;
  for (; i < p.size() && isDigit(p[i]); ++i) {
    if (p[i] != '0') seenNonZero = true;
    if (seenNonZero) ++intDigits;
  }
  if (seenNonZero) {
    magnitude = intDigits - 1;
  } else if (i < p.size() && p[i] == '.') {
    int64_t zeros = 0;
    for (++i; i < p.size() && p[i] == '0'; ++i) ++zeros;
    magnitude = -zeros - 1;
  }
  while (i < p.size() && p[i] != 'e' && p[i] != 'E') ++i;
  int64_t exponent = 0;
  if (i < p.size()) {
    ++i;
    bool negative = false;
    if (i < p.size() && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    constexpr int64_t kCap = int64_t{1} << 40;
    for (; i < p.size() && isDigit(p[i]); ++i) {
      if (exponent < kCap) exponent = exponent * 10 + (p[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

// The nearest double of a text that matches the float pattern (without "_"), or false
// when that nearest double is infinite. A value too small for the smallest denormal
// is in range: its nearest 64-bit value is zero (with the text's sign), which is finite.
bool readFloat(std::string_view p, double& out) {
  std::string_view digits = p;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);  // from_chars takes no "+"
  double v = 0;
  auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (isHugeDecimal(p)) return false;
    out = (!p.empty() && p[0] == '-') ? -0.0 : 0.0;
    return true;
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  out = v;
  return true;
}

// "." then digits, optionally an exponent; one "_" may stand between two digits.
bool matchesDotFraction(std::string_view t) {
  size_t i = 1;  // t[0] is "."
  const size_t n = t.size();
  auto digitRun = [&]() {
    size_t start = i;
    while (i < n) {
      if (isDigit(t[i])) {
        ++i;
      } else if (t[i] == '_' && i > start && isDigit(t[i - 1]) && i + 1 < n && isDigit(t[i + 1])) {
        ++i;
      } else {
        break;
      }
    }
    return i > start;
  };
  if (!digitRun()) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digitRun()) return false;
  }
  return i == n;
}

// ---------------------------------------------------------------------------------
// The plain rules.

// The exact special texts, picked by their first byte; nothing else is special (yes,
// on, inf and NaN are strings).
enum class Special : uint8_t { No, True, False, Null, NaN, PlusInf, MinusInf };

Special specialText(std::string_view t) {
  auto oneOf = [t](std::string_view a, std::string_view b, std::string_view c) {
    return t == a || t == b || t == c;
  };
  switch (t[0]) {
  case 't':
  case 'T':
    return oneOf("true", "True", "TRUE") ? Special::True : Special::No;
  case 'f':
  case 'F':
    return oneOf("false", "False", "FALSE") ? Special::False : Special::No;
  case 'n':
  case 'N':
    return oneOf("null", "Null", "NULL") ? Special::Null : Special::No;
  case '~':
    return t.size() == 1 ? Special::Null : Special::No;
  case '.':
    if (oneOf(".nan", ".NaN", ".NAN")) return Special::NaN;
    return oneOf(".inf", ".Inf", ".INF") ? Special::PlusInf : Special::No;
  case '+':
    return oneOf("+.inf", "+.Inf", "+.INF") ? Special::PlusInf : Special::No;
  case '-':
    return oneOf("-.inf", "-.Inf", "-.INF") ? Special::MinusInf : Special::No;
  default:
    return Special::No;
  }
}

// A text with every "_" removed. Short texts are copied to the stack; a text without
// "_" is used as it is.
class WithoutUnderscores {
 public:
  explicit WithoutUnderscores(std::string_view t) : view_(t) {
    if (t.find('_') == std::string_view::npos) return;
    char* dst = stack_.data();
    if (t.size() > stack_.size()) {
      heap_.resize(t.size());
      dst = heap_.data();
    }
    size_t n = 0;
    for (char c : t) {
      if (c != '_') dst[n++] = c;
    }
    view_ = std::string_view(dst, n);
  }
  WithoutUnderscores(const WithoutUnderscores&) = delete;
  WithoutUnderscores& operator=(const WithoutUnderscores&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::array<char, 128> stack_;
  std::string heap_;
  std::string_view view_;
};

DataValue numberOrString(std::string_view t, bool timestampsAllowed) {
  if (timestampsAllowed) {
    Timestamp ts;
    if (readTimestamp(t, ts)) return DataValue::timestamp(ts);
  }

  WithoutUnderscores plain(t);
  std::string_view p = plain.view();

  IntegerText it;
  uint64_t magnitude;
  if (splitInteger(p, it) && readMagnitude(it.digits, it.base, magnitude)) {
    int64_t i;
    if (toSigned(it.negative, magnitude, i)) return DataValue::integer(i);
    if (!it.hasSign) return DataValue::unsignedInteger(magnitude);
  }

  double d;
  if (matchesFloatPattern(p) && readFloat(p, d)) return DataValue::floating(d);

  DataValue v;
  if (signAfterPrefix(p, v)) return v;
  return DataValue::string(t);
}

// A decimal of at most 18 digits without a leading zero (a leading zero makes it octal),
// or "0": what most numbers in manifests are, and certainly an integer of int64's range
// (no timestamp, float or sexagesimal number is made of digits alone).
bool shortDecimal(std::string_view t, int64_t& out) {
  if (t.empty() || t.size() > 18 || (t[0] == '0' && t.size() > 1)) return false;
  int64_t n = 0;
  for (char c : t) {
    if (!isDigit(c)) return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// Every plain text but a short decimal. Out of line, so that the short decimals (most
// numbers) do not pay for the stack this one sets up for its copies of the text.
[[gnu::noinline]] DataValue typeOtherPlain(std::string_view t, bool timestampsAllowed) {
  if (t.empty()) return DataValue();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (specialText(t)) {
  case Special::True:
    return DataValue::boolean(true);
  case Special::False:
    return DataValue::boolean(false);
  case Special::Null:
    return DataValue();
  case Special::NaN:
    return DataValue::floating(std::numeric_limits<double>::quiet_NaN());
  case Special::PlusInf:
    return DataValue::floating(kInf);
  case Special::MinusInf:
    return DataValue::floating(-kInf);
  case Special::No:
    break;
  }
  char c = t[0];
  if (c == '.') {
    double d;
    if (matchesDotFraction(t) && readFloat(WithoutUnderscores(t).view(), d)) {
      return DataValue::floating(d);
    }
    return DataValue::string(t);
  }
  if (isDigit(c) || c == '+' || c == '-') return numberOrString(t, timestampsAllowed);
  return DataValue::string(t);
}

}  // namespace

DataValue typePlain(std::string_view t, bool timestampsAllowed) {
  if (int64_t n; shortDecimal(t, n)) return DataValue::integer(n);
  return typeOtherPlain(t, timestampsAllowed);
}

Result<DataValue> resolveScalar(std::string_view text, ScalarStyle style, std::string_view tag) {
  TagKind kind = classifyTag(tag);
  switch (kind) {
  case TagKind::None:
    if (style != ScalarStyle::Plain) return DataValue::string(text);
    return typePlain(text, true);
  case TagKind::Str:
  case TagKind::Other:
    return DataValue::string(text);
  case TagKind::Binary:
    return decodeBinary(text);
  default:
    break;
  }

  DataValue v = typePlain(text, kind == TagKind::Timestamp);
  bool matches = false;
  switch (kind) {
  case TagKind::Int:
    matches = v.kind() == DataKind::Int || v.kind() == DataKind::Uint;
    break;
  case TagKind::Float:
    if (v.kind() == DataKind::Int) return DataValue::floating(static_cast<double>(v.asInt()));
    matches = v.kind() == DataKind::Float;
    break;
  case TagKind::Bool:
    matches = v.kind() == DataKind::Bool;
    break;
  case TagKind::Null:
    matches = v.kind() == DataKind::Null;
    break;
  case TagKind::Timestamp:
    matches = v.kind() == DataKind::Timestamp;
    break;
  default:
    break;
  }
  if (matches) return v;
  std::string message = "yaml: cannot decode ";
  message += kindTag(v.kind());
  message += " `";
  message += text;
  message += "` as a ";
  message += tag;
  return fail(std::move(message));
}

}  // namespace crdforge
