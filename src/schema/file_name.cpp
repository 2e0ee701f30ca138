#include "schema/file_name.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "output/file_output.hpp"
#include "text/ascii.hpp"
#include "text/keyed_hash.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

// Pieces shorter than this are lower-cased with their neighbours, whatever they hold.
constexpr size_t kLongPiece = 16;
// Names up to this size keep their text.
constexpr size_t kKeptName = 256;

constexpr char32_t kReplacement = 0xFFFD;

bool allDots(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '.'; });
}

// What NameFacts needs of one lower-cased piece of a name.
struct ChunkFacts {
  size_t size = 0;
  bool refused = false;
  bool slash = false;
  size_t first = 0;  // bytes before the first "/" (all of them without one)
  size_t last = 0;   // bytes after the last "/"
  bool firstDots = true;
  bool lastDots = true;
  size_t innerLongest = 0;  // of the components between two slashes
  bool innerBad = false;    // one of those is empty, "." or ".."
};

ChunkFacts factsOf(std::string_view s) {
  ChunkFacts f;
  f.size = s.size();
  f.refused = !checkFileName(s).has_value();
  size_t first = s.find('/');
  if (first == std::string_view::npos) {
    f.first = f.last = s.size();
    f.firstDots = f.lastDots = allDots(s);
    return f;
  }
  size_t last = s.rfind('/');
  f.slash = true;
  f.first = first;
  f.firstDots = allDots(s.substr(0, first));
  f.last = s.size() - last - 1;
  f.lastDots = allDots(s.substr(last + 1));
  for (size_t start = first + 1; start <= last;) {
    size_t end = s.find('/', start);
    std::string_view component = s.substr(start, end - start);
    f.innerLongest = std::max(f.innerLongest, component.size());
    f.innerBad = f.innerBad || component.empty() || component == "." || component == "..";
    start = end + 1;
  }
  return f;
}

// Adds up the facts of a name from those of its pieces, in order.
class FactsBuilder {
 public:
  void add(const ChunkFacts& c) {
    facts_.refusedCharacter = facts_.refusedCharacter || c.refused;
    size_ += c.size;
    if (!c.slash) {
      component_ += c.size;
      dots_ = dots_ && c.firstDots;
      return;
    }
    closeFolder(component_ + c.first, dots_ && c.firstDots);
    facts_.longestComponent = std::max(facts_.longestComponent, c.innerLongest);
    facts_.leavesFolder = facts_.leavesFolder || c.innerBad;
    facts_.folderPartSize = size_ - c.last;
    component_ = c.last;
    dots_ = c.lastDots;
  }
  NameFacts finish() {
    facts_.longestComponent = std::max(facts_.longestComponent, component_);
    facts_.size = size_;
    return facts_;
  }

 private:
  // A component before a "/": empty (the first one too, for an absolute name), "." and
  // ".." leave the current folder.
  void closeFolder(size_t size, bool dots) {
    facts_.leavesFolder = facts_.leavesFolder || size == 0 || (dots && size <= 2);
    facts_.longestComponent = std::max(facts_.longestComponent, size);
  }

  NameFacts facts_;
  size_t size_ = 0;
  size_t component_ = 0;
  bool dots_ = true;
};

}  // namespace

