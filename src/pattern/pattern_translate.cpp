// translateRe2Pattern: one left-to-right pass over the RE2 text that accepts exactly what
// RE2's parser accepts. Whatever both target engines read as RE2 does is copied byte for
// byte; only the constructs they read differently are respelled. Groups are tracked with
// an explicit stack, so a pattern of any nesting depth is handled without recursion.
#include "pattern/pattern_translate.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pattern/code_ranges.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

using namespace pattern;

// What the output holds last, for a repetition that may follow.
struct Operand {
  bool present = false;  // false after "(", "|" and at the start: nothing to repeat
  size_t start = 0;      // where its text begins in the output
  bool wrap = false;     // an assertion or a repetition: both engines want a group around it
  int counts = 1;        // the largest product of the counts of repetitions nested in it
};

struct Group {
  Flags flags;      // to restore at ")"
  size_t start;     // where "(" is in the output
  int outerCounts;  // the enclosing level's largest product so far
};

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  PatternTranslation run() {
    while (pos_ < in_.size()) {
      if (!step()) return {PatternOutcome::Refused, std::string(kNeverMatches)};
    }
    if (!groups_.empty()) {
      return {PatternOutcome::Refused, std::string(kNeverMatches)};  // a group left open
    }
    if (inexact_) return {PatternOutcome::KeptAsWritten, std::string(in_)};
    return {PatternOutcome::Respelled, withGroupsOpened()};
  }

 private:
  // One token of RE2's grammar; false when RE2 refuses it.
  bool step() {
    afterRepetition_ = repeated_;
    repeated_ = false;
    switch (in_[pos_]) {
    case '(':
      return openGroup();
    case ')':
      return closeGroup();
    case '|':
      out_ += '|';
      ++pos_;
      top_ = Operand{};
      return true;
    case '*':
    case '+':
    case '?':
      return repetition(1, 0, -1, false);
    case '{': {
      int min = 0;
      int max = 0;
      size_t len = countedRepetition(min, max);
      // A brace that starts no repetition is literal.
      if (len == 0) return atom("\\{", 1);
      return repetition(len, min, max, true);
    }
    case '}':
      return atom("\\}", 1);
    case ']':
      return atom("\\]", 1);
    case '[':
      return characterClass();
    case '.':
      return atom(flags_.dotAll ? "[\\s\\S]" : "[^\\n]", 1);
    case '^':
      // Positive lookarounds only where nothing need be around: V8 tries a u-flag pattern
      // between the two halves of a surrogate pair too, and sees no character on either
      // side there, so a negative one alone would match.
      return assertion(flags_.multiLine ? "(?:^|(?<=\\n))" : "^", 1);
    case '$':
      return assertion(flags_.multiLine ? "(?![^\\n])" : kEndOfText, 1);
    case '\\':
      return escape();
    default:
      return literal();
    }
  }

  // Writes `text` for the next `len` bytes of input as the operand of what may follow.
  bool atom(std::string_view text, size_t len, bool isAssertion = false) {
    top_ = Operand{true, out_.size(), isAssertion, 1};
    out_.append(text);
    pos_ += len;
    return true;
  }

  bool assertion(std::string_view text, size_t len) { return atom(text, len, true); }

  bool copyAtom(size_t len) { return atom(in_.substr(pos_, len), len); }

  // A construct without an exact respelling: parsing goes on, so that a later error still
  // counts, but the output no longer matters.
  bool inexact(size_t len) {
    inexact_ = true;
    return atom("", len);
  }

  // The output with "(?:" written where a repetition needed a group around its operand.
  // The openings are kept aside while the pass runs, so that wrapping a long operand
  // again and again does not move its text each time.
  std::string withGroupsOpened() {
    if (opens_.empty()) return std::move(out_);
    std::sort(opens_.begin(), opens_.end());
    std::string s;
    s.reserve(out_.size() + 3 * opens_.size());
    size_t from = 0;
    for (size_t at : opens_) {
      s.append(out_, from, at - from);
      s += "(?:";
      from = at;
    }
    s.append(out_, from, std::string::npos);
    return s;
  }

  // False past the nesting that the server's regexp package takes (kMaxNesting): deeper
  // patterns are refused there, and Python's re cannot compile them either.
  bool pushGroup(std::string_view text, size_t len) {
    if (groups_.size() >= kMaxNesting) return false;
    groups_.push_back(Group{flags_, out_.size(), levelCounts_});
    out_.append(text);
    pos_ += len;
    top_ = Operand{};
    levelCounts_ = 1;
    return true;
  }

  bool closeGroup() {
    if (groups_.empty()) return false;
    Group g = groups_.back();
    groups_.pop_back();
    flags_ = g.flags;
    out_ += ')';
    ++pos_;
    top_ = Operand{true, g.start, false, levelCounts_};
    levelCounts_ = std::max(g.outerCounts, levelCounts_);
    return true;
  }

  // "(", "(?:", "(?P<name>", "(?<name>", "(?flags)" and "(?flags:".
  bool openGroup() {
    std::string_view rest = in_.substr(pos_);
    if (!rest.starts_with("(?")) {
      return pushGroup("(", 1);
    }
    // "(?<name>" is Go's spelling since Go 1.22, which API servers built with it accept.
    size_t nameAt = rest.starts_with("(?P<") ? 4 : rest.starts_with("(?<") ? 3 : 0;
    if (rest.starts_with("(?P") && nameAt == 0) return false;
    if (nameAt > 0) {
      size_t close = rest.find('>', nameAt);
      if (close == std::string_view::npos || close == nameAt) return false;
      std::string_view name = rest.substr(nameAt, close - nameAt);
      for (size_t i = 0; i < name.size();) {
        char32_t cp;
        size_t n = decodeAt(name, i, cp);
        if (n == 0 || !isNameChar(cp)) return false;
        i += n;
      }
      // Names mean nothing to a match, and the two engines spell them differently.
      return pushGroup("(", close + 1);
    }
    Flags changed = flags_;
    bool negated = false;
    bool sawFlag = false;
    for (size_t i = 2; i < rest.size(); ++i) {
      switch (rest[i]) {
      case 'i':
        changed.fold = !negated;
        break;
      case 'm':
        changed.multiLine = !negated;
        break;
      case 's':
        changed.dotAll = !negated;
        break;
      case 'U':
        // Ungreedy changes which match is found, never whether there is one.
        break;
      case '-':
        // "(?-)", "(?i-:" and a second "-" are errors.
        if (negated) return false;
        negated = true;
        sawFlag = false;
        continue;
      case ':':
      case ')':
        if (negated && !sawFlag) return false;
        if (rest[i] == ':') {
          if (!pushGroup("(?:", i + 1)) return false;
        } else {
          // "(?i)" writes nothing: what came before stays the operand of a repetition.
          pos_ += i + 1;
        }
        flags_ = changed;
        return true;
      default:
        return false;
      }
      sawFlag = true;
    }
    return false;
  }

  // A decimal count as RE2 reads one: no leading zero, at most 100000000 before the last
  // digit; false otherwise, and then the brace is literal.
  bool count(size_t& i, int& value) const {
    if (i >= in_.size() || !isDigit(in_[i])) return false;
    if (in_[i] == '0' && i + 1 < in_.size() && isDigit(in_[i + 1])) return false;
    value = 0;
    for (; i < in_.size() && isDigit(in_[i]); ++i) {
      if (value >= 100000000) return false;
      value = value * 10 + (in_[i] - '0');
    }
    return true;
  }

  // The length of the repetition "{n}", "{n,}" or "{n,m}" at pos_, with its counts (max -1
  // for none); 0 when the brace starts none.
  size_t countedRepetition(int& min, int& max) const {
    size_t i = pos_ + 1;
    if (!count(i, min)) return 0;
    max = min;
    if (i < in_.size() && in_[i] == ',') {
      ++i;
      max = -1;
      if (i < in_.size() && in_[i] != '}' && !count(i, max)) return 0;
    }
    if (i >= in_.size() || in_[i] != '}') return 0;
    return i + 1 - pos_;
  }

  bool repetition(size_t len, int min, int max, bool counted) {
    // "a**" and "a{2}{3}" are errors, and so is a repetition of nothing.
    if (afterRepetition_ || !top_.present) return false;
    int counts = top_.counts;
    if (counted) {
      if ((max != -1 && max < min) || min > kMaxRepeat || max > kMaxRepeat) return false;
      counts *= std::max(max >= 0 ? max : min, 1);
      if (counts > kMaxRepeat) return false;
    }
    if (top_.wrap) {
      opens_.push_back(top_.start);
      out_ += ')';
    }
    out_.append(in_.substr(pos_, len));
    pos_ += len;
    if (pos_ < in_.size() && in_[pos_] == '?') {
      out_ += '?';
      ++pos_;
    }
    top_.wrap = true;
    top_.counts = counts;
    levelCounts_ = std::max(levelCounts_, counts);
    repeated_ = true;
    return true;
  }

  // A literal code point; under the i flag a letter becomes the class of its case variants.
  bool literal() {
    char32_t cp;
    size_t len = decodeAt(in_, pos_, cp);
    if (len == 0) return false;
    if (!flags_.fold) return copyAtom(len);
    return foldedLiteral(cp, len, true);
  }

  bool foldedLiteral(char32_t cp, size_t len, bool verbatim) {
    Ranges r{{cp, cp}};
    if (flags_.fold && !addCaseVariants(r)) return inexact(len);
    if (r.size() > 1 || !isUnicodeScalarValue(cp)) {
      size_t at = out_.size();
      appendClass(out_, r, false);
      pos_ += len;
      top_ = Operand{true, at, false, 1};
      return true;
    }
    if (verbatim) return copyAtom(len);
    std::string text;
    appendCodePoint(text, cp, false);
    return atom(text, len);
  }

  // A class escape (\d, \D, ...) or POSIX name as ranges, folded under i and then negated,
  // in the order RE2 applies them. False when folding has no exact spelling.
  bool namedClass(std::string_view name, bool negated, Ranges& into) const {
    Ranges r;
    namedRanges(name, r);
    if (flags_.fold && !addCaseVariants(r)) return false;
    if (negated) r = complement(r);
    into.insert(into.end(), r.begin(), r.end());
    return true;
  }

  // \pN, \p{Name}, \p{^Name} and the same with \P at pos_: the length, or 0 when RE2
  // refuses it. Both engines lack RE2's tables, so the pattern is kept as written.
  size_t unicodeGroup() const {
    size_t i = pos_ + 2;
    if (i >= in_.size()) return 0;
    std::string_view name;
    size_t end;
    if (in_[i] == '{') {
      size_t close = in_.find('}', i + 1);
      if (close == std::string_view::npos) return 0;
      name = in_.substr(i + 1, close - i - 1);
      end = close + 1;
    } else {
      char32_t cp;
      size_t n = decodeAt(in_, i, cp);
      if (n == 0) return 0;
      name = in_.substr(i, n);
      end = i + n;
    }
    if (name.starts_with('^')) name.remove_prefix(1);
    if (!isUnicodeGroupName(name)) return 0;
    return end - pos_;
  }

  // The character of an escape that stands for one code point, starting at the backslash.
  // `verbatim` says whether both engines read the escape's own text the same way.
  bool escapedChar(size_t at, bool inClass, char32_t& cp, size_t& len, bool& verbatim) const {
    if (at + 1 >= in_.size()) return false;  // a trailing backslash
    char e = in_[at + 1];
    len = 2;
    verbatim = true;
    switch (e) {
    case 'a':
      cp = 0x07;
      verbatim = false;
      return true;
    case 'f':
      cp = '\f';
      return true;
    case 't':
      cp = '\t';
      return true;
    case 'n':
      cp = '\n';
      return true;
    case 'r':
      cp = '\r';
      return true;
    case 'v':
      cp = '\v';
      return true;
    case 'x':
      return hexEscape(at, cp, len, verbatim);
    default:
      break;
    }
    if (e >= '0' && e <= '7') {
      // Octal: \0 and up to two more digits, or \1-\7 followed by a digit (RE2 has no
      // back references). Neither target engine reads octal in u mode alike.
      size_t i = at + 1;
      cp = 0;
      while (i < in_.size() && i < at + 4 && in_[i] >= '0' && in_[i] <= '7') {
        cp = cp * 8 + static_cast<char32_t>(in_[i++] - '0');
      }
      if (e != '0' && i == at + 2) return false;
      len = i - at;
      verbatim = false;
      return true;
    }
    unsigned char u = static_cast<unsigned char>(e);
    if (u >= 0x80 || isAsciiAlnum(u)) return false;  // RE2 knows no such escape
    cp = u;
    verbatim = isSyntaxChar(u) || (inClass && u == '-');
    return true;
  }

  // \xHH or \x{H...}: any number of digits in braces, up to U+10FFFF.
  bool hexEscape(size_t at, char32_t& cp, size_t& len, bool& verbatim) const {
    size_t i = at + 2;
    cp = 0;
    if (i < in_.size() && in_[i] == '{') {
      size_t digits = 0;
      for (++i; i < in_.size() && in_[i] != '}'; ++i, ++digits) {
        int v = hexDigitValue(in_[i]);
        if (v < 0) return false;
        cp = cp * 16 + static_cast<char32_t>(v);
        if (cp > kMaxCodePoint) return false;
      }
      if (i >= in_.size() || digits == 0) return false;
      len = i + 1 - at;
      verbatim = false;
      return true;
    }
    if (i + 2 > in_.size() || hexDigitValue(in_[i]) < 0 || hexDigitValue(in_[i + 1]) < 0)
      return false;
    cp = static_cast<char32_t>(hexDigitValue(in_[i]) * 16 + hexDigitValue(in_[i + 1]));
    len = 4;
    return true;
  }

  bool escape() {
    if (pos_ + 1 >= in_.size()) return false;
    char e = in_[pos_ + 1];
    switch (e) {
    case 'A':
      return assertion("^", 2);
    case 'z':
      return assertion(kEndOfText, 2);
    case 'b':
      return assertion("(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))",
                       2);
    case 'B':
      return assertion(
          "(?:(?<=[0-9A-Za-z_])(?=[0-9A-Za-z_])|(?:^|(?<=[^0-9A-Za-z_]))(?![0-9A-Za-z_]))", 2);
    case 'Q':
      return quoted();
    case 'C':
      return inexact(2);  // one byte, which neither engine can take apart from its character
    case 'p':
    case 'P': {
      size_t len = unicodeGroup();
      return len > 0 && inexact(len);
    }
    case 'd':
    case 's':
    case 'w':
    case 'D':
    case 'S':
    case 'W': {
      // Negated as a class of its own: [^...] reads better than the complement.
      Ranges r;
      bool negated = e == 'D' || e == 'S' || e == 'W';
      char lower = static_cast<char>(negated ? e + 32 : e);
      if (!namedClass(std::string_view(&lower, 1), false, r)) return inexact(2);
      std::string text;
      appendClass(text, r, negated);
      return atom(text, 2);
    }
    default:
      break;
    }
    char32_t cp;
    size_t len;
    bool verbatim;
    if (!escapedChar(pos_, false, cp, len, verbatim)) return false;
    return foldedLiteral(cp, len, verbatim);
  }

  // \Q...\E: everything up to \E (or the end) is literal.
  bool quoted() {
    size_t end = in_.find("\\E", pos_ + 2);
    size_t stop = end == std::string_view::npos ? in_.size() : end;
    pos_ += 2;
    while (pos_ < stop) {
      char32_t cp;
      size_t len = decodeAt(in_, pos_, cp);
      if (len == 0 || !foldedLiteral(cp, len, false)) return false;
    }
    if (end != std::string_view::npos) pos_ += 2;
    return true;
  }

  // One member of a class at pos_: single characters and ranges go to `literals`, class
  // escapes and POSIX names (already folded) to `named`; `respell` is set when the class
  // cannot be copied as written, `exact` cleared when it has no exact spelling.
  bool classMember(Ranges& literals, Ranges& named, bool& respell, bool& exact) {
    std::string_view rest = in_.substr(pos_);
    if (rest.starts_with("[:")) {
      size_t close = rest.find(":]", 2);
      if (close != std::string_view::npos) {
        // RE2 refuses a name it does not know, wherever the ":]" is.
        std::string_view name = rest.substr(2, close - 2);
        bool negated = name.starts_with('^');
        if (negated) name.remove_prefix(1);
        Ranges probe;
        if (!namedRanges(name, probe)) return false;
        exact = exact && namedClass(name, negated, named);
        respell = true;
        pos_ += close + 2;
        return true;
      }
    }
    if (rest.size() >= 2 && rest[0] == '\\') {
      char e = rest[1];
      if (e == 'd' || e == 's' || e == 'w' || e == 'D' || e == 'S' || e == 'W') {
        bool negated = e == 'D' || e == 'S' || e == 'W';
        char lower = static_cast<char>(negated ? e + 32 : e);
        exact = exact && namedClass(std::string_view(&lower, 1), negated, named);
        respell = true;
        pos_ += 2;
        return true;
      }
      if (e == 'p' || e == 'P') {
        size_t len = unicodeGroup();
        exact = false;
        pos_ += len;
        return len > 0;
      }
    }
    char32_t lo;
    if (!classChar(lo, respell)) return false;
    char32_t hi = lo;
    if (pos_ + 1 < in_.size() && in_[pos_] == '-' && in_[pos_ + 1] != ']') {
      ++pos_;
      if (!classChar(hi, respell) || hi < lo) return false;
    }
    literals.emplace_back(lo, hi);
    return true;
  }

  bool classChar(char32_t& cp, bool& respell) {
    if (pos_ >= in_.size()) return false;
    if (in_[pos_] == '\\') {
      size_t len;
      bool verbatim;
      if (!escapedChar(pos_, true, cp, len, verbatim)) return false;
      respell = respell || !verbatim;
      pos_ += len;
      return true;
    }
    size_t len = decodeAt(in_, pos_, cp);
    if (len == 0) return false;
    // A bare "[" in a class makes Python warn of nested sets.
    if (cp == '[') respell = true;
    pos_ += len;
    return true;
  }

  bool characterClass() {
    size_t start = pos_++;
    bool negated = pos_ < in_.size() && in_[pos_] == '^';
    if (negated) ++pos_;
    Ranges literals;
    Ranges named;
    // A "]" first is a member in RE2 and Python but closes an empty class in ECMAScript.
    bool respell = flags_.fold || (pos_ < in_.size() && in_[pos_] == ']');
    bool exact = true;
    for (bool first = true; pos_ < in_.size() && (first || in_[pos_] != ']'); first = false) {
      // A literal "-" amid the members is read alike only when escaped.
      if (!first && in_[pos_] == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] != ']') {
        respell = true;
      }
      if (!classMember(literals, named, respell, exact)) return false;
    }
    if (pos_ >= in_.size()) return false;  // no closing "]"
    ++pos_;
    size_t len = pos_ - start;
    pos_ = start;
    if (!exact) return inexact(len);
    if (flags_.fold && !addCaseVariants(literals)) return inexact(len);
    std::string_view text = in_.substr(start, len);
    // Python warns of set operations at doubled "&", "~", "|" and "-".
    for (std::string_view doubled : {"&&", "~~", "||", "--"}) {
      if (text.find(doubled) != std::string_view::npos) respell = true;
    }
    if (!respell) return copyAtom(len);
    literals.insert(literals.end(), named.begin(), named.end());
    std::string spelled;
    appendClass(spelled, literals, negated);
    return atom(spelled, len);
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::vector<size_t> opens_;  // where "(?:" goes into out_, for the repeated assertions
  Flags flags_;
  std::vector<Group> groups_;
  Operand top_;
  int levelCounts_ = 1;           // the largest product of counts in the open group so far
  bool repeated_ = false;         // the token just read was a repetition
  bool afterRepetition_ = false;  // the token before this one was
  bool inexact_ = false;
};

}  // namespace

PatternTranslation translateRe2Pattern(std::string_view re2) { return Translator(re2).run(); }

const PatternTranslation& PatternMemo::translate(std::string_view re2) {
  // Keys and results both count, with what an entry costs besides, so the memory is
  // bounded however much longer than its pattern a respelling grows (under (?i), seventy
  // times). A result larger than the whole budget is not kept.
  constexpr size_t kMemoBytes = size_t{1} << 20;
  constexpr size_t kEntryCost = 96;
  if (auto it = memo_.find(re2); it != memo_.end()) return it->second;
  PatternTranslation t = translateRe2Pattern(re2);
  size_t bytes = re2.size() + t.text.size() + kEntryCost;
  if (bytes > kMemoBytes) {
    unkept_ = std::move(t);
    return unkept_;
  }
  if (bytes_ + bytes > kMemoBytes) {
    memo_.clear();
    bytes_ = 0;
  }
  bytes_ += bytes;
  return memo_.emplace(std::string(re2), std::move(t)).first->second;
}

}  // namespace crdforge
