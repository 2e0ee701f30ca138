// The rules of the API server's model that kubernetesRewrite applies. Each rule is one
// unit: a function from a schema node (its keywords, its place, what the definition says
// about the resource) to the edits that node needs. The walk (kubernetes_rewrite.cpp)
// gives every node its place and runs the rules in the order of kRules; one generic
// rebuild (Edits::rebuild) applies what they asked for, and a node for which no rule asks
// anything stays the input's own. For the files KUBERNETES_SEMANTICS writes
// (kubernetesSchema), the rebuild ends with the consumer keywords (below) on the node as
// the rules left it, in the same walk.
//
// The files hold the rules by concern: nulls and defaults, property counts, list types,
// formats and patterns, numbers, resource fields (with the closing of objects and the
// shared schemas), scale and status, validation rules, the consumer keywords.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "data/data_value.hpp"
#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "kubernetes/consumer_keywords.hpp"
#include "kubernetes/kubernetes_fields.hpp"
#include "kubernetes/kubernetes_rewrite.hpp"
#include "rewrite/rewrite_walk.hpp"

namespace crdforge::kubernetes {

// How the server treats the value under a schema.
enum class Kind : uint8_t {
  Root,    // the resource: pruned, its metadata ObjectMeta, then validated
  Main,    // a structural schema: pruned, nulls pruned, defaulted, validated
  Branch,  // under allOf/anyOf/oneOf/not, or a field pruning leaves alone: validated only
  Status,  // under the status subresource: pruned, then dropped before validation
};

// Whether the value has been through pruning and defaulting under another schema (the
// structural one at the same position) before this one sees it.
inline bool seesPrunedValue(Kind kind) { return kind == Kind::Branch; }

// What happens to a null under the schema before validation.
enum class NullRule : uint8_t {
  Keep,    // it stays and is validated
  Accept,  // it is pruned, or replaced by a default: the schema lets it through
  Refuse,  // it is pruned from a required field: the schema refuses it
};

struct Place {
  Kind kind;
  NullRule null;
  // For a Branch, the structural schema at the same position, whose nulls and defaults
  // the value has been through; nullptr when none.
  const OrderedMap* structural;
  // An item (or an item of items) of a list marked x-kubernetes-preserve-unknown-fields:
  // pruning passes over it as over a preserved object, so it keeps undeclared fields.
  bool preservedItem = false;
};

// The entries the rules read, found in one pass over a schema's entries; each points
// into the schema's own entries (so two of them compare in the order they are written).
struct Keywords {
  const DataValue* type = nullptr;
  const DataValue* nullable = nullptr;
  const DataValue* enumValues = nullptr;
  const DataValue* maximum = nullptr;
  const DataValue* minimum = nullptr;
  const DataValue* exclusiveMaximum = nullptr;
  const DataValue* exclusiveMinimum = nullptr;
  const DataValue* minProperties = nullptr;
  const DataValue* maxProperties = nullptr;
  const DataValue* properties = nullptr;
  const DataValue* additional = nullptr;
  const DataValue* required = nullptr;
  const DataValue* pattern = nullptr;
  const DataValue* format = nullptr;
  const DataValue* uniqueItems = nullptr;
  const DataValue* preserve = nullptr;
  const DataValue* embedded = nullptr;
  const DataValue* intOrString = nullptr;
  const DataValue* validations = nullptr;
  const DataValue* listType = nullptr;
  bool hasChoice = false;  // anyOf or oneOf
  bool hasCombinator = false;
};

Keywords keywordsOf(const OrderedMap& m);

// The shared schemas of the file being written (kubernetes_fields.hpp): those it refers
// to, under its root's "definitions" (resource_fields.cpp).
class SharedSchemas {
 public:
  SharedSchemas(ServerChecks& serverChecks, bool namespaced)
      : checks(serverChecks), namespaced_(namespaced) {}

  /// {"$ref": "#/definitions/NAME"}, alone in its schema (draft-07 ignores the siblings
  /// of "$ref"), for `schema`, which definitions() then holds.
  DataValue refer(SharedSchema schema);
  /// NAME and schema of each shared schema referred to, in the order of SharedSchema.
  std::vector<LiteralEntry> definitions();

  ServerChecks& checks;

