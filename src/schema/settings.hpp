// The run-wide settings that shape every schema file. They are read from the environment
// once, before the first input, and passed down unchanged to every input's work.
#pragma once

#include <string>

namespace crdforge {

struct Settings {
  /// The file-name template; "{kind}_{version}" when FILENAME_FORMAT is unset or empty.
  std::string filenameFormat = "{kind}_{version}";
  /// DENY_ROOT_ADDITIONAL_PROPERTIES: the schema root is closed too.
  bool denyRoot = false;
  /// KUBERNETES_SEMANTICS: the schema-aware rewrite replaces the two plain ones.
  bool kubernetesSemantics = false;
  /// CREATE_DIRECTORIES: the folder part of each file name is kept, below the current
  /// directory, and its missing folders are made.
  bool createDirectories = false;
  /// STRICT_RUN: every input is handled even after one fails, and what would pass in
  /// silence (no schema, an empty name, one file name for two schemas) fails the input.
  bool strictRun = false;
};

}  // namespace crdforge
