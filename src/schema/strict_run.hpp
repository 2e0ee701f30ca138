// STRICT_RUN: what passes in silence by default fails the input, and the run goes on.
//
// By default an input that yields nothing, a definition without a schema, an empty name
// in a file name or a file replaced by another definition's schema are not errors. For
// a CI job each of them is a wrong catalog that looks like a good one, so under
// STRICT_RUN they are, and an input with any of them writes no file, as one with a
// malformed document writes none. The one exception is a file that an earlier input
// wrote with another text: that file alone is left out. The errors of one input are
// collected here, not printed: main prints them, each after the input's name, and goes
// on to the next input.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "schema/definitions.hpp"
#include "schema/settings.hpp"

namespace crdforge {

/// What one run under STRICT_RUN keeps from input to input.
struct StrictRun {
  /// A file written in this run: a digest of its encoded text, and what it holds.
  struct Written {
    std::array<uint64_t, 2> digest;
    std::string holds;  // "NAME version V", the definition and version
    std::string input;
  };
  /// By the digest of the name written (outputName), which a name of any length costs.
  std::unordered_map<std::array<uint64_t, 2>, Written, NameDigestHash> written;
  /// The errors of the input being handled, in the order found, besides the one that
  /// ended it (which process returns).
  std::vector<Error> problems;
};

/// The checks of one input: made by process for each input of a STRICT_RUN run.
class StrictInput {
 public:
  StrictInput(StrictRun& run, std::string_view input, const Settings& settings)
      : run_(run), input_(input), settings_(settings) {}

  /// After the definitions of one document have been planned into `targets`, before
  /// they are rendered: every definition of kind CustomResourceDefinition that yields
  /// no file, every placeholder of the template that is empty for a target. `patterns`
  /// is the memo the input's schemas are rendered with: the server's checks judge each
  /// pattern with the translation that rendering then finds there.
  void checkPlanned(const std::vector<MapPtr>& defs, const std::vector<SchemaTarget>& targets,
                    PatternMemo& patterns);

  /// Once the stream is at its end, with every file rendered (in the order of the
  /// targets checked): encoder errors, a file name that gets two different texts in
  /// this run, an input with nothing to write. True when the input may write its files:
  /// `rendered` then holds only those it writes, and they are counted as written by it.
  /// A file whose name an earlier input wrote with another text is the one fault that
  /// does not stop the rest: it is reported and left out, and the earlier text stands.
  bool checkRendered(std::vector<RenderedSchema>& rendered);

 private:
  void problem(std::string text);

  StrictRun& run_;
  std::string input_;
  const Settings& settings_;
  size_t definitions_ = 0;  // of this input so far, for unnamed ones
  // Per target checked: "NAME version V", or "" when its file name is refused.
  std::vector<std::string> holds_;
};

}  // namespace crdforge