 private:
  bool namespaced_;
  bool referred_[kSharedSchemas] = {};
};

// What a rule reads about one node: the node as written, its keywords, its place, the
// resource, and the facts that more than one rule goes by.
struct Node {
  Node(const OrderedMap& m, const Keywords& keywords, const Place& place,
       const ResourceVersion& resourceVersion, SharedSchemas& sharedSchemas);

  const OrderedMap& schema;
  const Keywords& keys;
  const Place& at;
  const ResourceVersion& resource;
  SharedSchemas& shared;

  bool root() const { return at.kind == Kind::Root; }
  // Pruned, defaulted and validated: the root or a structural schema.
  bool structural() const { return at.kind == Kind::Main || at.kind == Kind::Root; }

  bool acceptNull;             // nullable, or a null that pruning or defaulting removes
  bool intOrString;            // x-kubernetes-int-or-string
  const ServerFormat* format;  // a format the server checks, or nullptr
  bool widenType;              // strings and lists pass the type of that format
};

/// What the rules ask of one node, applied by rebuild in this order: `first` entries; the
/// node's own entries where they stand (those keepOnly passes), each through its changes
/// in the order asked; `added` entries; with combinatorsBehindNull, every combinator of
/// the result moved into one "anyOf" beside null, where the first of them stood; the
/// checks appended to the node's "allOf" (or a new one); `last` entries. With
/// `forConsumers` the node's entries (its child schemas made so by the walk), the checks
/// and the combinators moved beside null are then finished by the consumer keywords.
///
/// One Edits serves every node of a walk (clear() between them), so that its lists keep
/// their room: a rebuilt node costs no allocation beyond the values it is made of.
class Edits {
 public:
  /// What a change makes of the entry as it stands (its child schemas rewritten, earlier
  /// changes made); it reads what it needs of the node from `node`.
  using Change = DataValue (*)(DataValue value, const Node& node);

  explicit Edits(bool forConsumers) : forConsumers_(forConsumers) {}

  void first(std::string_view key, DataValue value) { first_.emplace_back(key, std::move(value)); }
  void drop(std::string_view key) { changes_.push_back({key, Op::Drop, {}, nullptr}); }
  void set(std::string_view key, DataValue value) {
    changes_.push_back({key, Op::Set, std::move(value), nullptr});
  }
  void change(std::string_view key, Change apply) {
    changes_.push_back({key, Op::Apply, {}, apply});
  }
  void add(std::string_view key, DataValue value) { added_.emplace_back(key, std::move(value)); }
  void check(DataValue schema) { checks_.push_back({std::move(schema), !forConsumers_}); }
  /// A check written in the form the consumer keywords leave already (the fixed checks of
  /// ServerChecks): it is not walked again.
  void checkAsItIs(DataValue schema) { checks_.push_back({std::move(schema), true}); }
  void last(std::string_view key, DataValue value) { last_.emplace_back(key, std::move(value)); }
  void combinatorsBehindNull() { behindNull_ = true; }
  void keepOnly(bool (*kept)(std::string_view key, const DataValue& value)) { kept_ = kept; }

  bool empty() const {
    return first_.empty() && changes_.empty() && added_.empty() && checks_.empty() &&
           last_.empty() && !behindNull_ && !kept_;
  }
  void clear();
  /// The node made anew; `facts` is what the rules read of it.
  DataValue rebuild(WalkNode& node, const Node& facts);

 private:
  enum class Op : uint8_t { Drop, Set, Apply };
  struct Edit {
    std::string_view key;
    Op op;
    DataValue value;  // Set
    Change apply;     // Apply
  };
  struct Check {
    DataValue schema;
    bool finished;  // needs no consumer keywords (or they are not made)
  };
  void placeChecks();

