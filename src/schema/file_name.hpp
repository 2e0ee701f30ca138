// File names made from the template without expanding every version's name in full.
//
// All versions of a definition share its kind and groups, and the template repeats them
// in every name. A name is therefore kept as a list of shared pieces: each value is
// lower-cased once for all the names it goes into, and what the checks need of a name
// (its length, its longest component, a character no file name may hold, a component
// that would leave the current folder) is added up from the pieces. Only names short
// enough to be cheap are kept as text; a long one is made again whenever its text is
// needed, and one too long to be written never needs it but for its error.
//
// Lower-casing works on code points, and bytes that are no valid UTF-8 become U+FFFD
// one by one, so a piece's neighbours can change how its first and last bytes read. A
// long piece is kept as its raw first bytes that a sequence before it may take, its
// lower-cased middle, which reads the same whatever stands around it, and its raw last
// bytes; the raw bytes are lower-cased with their neighbours. The text made this way is
// formatFilename's, byte for byte.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace crdforge {

/// The placeholders of a file-name template, in the order of the values they stand for:
/// the kind, the group, the full group, the version.
inline constexpr std::string_view kPlaceholders[] = {"{kind}", "{group}", "{fullgroup}",
                                                     "{version}"};

/// The simple Unicode lower case of `s`, each byte outside valid UTF-8 as U+FFFD.
std::string lowerFileName(std::string_view s);

/// Two independent 64-bit hashes of `text` under this process's secret key: a name as a
/// key of the tables that outlive an input, at a few bytes whatever its length.
std::array<uint64_t, 2> nameDigest(std::string_view text);

/// nameDigest as a hasher for the standard containers: its first half is a keyed hash.
struct NameDigestHash {
  size_t operator()(const std::array<uint64_t, 2>& digest) const { return digest[0]; }
};

/// What the checks of an output name need to know of it.
struct NameFacts {
  size_t size = 0;
  /// A character that checkFileName refuses.
  bool refusedCharacter = false;
  /// Absolute, or an empty, "." or ".." component before the last "/" (checkRelativeName).
  bool leavesFolder = false;
  /// The longest component, the base name included, in bytes.
  size_t longestComponent = 0;
  /// The bytes up to and with the last "/" (0 when there is none).
  size_t folderPartSize = 0;

  /// Whether every component is within the file system's limit, so that the name can
  /// be written at all.
  bool fitsFileSystem() const { return longestComponent <= NAME_MAX; }
};

struct NamePiece;

/// One output name: its text when short, its pieces otherwise.
class FileName {
 public:
  FileName() = default;
  explicit FileName(std::string text);

  /// The whole text.
  std::string str() const;
  /// The text up to and with its last "/", without making the rest.
  std::string folderPart() const;
  const NameFacts& facts() const { return facts_; }
  /// Whether the text is kept (short names), so that str() costs only a copy.
  bool isKept() const { return pieces_.empty(); }
  /// nameDigest of the text.
  std::array<uint64_t, 2> digest() const;

 private:
  friend class NameTemplate;
  std::string text_;
  std::vector<std::shared_ptr<const NamePiece>> pieces_;
  NameFacts facts_;
};

/// FILENAME_FORMAT read once, for the names of many definitions.
class NameTemplate {
 public:
  /// `wholeName`: the names keep their folder part (CREATE_DIRECTORIES); otherwise each is
  /// only the base name, and what comes before its last "/" is never made.
  NameTemplate(std::string_view format, bool wholeName);

  /// The values of one definition, made once for the names of all its versions.
  class Values {
   private:
    friend class NameTemplate;
    std::shared_ptr<const NamePiece> slots_[3];  // kind, group, fullgroup
  };
  Values values(std::string_view kind, std::string_view group, std::string_view fullgroup) const;

  /// The output name of `version` of the definition of `values`: the lower-cased template
  /// with ".json" appended, as formatFilename makes it, cut to its base name unless
  /// `wholeName`.
  FileName name(const Values& values, std::string_view version) const;

 private:
  struct Segment {
    int slot;  // 0 kind, 1 group, 2 fullgroup, 3 version, -1 the literal text
    std::shared_ptr<const NamePiece> literal;
  };
  std::vector<Segment> segments_;
  bool wholeName_;
};

}  // namespace crdforge
