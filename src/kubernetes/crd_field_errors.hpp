// The API server's field errors as its validation prints them: "PATH: Required value",
// "PATH: Forbidden: DETAIL", "PATH: Invalid value: VALUE: DETAIL" and "PATH: Unsupported
// value: VALUE: supported values: "A", "B"". A value is shown as the server's %q and %v
// show it: strings quoted (escaped here so that no raw text of an input reaches a log,
// and cut past kShownBytes), integers in decimal, floats in Go's shortest %v form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/data_value.hpp"

namespace crdforge {

/// How much of a string value an error shows.
inline constexpr size_t kShownBytes = 256;

/// A string value as the server's %q shows it (escaped, cut past kShownBytes with "...").
std::string shownString(std::string_view text);

/// The JSON text of `value`; a timestamp's without its quotes, as a client sends it.
std::string jsonText(const DataValue& value);

/// `text` escaped as a string value is (and cut past kShownBytes), without quotes.
std::string shownBare(std::string_view text);

/// A scalar value as the server shows it (%q for strings, %v for numbers and booleans,
/// null); a list or mapping as its JSON text, cut like a string.
std::string shownValue(const DataValue& value);

/// `value` as Go's %v prints a float64: the shortest digits that read back, in exponent
/// form when the decimal exponent is below -4 or at least 6 (1e+06, 1.5e-05, 123456).
std::string goFloat(double value);

/// The name a JSON decoder gives the kind of `value`: "string", "number", "bool",
/// "array", "object" or "null".
std::string_view jsonKindName(const DataValue& value);

/// The error bodies, after "PATH: ".
std::string requiredBody(std::string_view detail);
std::string forbiddenBody(std::string_view detail);
/// `shown` empty: the server's form without a value ("Invalid value: DETAIL"), used where
/// it would print its internal dump of a whole list.
std::string invalidBody(std::string_view shown, std::string_view detail);
std::string unsupportedBody(std::string_view shown, const std::vector<std::string>& supported);

/// A path segment for a mapping key, "[KEY]", the key as shownBare shows it.
std::string keySegment(std::string_view key);

/// The refusals of one definition, up to a limit.
class FieldErrors {
 public:
  explicit FieldErrors(size_t limit) : limit_(limit) {}

  /// Whether another error is still kept: callers build the path only then.
  bool accepting() const { return texts_.size() < limit_ && !ended_; }
  /// Adds "PATH: BODY", or notes that there were more than the limit.
  void add(const std::string& path, const std::string& body);
  /// Adds the decoder's error and ends the checks: nothing after it is kept.
  void endWith(std::string text);
  bool ended() const { return ended_; }
  size_t size() const { return texts_.size(); }
  size_t room() const { return texts_.size() < limit_ ? limit_ - texts_.size() : 0; }
  /// Adds the texts of `other` (whose limit was at most this one's room) after these.
  void append(FieldErrors&& other);
  bool more() const { return more_; }
  std::vector<std::string>& texts() { return texts_; }

 private:
  size_t limit_;
  std::vector<std::string> texts_;
  bool more_ = false;
  bool ended_ = false;
};

}  // namespace crdforge
