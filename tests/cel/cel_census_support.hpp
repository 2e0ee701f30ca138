// The validation rules of the shared corpus, each with what compileCelRule makes of it.
#pragma once

#include <string>
#include <vector>

#include "cel/cel_compiler.hpp"
#include "data/data_value.hpp"

namespace crdforge::testing {

struct CorpusRule {
  std::string file;    // the corpus file
  std::string schema;  // the schema file it would be written to
  std::string rule;    // the rule text ("" when the entry has none)
  DataValue keep;      // holds the tree `node` lives in
  const OrderedMap* node = nullptr;
  DataValue entry;
  CelCompiled result;
};

/// Every rule of every version of every definition in the files of `corpusDir`.
std::vector<CorpusRule> corpusRules(const std::string& corpusDir);

}  // namespace crdforge::testing
