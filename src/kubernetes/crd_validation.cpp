// The checks of a new definition in the server's order: metadata.name, then the fields
// under "spec" (group, scope, schemas required, the versions and their schemas, the
// version names taken together, the names), the top-level schema, and
// preserveUnknownFields. The
// definition is first read as the server decodes and defaults it.
#include "kubernetes/crd_validation.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kubernetes/crd_field_errors.hpp"
#include "kubernetes/crd_schema_checks.hpp"
#include "text/ascii.hpp"

namespace crdforge {

namespace {

// The one apiVersion that selects the older rules. Any other value, or none, is treated as v1.
constexpr std::string_view kV1beta1 = "apiextensions.k8s.io/v1beta1";

// The texts of apimachinery's name checks.
constexpr std::string_view kDns1123Subdomain =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'example.com', regex used "
    "for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
constexpr std::string_view kDns1035Label =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
    "alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or "
    "'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')";

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// [a-z0-9]([-a-z0-9]*[a-z0-9])?
bool isDns1123Label(std::string_view s) {
  // The emptiness test must come first, since front() and back() are undefined on an empty view.
  if (s.empty() || !lowerAlnum(s.front()) || !lowerAlnum(s.back())) return false;
  for (char c : s) {
    if (!lowerAlnum(c) && c != '-') return false;
  }
  return true;
}

// Can return two messages, one for the length and one for the shape; the shape message appears
// once however many labels are wrong.
std::vector<std::string> dns1123Subdomain(std::string_view s) {
  std::vector<std::string> errs;
  if (s.size() > 253) errs.emplace_back("must be no more than 253 characters");
  bool ok = true;
  // The bound is <= so that an empty last label is seen: for "a." the second round starts at 2,
  // the size, takes an empty label and fails. "a..b" fails on the empty label in the middle, and
  // an empty name fails in the first round.
  for (size_t start = 0; ok && start <= s.size();) {
    size_t dot = s.find('.', start);
    ok = isDns1123Label(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!ok) errs.emplace_back(kDns1123Subdomain);
  return errs;
}

// Stricter than the subdomain's labels in that the first character must be a letter: "1abc" is
// refused here but passes isDns1123Label.
std::vector<std::string> dns1035Label(std::string_view s) {
  std::vector<std::string> errs;
  if (s.size() > 63) errs.emplace_back("must be no more than 63 characters");
  bool ok = !s.empty() && s.front() >= 'a' && s.front() <= 'z' && lowerAlnum(s.back());
  for (char c : s) ok = ok && (lowerAlnum(c) || c == '-');
  if (!ok) errs.emplace_back(kDns1035Label);
  return errs;
}

// Puts several messages into one error body, for the fields that report a bad name as a single
// error.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

struct Version {
  std::string name;
  bool served = false;
  bool storage = false;
  // Borrowed from the definition. decode clears it when the schema is kept once for all versions,
  // so null does not by itself mean that the document had none.
  const DataValue* schema = nullptr;  // its openAPIV3Schema, when it has one
};

// Whether two schemas are the same value, as the server compares the versions' schemas
// (mappings by their keys, whatever the order).
bool sameValue(const DataValue& a, const DataValue& b) {
  std::vector<std::pair<const DataValue*, const DataValue*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // Kinds are compared before values, so the integer 1 and the float 1.0 are different.
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
    case DataKind::Null:
      break;
    case DataKind::Bool:
      if (x->asBool() != y->asBool()) return false;
      break;
    case DataKind::Int:
      if (x->asInt() != y->asInt()) return false;
      break;
    case DataKind::Uint:
      if (x->asUint() != y->asUint()) return false;
      break;
    case DataKind::Float:
      // Written as the negation of equality, so a NaN is unequal to itself.
      if (!(x->asFloat() == y->asFloat())) return false;
      break;
    case DataKind::String:
      if (x->asString() != y->asString()) return false;
      break;
    case DataKind::Timestamp:
      if (!(x->asTimestamp() == y->asTimestamp())) return false;
      break;
    case DataKind::List: {
      // Two values that share one list, as YAML aliases do, are equal without a look inside.
      // Besides saving time, this keeps heavily aliased documents from being expanded. The
      // mappings below do the same.
      if (x->asList() == y->asList()) break;
      const auto& xs = x->asList()->items;
      const auto& ys = y->asList()->items;
      if (xs.size() != ys.size()) return false;
      for (size_t i = 0; i < xs.size(); ++i) stack.emplace_back(&xs[i], &ys[i]);
      break;
    }
    case DataKind::Map: {
      if (x->asMap() == y->asMap()) break;
      const OrderedMap& xm = *x->asMap();
      const OrderedMap& ym = *y->asMap();
      // Equal sizes plus every key of one being found in the other means the same set of keys, so
      // the second mapping needs no loop of its own.
      if (xm.Len() != ym.Len()) return false;
      for (const auto& e : xm.entries()) {
        const DataValue* other = ym.find(e.key.view());
        if (!other) return false;
        stack.emplace_back(&e.value, other);
      }
      break;
    }
    }
  }
  return true;
}

// Reads the definition into plain fields and then checks those. The checks rely on decode having
// run and on its defaults; the object borrows the definition, the pattern memo and the error list,
// which must outlive it.
class CrdChecks {
 public:
  CrdChecks(const OrderedMap& def, PatternMemo& patterns, FieldErrors& errors)
      : def_(def), patterns_(patterns), errors_(errors) {}