std::string lowerFileName(std::string_view s) {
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

// A value of a name. Lower-casing decodes code points, and a sequence may run from the
// end of one value into the next, so a long value is split where no neighbour can change
// how it reads: its first bytes up to the first one that is no continuation byte (at most
// three: no sequence before it can take more), and its last bytes from the last sequence
// start that lies three bytes or more before its end (no sequence before that start reads
// past the value). The middle between reads the same in any name, and is lower-cased once.
struct NamePiece {
  std::string raw;
  bool isLong = false;
  size_t headEnd = 0;    // raw[0, headEnd) goes with what comes before
  size_t tailStart = 0;  // raw[tailStart, end) with what comes after
  std::string middle;    // the lower case of raw[headEnd, tailStart)
  ChunkFacts middleFacts;
  size_t lastSlash = std::string::npos;
  // The piece after the last "/", made when first asked for.
  mutable std::shared_ptr<const NamePiece> afterSlash;
};

namespace {

std::shared_ptr<const NamePiece> makePiece(std::string_view raw) {
  auto piece = std::make_shared<NamePiece>();
  piece->raw = std::string(raw);
  piece->lastSlash = raw.rfind('/');
  if (raw.size() < kLongPiece) return piece;
  piece->isLong = true;
  size_t head = 0;
  while (head < 3 && (static_cast<unsigned char>(raw[head]) & 0xc0) == 0x80) ++head;
  size_t tail = head;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  for (size_t i = head; i + 3 <= raw.size();) {
    tail = i;
    Utf8Decoded d = decodeUtf8(bytes + i, bytes + raw.size());
    i += d.status == Utf8Status::Ok ? d.length : 1;
  }
  piece->headEnd = head;
  piece->tailStart = tail;
  piece->middle = lowerFileName(raw.substr(head, tail - head));
  piece->middleFacts = factsOf(piece->middle);
  return piece;
}

const std::shared_ptr<const NamePiece>& suffixAfterSlash(const NamePiece& piece) {
  if (!piece.afterSlash)
    piece.afterSlash = makePiece(std::string_view(piece.raw).substr(piece.lastSlash + 1));
  return piece.afterSlash;
}

// Hands the lower-cased text of `pieces` to `chunk(text, facts)` piece by piece (facts:
// those of a long piece's middle, or nullptr), until it returns false.
template <class Chunk>
void compose(const std::vector<std::shared_ptr<const NamePiece>>& pieces, Chunk&& chunk) {
  std::string pending;
  for (const auto& piece : pieces) {
    if (!piece->isLong) {
      pending += piece->raw;
      continue;
    }
    pending.append(piece->raw, 0, piece->headEnd);
    if (!pending.empty() && !chunk(lowerFileName(pending), nullptr)) return;
    if (!chunk(std::string_view(piece->middle), &piece->middleFacts)) return;
    pending.assign(piece->raw, piece->tailStart);
  }
  if (!pending.empty()) chunk(lowerFileName(pending), nullptr);
}

}  // namespace

FileName::FileName(std::string text) : text_(std::move(text)) {
  FactsBuilder facts;
  facts.add(factsOf(text_));
  facts_ = facts.finish();
}

std::string FileName::str() const {
  if (pieces_.empty()) return text_;
  std::string out;
  out.reserve(facts_.size);
  compose(pieces_, [&](std::string_view chunk, const ChunkFacts*) {
    out.append(chunk);
    return true;
  });
  return out;
}

std::string FileName::folderPart() const {
  size_t want = facts_.folderPartSize;
  if (pieces_.empty()) return text_.substr(0, want);
  std::string out;
  compose(pieces_, [&](std::string_view chunk, const ChunkFacts*) {
    out.append(chunk.substr(0, want - out.size()));
    return out.size() < want;
  });
  return out;
}

std::array<uint64_t, 2> nameDigest(std::string_view text) {
  // A second key drawn from the process's secret one.
  static const uint64_t k0 = keyedHash("file name digest, first key");
  static const uint64_t k1 = keyedHash("file name digest, second key");
  return {keyedHash(text), sipHash24(k0, k1, text)};
}

std::array<uint64_t, 2> FileName::digest() const {
  return pieces_.empty() ? nameDigest(text_) : nameDigest(str());
}

NameTemplate::NameTemplate(std::string_view format, bool wholeName) : wholeName_(wholeName) {
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) segments_.push_back({-1, makePiece(literal)});
    literal.clear();
  };
  for (size_t i = 0; i < format.size();) {
    int slot = -1;
    for (int s = 0; s < 4 && slot < 0; ++s) {
      if (format.substr(i).starts_with(kPlaceholders[s])) slot = s;
    }
    if (slot < 0) {
      literal += format[i++];
      continue;
    }
    flush();
    segments_.push_back({slot, nullptr});
    i += kPlaceholders[slot].size();
  }
  literal += ".json";
  flush();
}

NameTemplate::Values NameTemplate::values(std::string_view kind, std::string_view group,
                                          std::string_view fullgroup) const {
  Values v;
  v.slots_[0] = makePiece(kind);
  v.slots_[1] = makePiece(group);
  v.slots_[2] = makePiece(fullgroup);
  return v;
}

FileName NameTemplate::name(const Values& values, std::string_view version) const {
  FileName name;
  std::vector<std::shared_ptr<const NamePiece>>& pieces = name.pieces_;
  std::shared_ptr<const NamePiece> versionPiece;
  for (const Segment& segment : segments_) {
    if (segment.slot < 0) {
      pieces.push_back(segment.literal);
    } else if (segment.slot == 3) {
      if (!versionPiece) versionPiece = makePiece(version);
      pieces.push_back(versionPiece);
    } else {
      pieces.push_back(values.slots_[segment.slot]);
    }
  }
  if (!wholeName_) {
    // Only what follows the last "/" is the name: the pieces before it are dropped.
    for (size_t i = pieces.size(); i-- > 0;) {
      const NamePiece& piece = *pieces[i];
      if (piece.lastSlash == std::string::npos) continue;
      pieces[i] = suffixAfterSlash(piece);
      pieces.erase(pieces.begin(), pieces.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  FactsBuilder facts;
  compose(pieces, [&](std::string_view chunk, const ChunkFacts* known) {
    facts.add(known ? *known : factsOf(chunk));
    return true;
  });
  name.facts_ = facts.finish();
  if (name.facts_.size <= kKeptName) {
    name.text_ = name.str();
    pieces.clear();
  }
  return name;
}

}  // namespace crdforge
