/*
 * Turns values and field paths into the texts of refusals, in three layers. shownValue picks a
 * text by the value's kind, and strings are cut by bytes before they are escaped; the body
 * functions put that text and a detail after a fixed phrase; FieldErrors joins path and body and
 * keeps the results up to its limit. The text functions hold no state, while FieldErrors carries
 * two flags: more_ for errors dropped at the limit, ended_ once add must take nothing further.
 */
#include "kubernetes/crd_field_errors.hpp"

#include <charconv>
#include <cmath>

#include "data/json_text.hpp"
#include "text/quote.hpp"

namespace crdforge {

namespace {

// `text` cut to at most kShownBytes, at the start of a UTF-8 sequence.
std::string_view cut(std::string_view text, bool& wasCut) {
  wasCut = text.size() > kShownBytes;
  if (!wasCut) return text;
  // text[end] is readable because the text is longer than kShownBytes. A three-byte character at
  // bytes 255 to 257 has a continuation byte at 256, so end steps back to 255 and the character is
  // dropped whole.
  size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string shownString(std::string_view text) {
  bool wasCut = false;
  // Cutting before quoting means no escape is split, though the escaped text may exceed
  // kShownBytes.
  std::string shown = quoteText(cut(text, wasCut));
  if (wasCut) shown += "...";
  return shown;
}

std::string goFloat(double value) {
  // NaN and infinities go first: their text has no exponent for the split below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest digits that read back, as d.ddde±x.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string sign;
  if (text.starts_with('-')) {
    sign = "-";
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  bool negative = exp.starts_with('-');
  // from_chars accepts no leading plus, so the sign is taken off by hand.
  if (exp.starts_with('-') || exp.starts_with('+')) exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  if (negative) exponent = -exponent;
  if (value == 0) return sign + "0";
  // 1000000 has exponent 6 and gives "1e+06"; the exponent is padded to two digits.
  if (exponent < -4 || exponent >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
    if (magnitude.size() < 2) magnitude = "0" + magnitude;
    return out + (exponent < 0 ? "e-" : "e+") + magnitude;
  }
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  // Digits before the point: 1200 has digits "12" and exponent 3, so two zeros are appended; 1.5
  // has exponent 0 and is split after its first digit.
  auto point = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= point) return sign + digits + std::string(point - digits.size(), '0');
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

std::string jsonText(const DataValue& value) {
  std::string json;
  if (!encodeCompact(value, json)) return "?";
  if (value.kind() == DataKind::Timestamp && json.size() >= 2)
    return json.substr(1, json.size() - 2);
  return json;
}

std::string shownBare(std::string_view text) {
  bool wasCut = false;
  std::string quoted = quoteText(cut(text, wasCut));
  // quoteText's escapes of quotes and backslashes are undone; those of control and
  // invisible characters stay.
  std::string shown;
  // Starts and stops one short to leave out the enclosing quotes. An escaped pair is consumed
  // together, so its second backslash cannot open another pair.
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && (quoted[i + 1] == '\\' || quoted[i + 1] == '"')) ++i;
    shown += quoted[i];
  }
  if (wasCut) shown += "...";
  return shown;
}

std::string shownValue(const DataValue& value) {
  switch (value.kind()) {
  case DataKind::Null:
    return "null";
  case DataKind::Bool:
    return value.asBool() ? "true" : "false";
  case DataKind::Int:
    return std::to_string(value.asInt());
  case DataKind::Uint:
    // Past the range of an int64 the server's decoder reads a float64.
    return goFloat(static_cast<double>(value.asUint()));
  case DataKind::Float:
    return goFloat(value.asFloat());
  case DataKind::String:
    return shownString(value.asString());
  // jsonText strips the JSON quotes and shownString adds its own, leaving one pair.
  case DataKind::Timestamp:
    return shownString(jsonText(value));
  default:
    return shownBare(jsonText(value));
  }
}

std::string_view jsonKindName(const DataValue& value) {
  switch (value.kind()) {
  case DataKind::Null:
    return "null";
  case DataKind::Bool:
    return "bool";
  case DataKind::Int:
  case DataKind::Uint:
  case DataKind::Float:
    return "number";
  case DataKind::List:
    return "array";
  case DataKind::Map:
    return "object";
  default:
    return "string";
  }
}

std::string requiredBody(std::string_view detail) {
  std::string body = "Required value";
  if (!detail.empty()) body.append(": ").append(detail);
  return body;
}

std::string forbiddenBody(std::string_view detail) {
  std::string body = "Forbidden";
  if (!detail.empty()) body.append(": ").append(detail);
  return body;
}

std::string invalidBody(std::string_view shown, std::string_view detail) {
  std::string body = "Invalid value";
  if (!shown.empty()) body.append(": ").append(shown);
  if (!detail.empty()) body.append(": ").append(detail);
  return body;
}

std::string unsupportedBody(std::string_view shown, const std::vector<std::string>& supported) {
  std::string body = "Unsupported value: ";
  body.append(shown);
  if (supported.empty()) return body;
  body += ": supported values: ";
  for (size_t i = 0; i < supported.size(); ++i) {
    if (i > 0) body += ", ";
    body += shownString(supported[i]);
  }
  return body;
}

std::string keySegment(std::string_view key) { return "[" + shownBare(key) + "]"; }

void FieldErrors::add(const std::string& path, const std::string& body) {
  if (!accepting()) {
    // Once ended, further errors are dropped without setting more_.
    more_ = more_ || !ended_;
    return;
  }
  texts_.push_back(path + ": " + body);
}

void FieldErrors::append(FieldErrors&& other) {
  for (std::string& text : other.texts_) {
    if (texts_.size() < limit_) {
      texts_.push_back(std::move(text));
    } else {
      more_ = true;
    }
  }
  // Errors that other dropped itself count too, even if all its texts fit here.
  more_ = more_ || other.more_;
}

void FieldErrors::endWith(std::string text) {
  if (ended_) return;
  if (texts_.size() < limit_) {
    texts_.push_back(std::move(text));
  } else {
    more_ = true;
  }
  // Set even when the text found no room; a second call changes nothing.
  ended_ = true;
}

}  // namespace crdforge