  void run() {
    decode();
    // A field of the wrong type ends the matter with the decoder's error alone, because the checks
    // would otherwise report the empty values that decode put in its place.
    if (errors_.ended()) return;
    checkMetadata();
    checkSpec();
  }

 private:
  // The string under `key` of `m` ("" when absent or null), or the decoder's error.
  std::string string(const OrderedMap* m, std::string_view key, std::string_view goStruct,
                     std::string_view field, std::string_view goType = "string") {
    // A missing parent object is passed in as null and reads like a missing key, so decode needn't
    // test each level.
    const DataValue* v = m ? m->find(key) : nullptr;
    if (!v || v->isNull()) return {};
    if (v->isString()) return std::string(v->asString());
    // The client sends a YAML timestamp as its text in RFC 3339.
    if (v->kind() == DataKind::Timestamp) return jsonText(*v);
    wrongType(*v, goStruct, field, goType);
    return {};
  }

  bool boolean(const OrderedMap* m, std::string_view key, std::string_view goStruct,
               std::string_view field) {
    const DataValue* v = m ? m->find(key) : nullptr;
    if (!v || v->isNull()) return false;
    if (v->kind() == DataKind::Bool) return v->asBool();
    wrongType(*v, goStruct, field, "bool");
    return false;
  }

  // A null item becomes an empty string and keeps its place, so later items keep their index; the
  // label check then refuses the empty name.
  std::vector<std::string> strings(const OrderedMap* m, std::string_view key,
                                   std::string_view goStruct, std::string_view field) {
    std::vector<std::string> out;
    const DataValue* v = m ? m->find(key) : nullptr;
    if (!v || v->isNull()) return out;
    if (!v->isList()) {
      wrongType(*v, goStruct, field, "[]string");
      return out;
    }
    for (const DataValue& item : v->asList()->items) {
      if (item.isString()) {
        out.emplace_back(item.asString());
      } else if (!item.isNull()) {
        wrongType(item, goStruct, field, "string");
      } else {
        out.emplace_back();
      }
    }
    return out;
  }

  // Builds the decoder's message and closes the error list with it. For names.kind the text ends
  // in "Go struct field CustomResourceDefinitionNames.spec.names.kind of type string". The reader
  // that called it returns an empty value and decode carries on; run stops afterwards.
  void wrongType(const DataValue& v, std::string_view goStruct, std::string_view field,
                 std::string_view goType) {
    std::string text = "CustomResourceDefinition in version \"";
    text.append(v1beta1_ ? "v1beta1" : "v1")
        .append("\" cannot be handled as a CustomResourceDefinition: json: cannot unmarshal ")
        .append(jsonKindName(v))
        .append(" into Go struct field ")
        .append(goStruct)
        .append(".")
        .append(field)
        .append(" of type ")
        .append(goType);
    errors_.endWith(std::move(text));
  }