  bool forConsumers_;
  std::vector<LiteralEntry> first_;
  std::vector<Edit> changes_;
  std::vector<LiteralEntry> added_;
  std::vector<Check> checks_;
  std::vector<LiteralEntry> last_;
  bool behindNull_ = false;
  bool (*kept_)(std::string_view, const DataValue&) = nullptr;
  // Room that rebuild reuses: the entries being made, the combinators moved beside null,
  // the checks as they are placed, and the walk that finishes them for consumers.
  std::vector<LiteralEntry> out_;
  std::vector<LiteralEntry> choices_;
  std::vector<DataValue> placed_;
  ConsumerWalk checksWalk_;
};

using Rule = void (*)(const Node& node, Edits& edits);

// ---- the rules, in the order they run (see kRules) ----
// resource_fields.cpp
void markDialect(const Node& node, Edits& edits);
// property_counts.cpp
void countPrunedProperties(const Node& node, Edits& edits);
// nulls_and_defaults.cpp
void refusePrunedNulls(const Node& node, Edits& edits);
void dropDefaultedRequired(const Node& node, Edits& edits);
// numbers.cpp
void chooseIntOrString(const Node& node, Edits& edits);
// formats.cpp
void checkFormat(const Node& node, Edits& edits);
// nulls_and_defaults.cpp
void acceptNulls(const Node& node, Edits& edits);
// formats.cpp
void respellPattern(const Node& node, Edits& edits);
// list_types.cpp
void uniqueListItems(const Node& node, Edits& edits);
// numbers.cpp
void holdBounds(const Node& node, Edits& edits);
// resource_fields.cpp
void declareResourceFields(const Node& node, Edits& edits);
// validation_rules.cpp
void checkValidationRules(const Node& node, Edits& edits);
// scale_and_status.cpp
void checkScale(const Node& node, Edits& edits);
// resource_fields.cpp
void closeUnknownFields(const Node& node, Edits& edits);
void writeSharedSchemas(const Node& node, Edits& edits);

// The order fixes where each rule's entries and checks go: the type a format widens
// gains null after its own names; "oneOf", "type", "uniqueItems", the int64 bounds and
// the resource fields are added in that order; the checks of counts, nulls, formats,
// validation rules and scale come in that order; the shared schemas are written once
// every rule has referred to them.
inline constexpr Rule kRules[] = {
    markDialect,
    countPrunedProperties,
    refusePrunedNulls,
    dropDefaultedRequired,
    chooseIntOrString,
    checkFormat,
    acceptNulls,
    respellPattern,
    uniqueListItems,
    holdBounds,
    declareResourceFields,
    checkValidationRules,
    checkScale,
    closeUnknownFields,
    writeSharedSchemas,
};

// The one rule under the status subresource (scale_and_status.cpp).
void statusShape(const Node& node, Edits& edits);

// ---- shared by the rules and the walk ----
// nulls_and_defaults.cpp: what becomes of a null in `field` (nullptr: undeclared), a
// property of a structural schema that is `required` or not.
NullRule nullRule(const OrderedMap* field, bool required, const ResourceVersion& resource);
// resource_fields.cpp: the schemas of apiVersion, kind and metadata as the server
// checks them at the root, in an embedded resource, or under status; and `properties`
// (rewritten; nullptr for none) with them.
struct ResourceFields {
  DataValue apiVersion, kind, metadata;
};
ResourceFields resourceFields(Kind kind, bool embedded, const ResourceVersion& resource,
                              SharedSchemas& shared);
DataValue withResourceFields(const DataValue* properties, const ResourceFields& fields);
// `properties` of `node` (the root, an embedded resource, or one under status) with the
// fields of its place: a Change.
DataValue withOwnResourceFields(DataValue properties, const Node& node);

inline constexpr std::string_view kCombinators[] = {"allOf", "anyOf", "oneOf", "not"};
inline constexpr std::string_view kResourceFields[] = {"apiVersion", "kind", "metadata"};

inline bool isTrue(const DataValue* v) { return v && v->kind() == DataKind::Bool && v->asBool(); }
inline bool isBool(const DataValue* v) { return v && v->kind() == DataKind::Bool; }
inline bool isNumber(const DataValue* v) {
  return v && (v->kind() == DataKind::Int || v->kind() == DataKind::Uint ||
               v->kind() == DataKind::Float);
}
bool isCombinator(std::string_view key);
bool isResourceField(std::string_view key);
inline const OrderedMap* propertyOf(const OrderedMap* m, std::string_view name) {
  return mapAt(mapAt(m, "properties"), name);
}
// A default the server applies: present and not null.
inline bool hasDefault(const OrderedMap* m) {
  const DataValue* d = m ? m->find("default") : nullptr;
  return d && !d->isNull();
}
// Whether "type" names `name` (a missing type names nothing).
bool typeNames(const DataValue* type, std::string_view name);
// "type" with `add` among its names (a type that is neither a name nor a list stays).
DataValue typeWith(const DataValue& type, std::initializer_list<std::string_view> add);
// null or `inner`: what a nullable schema accepts once its own checks may reject null.
inline DataValue nullOr(DataValue inner) { return listOf({typeOnly("null"), std::move(inner)}); }

// ---- the consumer keywords (consumer_keywords.cpp) ----
//
// The last edit of every schema position under KUBERNETES_SEMANTICS: a schema that the
// consumers take with their default settings and whose refusals read as the fault they
// are.
//
// ajv's default class (`new Ajv()`) is strict: it refuses to compile a schema that holds
// a keyword draft-07 does not define, and the definitions hold the API server's own
// (x-kubernetes-*, OpenAPI's "example" and "nullable"). By this step their meaning is
// written as keywords already, or it is the cluster's alone (how server-side apply
// merges, a rule the compiler could not say); so every keyword outside draft-07 goes, and
// what a reader still needs stays as text:
//   - the validation rules a node's "allOf" does not hold (the rewrite marks each one it
//     compiled, "$comment": "x-kubernetes-validations[I]: RULE") are named in the node's
//     "$comment", with their messages, as left to the cluster;
//   - a list of x-kubernetes-list-type "map" names its keys there, since two items with the
//     same keys that differ elsewhere are the cluster's to refuse;
//   - "example" becomes "examples": [value].
// Other keys go without a trace: "format" and "nullable" where the rewrite did not walk,
// "id" and "$id" (no consumer could take two equal ones), extensions of any other name.
//
// And where an encoding makes consumers report the encoding rather than the fault, it is
// respelled to one with the same verdict on every value, so that they name the field:
//   - {"anyOf": [{"type": "null"}, X]} (null, or what X accepts) is {"if": {"type":
//     "null"}, "else": X}: a value that X refuses is reported by X's own errors (ajv said
//     "must be null", yaml-language-server `Incorrect type. Expected "null"`, for the first
//     branch);
//   - a negated "field f is set", as the rule compiler writes it, says that f must be unset
//     under f, negations of allOf and anyOf are pushed inside (see the .cpp);
//   - {"anyOf": [C and A, not C and B]}, C a field being set, is {"if": C, "then": A,
//     "else": B}, so that the branch the value took reports, where both tied before.
//
// The edit of a node reads its child schemas as they are once made so themselves, so it
// runs post-order at every draft-07 schema position: where the rewrite walks, on the node
// the rules left; elsewhere (definitions, patternProperties, if/then/else, ..., and all
// below them) on the input's own node; and on every schema a rule writes (consumerKeywords
// for its checks; the fixed schemas of ServerChecks are written in the form it leaves).

// What tells a node's compiled rules: its "allOf" as the rules left it (nullptr when it
// has none there of its own) and the checks the rules appended to it.
struct RuleMarks {
  const DataValue* allOf;
  std::span<const DataValue> checks;
};
bool isDraft07Keyword(std::string_view key);
// Whether the consumer keywords change a node that holds `key`.
inline bool needsConsumerEdits(std::string_view key) {
  return !isDraft07Keyword(key) || key == "not" || key == "anyOf";
}
// Whether the consumer keywords change the node `node` stands at, as its children came out.
bool consumersChange(const WalkNode& node);
// Whether the rewrite finds the schemas under `key` itself (where it walks at all).
bool walkedByTheRewrite(std::string_view key);
// Appends the schemas that `value`, the value of entry `entry` named `key`, holds for
// a draft-07 validator, tagged `role`.
void consumerSchemasAt(uint32_t entry, std::string_view key, const DataValue& value, uint32_t role,
                       std::vector<WalkChild>& out);
// The node of `entries` (its child schemas finished already) finished; the values are
// moved out.
DataValue finishForConsumers(std::vector<LiteralEntry>& entries, const RuleMarks& marks);
// A rewriteWalk visit that makes only the consumer edits, in the room of `entries`.
std::optional<DataValue> visitForConsumers(WalkNode& node, std::vector<LiteralEntry>& entries);

}  // namespace crdforge::kubernetes
