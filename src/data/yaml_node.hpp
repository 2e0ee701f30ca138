// PLACEHOLDER until the YAML reader lands: the node tree of one document.
#pragma once

namespace crdforge {

struct YamlDocument {};

}  // namespace crdforge