  // Reads what the checks need as the server's decoder does, the keys of each object in
  // the order the client sends them (sorted), then fills in the server's defaults.
  void decode() {
    std::string_view apiVersion;
    if (const DataValue* v = def_.find("apiVersion"); v && v->isString())
      apiVersion = v->asString();
    // Set before the first field is read, because wrongType names the version in its message.
    v1beta1_ = apiVersion == kV1beta1;
    std::string_view pkg = v1beta1_ ? "v1beta1" : "v1";
    const OrderedMap* metadata = mapAt(&def_, "metadata");
    name_ = string(metadata, "name", "ObjectMeta", "metadata.name");
    spec_ = mapAt(&def_, "spec");
    group_ = string(spec_, "group", "CustomResourceDefinitionSpec", "spec.group");
    const OrderedMap* names = mapAt(spec_, "names");
    constexpr std::string_view kNames = "CustomResourceDefinitionNames";
    // The reads below follow the sorted order of the keys, which matters when several fields have
    // the wrong type. A new field belongs at its alphabetical place.
    categories_ = strings(names, "categories", kNames, "spec.names.categories");
    kind_ = string(names, "kind", kNames, "spec.names.kind");
    listKind_ = string(names, "listKind", kNames, "spec.names.listKind");
    plural_ = string(names, "plural", kNames, "spec.names.plural");
    shortNames_ = strings(names, "shortNames", kNames, "spec.names.shortNames");
    singular_ = string(names, "singular", kNames, "spec.names.singular");
    // preserveSet_ keeps an explicit false apart from an absent or null field, which the v1beta1
    // default further down depends on.
    if (const DataValue* p = spec_ ? spec_->find("preserveUnknownFields") : nullptr;
        p && !p->isNull()) {
      preserveSet_ = true;
      preserve_ = boolean(spec_, "preserveUnknownFields", "CustomResourceDefinitionSpec",
                          "spec.preserveUnknownFields");
    }
    scope_ = string(spec_, "scope", "CustomResourceDefinitionSpec", "spec.scope",
                    std::string(pkg) + ".ResourceScope");
    // The top-level validation and version are read for v1beta1 alone. For v1 version_ stays
    // empty, which switches off its checks in checkSpec.
    if (v1beta1_) {
      if (const OrderedMap* validation = mapAt(spec_, "validation")) {
        topSchema_ = schemaIn(validation);
      }
      version_ = string(spec_, "version", "CustomResourceDefinitionSpec", "spec.version");
    }
    // Anything but a list leaves versions_ empty, and checkSpec then reports that no storage
    // version exists.
    if (const DataValue* list = spec_ ? spec_->find("versions") : nullptr; list && list->isList()) {
      for (const DataValue& item : list->asList()->items) {
        Version v;
        if (item.isMap()) {
          const OrderedMap* m = item.asMap().get();
          constexpr std::string_view kVersion = "CustomResourceDefinitionVersion";
          v.name = string(m, "name", kVersion, "spec.versions.name");
          v.schema = schemaIn(mapAt(m, "schema"));
          v.served = boolean(m, "served", kVersion, "spec.versions.served");
          v.storage = boolean(m, "storage", kVersion, "spec.versions.storage");
        }
        // An item that isn't a mapping is added as an empty version, so the indexes in later error
        // paths still match the document.
        versions_.push_back(std::move(v));
      }
    }
    // The server's defaults.
    if (singular_.empty()) singular_ = lowerAscii(kind_);
    // With kind "Widget" the defaults are "widget" and "WidgetList". The test on kind_ matters:
    // without it a missing kind would give the listKind "List" and hide that listKind is missing
    // too.
    if (listKind_.empty() && !kind_.empty()) listKind_ = kind_ + "List";
    if (v1beta1_) {
      if (scope_.empty()) scope_ = "Namespaced";
      // Each of `version` and `versions` is filled from the other. A lone version "v1" becomes one
      // entry that is served and stored, which satisfies the storage count in checkSpec.
      if (versions_.empty() && !version_.empty())
        versions_.push_back({version_, true, true, nullptr});
      if (version_.empty() && !versions_.empty()) version_ = versions_[0].name;
      // v1beta1 keeps unknown fields unless told otherwise; for v1 the field stays false.
      if (!preserveSet_) preserve_ = true;
    } else if (!versions_.empty()) {
      // The server keeps one schema for all versions when they all have the same.
      bool same = true;
      // Versions that all lack a schema also count as the same, which leaves topSchema_ null so
      // that checkSpec reports the missing schemas one by one. A single version always passes, so
      // its schema moves to the top.
      for (const Version& v : versions_) {
        same = same &&
               ((!v.schema && !versions_[0].schema) ||
                (v.schema && versions_[0].schema && sameValue(*v.schema, *versions_[0].schema)));
      }
      if (same) {
        // Must come before the loop below, which clears the first version's pointer as well. From
        // here on the shared schema's errors are reported under spec.validation.openAPIV3Schema.
        topSchema_ = versions_[0].schema;
        for (Version& v : versions_) v.schema = nullptr;
      }
    }
  }

  static const DataValue* schemaIn(const OrderedMap* m) {
    const DataValue* v = m ? m->find("openAPIV3Schema") : nullptr;
    return v && !v->isNull() ? v : nullptr;
  }

  void add(std::string path, const std::string& body) { errors_.add(path, body); }

  void checkMetadata() {
    if (name_.empty()) {
      add("metadata.name", requiredBody("name or generateName is required"));
      // Stops here, since an empty name would fail the remaining tests as well and repeat the same
      // problem.
      return;
    }
    for (const std::string& err : dns1123Subdomain(name_)) {
      add("metadata.name", invalidBody(shownString(name_), err));
    }
    // For plural "widgets" and group "example.com" the name must be "widgets.example.com". The
    // plural and group are checked for themselves later, in checkSpec.
    if (name_ != plural_ + "." + group_) {
      add("metadata.name",
          invalidBody(shownString(name_), "must be spec.names.plural+\".\"+spec.group"));
    }
  }

  // A prefix does two things: it opens the error text, and it allows mixed case by lowering the
  // value before the check. "MyKind" is tested as "mykind" and passes, while an error still shows
  // the value as written.
  void checkDnsLabel(const std::string& path, const std::string& value,
                     std::string_view prefix = "") {
    std::vector<std::string> errs = dns1035Label(prefix.empty() ? value : lowerAscii(value));
    if (!errs.empty())
      add(path, invalidBody(shownString(value), std::string(prefix) + joined(errs)));
  }

  void checkSpec() {
    // The chain gives at most one error for the group. "example" is a valid subdomain, so it gets
    // as far as the last test and is refused for having no dot.
    if (group_.empty()) {
      add("spec.group", requiredBody(""));
    } else if (std::vector<std::string> errs = dns1123Subdomain(group_); !errs.empty()) {
      add("spec.group", invalidBody(shownString(group_), joined(errs)));
    } else if (group_.find('.') == std::string::npos) {
      add("spec.group",
          invalidBody(shownString(group_), "should be a domain with at least one dot"));
    }
    if (scope_.empty()) {
      add("spec.scope", requiredBody(""));
    } else if (scope_ != "Cluster" && scope_ != "Namespaced") {
      add("spec.scope", unsupportedBody(shownString(scope_), {"Cluster", "Namespaced"}));
    }
    // A v1 schema must be structural in any case; a v1beta1 one when unknown fields are dropped,
    // or when the search below finds an extension that asks for it.
    bool structural = !v1beta1_ || !preserve_;
    // With a schema at the top, a version without its own is covered by it. Otherwise v1 requires
    // one for each version, and v1beta1 for a served version when unknown fields are not
    // preserved.
    if (!topSchema_) {
      for (size_t i = 0; i < versions_.size(); ++i) {
        if (versions_[i].schema) continue;
        std::string path = "spec.versions[" + std::to_string(i) + "].schema.openAPIV3Schema";
        if (!v1beta1_) {
          add(path, requiredBody("schemas are required"));
        } else if (!preserve_ && versions_[i].served) {
          add(path, requiredBody("because otherwise all fields are pruned"));
        }
      }
    }
    bool defaults = false;
    // Has to look through all the schemas before the rules are made, as an extension in one
    // version makes the structural rules apply to the others too.
    forEachSchema([&](const DataValue& schema) {
      structural = structural || usesKubernetesExtensions(schema);
      defaults = defaults || holdsDefaults(schema);
    });
    if (!v1beta1_ && defaults && preserve_) {
      add("spec.preserveUnknownFields",
          invalidBody("true", "must be false in order to use defaults in the schema"));
    }
    // Only v1 has its property types restricted and its defaults judged.
    SchemaRules rules{!v1beta1_, structural, !v1beta1_};
    size_t storage = 0;
    std::unordered_set<std::string> seen;
    bool unique = true;
    // Shared by the versions and the top-level schema. A verdict can be reused because the same
    // rules hold for the whole call.
    std::unordered_set<const void*> checked;
    for (size_t i = 0; i < versions_.size(); ++i) {
      const Version& v = versions_[i];
      storage += v.storage ? 1 : 0;
      // The insertion stands on the left of && so that it runs for all versions; with the operands
      // swapped, names after the first duplicate would no longer be recorded.
      unique = seen.insert(v.name).second && unique;
      std::string at = "spec.versions[" + std::to_string(i) + "]";
      checkDnsLabel(at + ".name", v.name);
      if (v.schema) checkSchemaOnce(*v.schema, at + ".schema.openAPIV3Schema", rules, checked);
    }
    if (!unique) add("spec.versions", invalidBody("", "must contain unique version names"));
    // Both none and several are refused, so an empty list of versions ends up here as well.
    if (storage != 1) {
      add("spec.versions",
          invalidBody("", "must have exactly one version marked as storage version"));
    }
    if (!version_.empty()) {
      checkDnsLabel("spec.version", version_);
      // decode copies the first version's name into an empty version_, so a mismatch comes from a
      // `version` given in the document.
      if (!versions_.empty() && versions_[0].name != version_) {
        add("spec.version",
            invalidBody(shownString(version_), "must match the first version in spec.versions"));
      }
    }
    // Missing names are reported first, as a group. The label checks after it skip empty values,
    // so no name is reported both as missing and as malformed.
    for (auto [value, field] : {std::pair{&plural_, "plural"},
                                {&singular_, "singular"},
                                {&kind_, "kind"},
                                {&listKind_, "listKind"}}) {
      if (value->empty()) add("spec.names." + std::string(field), requiredBody(""));
    }
    if (!plural_.empty()) checkDnsLabel("spec.names.plural", plural_);
    if (!singular_.empty()) checkDnsLabel("spec.names.singular", singular_);
    constexpr std::string_view kMixedCase = "may have mixed case, but should otherwise match: ";
    // kind and listKind are the two names that may hold capitals; the mixed-case prefix makes
    // checkDnsLabel lower them first.
    if (!kind_.empty()) checkDnsLabel("spec.names.kind", kind_, kMixedCase);
    if (!listKind_.empty()) checkDnsLabel("spec.names.listKind", listKind_, kMixedCase);
    for (size_t i = 0; i < shortNames_.size(); ++i) {
      checkDnsLabel("spec.names.shortNames[" + std::to_string(i) + "]", shortNames_[i]);
    }
    // A defaulted listKind can't cause this, as it is the kind with "List" added. The test for an
    // empty kind avoids an error when both are missing.
    if (!kind_.empty() && kind_ == listKind_) {
      add("spec.names.listKind",
          invalidBody(shownString(listKind_), "kind and listKind may not be the same"));
    }
    for (size_t i = 0; i < categories_.size(); ++i) {
      checkDnsLabel("spec.names.categories[" + std::to_string(i) + "]", categories_[i]);
    }
    // Comes after the names, so errors in a schema shared by all versions follow those of the
    // other spec fields, whereas schemas kept by single versions were checked in the loop above.
    if (topSchema_) checkSchemaOnce(*topSchema_, "spec.validation.openAPIV3Schema", rules, checked);
    // Separate from the check on defaults near the start: a v1 definition that sets the field and
    // holds defaults gets both errors.
    if (!v1beta1_ && preserve_) {
      add("spec.preserveUnknownFields",
          invalidBody("true",
                      "cannot set to true, set x-preserve-unknown-fields to true in "
                      "spec.versions[*].schema instead"));
    }
  }

  template <class Visit>
  void forEachSchema(Visit&& visit) {
    if (topSchema_) visit(*topSchema_);
    for (const Version& v : versions_) {
      if (v.schema) visit(*v.schema);
    }
  }

  // Versions that share one schema tree (a YAML alias) share its verdict: a tree found
  // clean is not walked again, and one with refusals fills the limit soon enough.
  void checkSchemaOnce(const DataValue& schema, const std::string& path, const SchemaRules& rules,
                       std::unordered_set<const void*>& checked) {
    // The address of the mapping identifies the tree, so sharing is recognised but equal copies
    // are walked separately. A schema that isn't a mapping has no such key and is not remembered.
    const void* tree = schema.isMap() ? static_cast<const void*>(schema.asMap().get()) : nullptr;
    if (tree && checked.count(tree)) return;
    // The count from before the call shows whether this schema added anything; errors of earlier
    // schemas must not keep a faultless tree from being remembered.
    size_t before = errors_.size();
    checkCrdSchema(schema, path, rules, patterns_, errors_);
    if (tree && errors_.size() == before && !errors_.more()) checked.insert(tree);
  }

  const OrderedMap& def_;
  PatternMemo& patterns_;
  FieldErrors& errors_;
  bool v1beta1_ = false;
  const OrderedMap* spec_ = nullptr;
  std::string name_, group_, scope_, version_;
  std::string plural_, singular_, kind_, listKind_;
  std::vector<std::string> shortNames_, categories_;
  bool preserveSet_ = false;
  bool preserve_ = false;
  // For v1beta1 the schema under spec.validation, for v1 the one that all versions share; null
  // when there is neither.
  const DataValue* topSchema_ = nullptr;
  std::vector<Version> versions_;
};

}  // namespace

// `limit` caps the refusals that are collected, and the second member of the result tells whether
// more were found beyond it. The definition is only read.
CrdRefusals validateCustomResourceDefinition(const OrderedMap& def, size_t limit,
                                             PatternMemo& patterns) {
  FieldErrors errors(limit);
  CrdChecks(def, patterns, errors).run();
  return CrdRefusals{std::move(errors.texts()), errors.more()};
}

}  // namespace crdforge
