// The three walks of a schema, each as the server's code runs it: the generic rules over
// every schema a node holds (ValidateCustomResourceDefinitionOpenAPISchema), the
// structural rules over the structural part and the value validations under it
// (ValidateStructural, whose errors the server sorts), and the defaults over the
// properties and items (ValidateDefaults).
#include "kubernetes/crd_schema_checks.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "data/ordered_map.hpp"
#include "pattern/pattern_translate.hpp"
#include "text/utf8.hpp"

namespace crdforge {

namespace {

// A value the decoder reads as present: a JSON null is an absent pointer to it.
const DataValue* entry(const OrderedMap& m, std::string_view key) {
  const DataValue* v = m.find(key);
  return v && !v->isNull() ? v : nullptr;
}

// Gives "" for an absent key, a null and a value that isn't a string alike, so a caller that asks
// whether the result is empty treats a field of the wrong kind as unset.
std::string_view text(const OrderedMap& m, std::string_view key) {
  const DataValue* v = entry(m, key);
  return v && v->isString() ? v->asString() : std::string_view();
}

// Needs a real boolean: the string "true" or the number 1 counts as not set, and so does an
// explicit false.
bool isTrue(const OrderedMap& m, std::string_view key) {
  const DataValue* v = entry(m, key);
  return v && v->kind() == DataKind::Bool && v->asBool();
}

// Returns null when the value is absent, null or of another kind, so the rules that read through
// it skip a malformed field. The pointer borrows from the document and must not outlive it.
const OrderedMap* mapAt(const OrderedMap& m, std::string_view key) {
  const DataValue* v = entry(m, key);
  return v && v->isMap() ? v->asMap().get() : nullptr;
}

const List* listAt(const OrderedMap& m, std::string_view key) {
  const DataValue* v = entry(m, key);
  return v && v->isList() ? v->asList().get() : nullptr;
}

bool nonEmptyMap(const OrderedMap& m, std::string_view key) {
  const OrderedMap* v = mapAt(m, key);
  return v && v->Len() > 0;
}

bool nonEmptyList(const OrderedMap& m, std::string_view key) {
  const List* v = listAt(m, key);
  return v && !v->items.empty();
}

// The schema a null child stands for: the decoder's zero value.
const OrderedMap& emptySchema() { return OrderedMap::none(); }

// A null schema is still visited, as an empty one, while a scalar or a list yields no node at all.
// So `properties: {a: null}` makes visitStructural ask for a type on `a`, whereas `properties: {a:
// 5}` adds no child.
const OrderedMap* schemaOf(const DataValue& v) {
  if (v.isMap()) return v.asMap().get();
  return v.isNull() ? &emptySchema() : nullptr;
}

// Serves both as the lookup table for `type` and as the list of supported values in the error
// text, so its order shows in the message.
const std::vector<std::string> kOpenApiTypes = {"array",  "boolean", "integer",
                                                "number", "object",  "string"};

// A node to visit, with where it stands: its path is the segments of the nodes above it
// on the walk's stack and its own.
template <class Context>
struct Pending {
  // Borrowed from the schema being checked, which has to stay unchanged for the length of the
  // walk.
  const OrderedMap* node;
  std::string segment;
  Context context;
  // How many segments stand above this node. walk sets it when it pushes the node, so a visitor
  // can leave it at its default.
  size_t depth = 0;
};

// Where the node being visited stands, for its errors.
class At {
 public:
  // Keeps references to the walk's own segment stack, so an At is good for the one visit it was
  // made for.
  At(const std::vector<std::string>& segments, FieldErrors& errors)
      : segments_(segments), errors_(errors) {}
  // Joins the segments only while the list still accepts errors, since the path of a deep node is
  // costly to build. Otherwise add is still called, with an empty path, so that the list learns of
  // the error.
  void error(std::string_view below, const std::string& body) {
    std::string path;
    if (errors_.accepting()) {
      for (const std::string& s : segments_) path += s;
      path += below;
    }
    errors_.add(path, body);
  }

 private:
  const std::vector<std::string>& segments_;
  FieldErrors& errors_;
};

// Visits `root` and what `visit` appends as its children, depth first in the order
// appended, until an error past the limit is found.
template <class Context, class Visit>
void walk(const OrderedMap& root, std::string_view rootPath, Context rootContext,
          FieldErrors& errors, Visit&& visit) {
  // An explicit stack takes the place of recursion, so a deeply nested schema uses heap memory
  // rather than call frames.
  std::vector<Pending<Context>> stack;
  stack.push_back({&root, std::string(rootPath), rootContext, 0});
  std::vector<std::string> segments;
  std::vector<Pending<Context>> children;
  while (!stack.empty() && !errors.more()) {
    // Moved out before the pop, because the pushes at the end of this round may reallocate the
    // stack and would leave a reference into it dangling.
    Pending<Context> next = std::move(stack.back());
    stack.pop_back();
    // Cuts the path back to the ancestors of this node before its own segment goes on. After a
    // node at depth 2 the vector holds three segments; if the next node is at depth 1, resize(1)
    // keeps the root's segment and the push makes it two.
    segments.resize(next.depth);
    segments.push_back(std::move(next.segment));
    At at(segments, errors);
    // One vector serves all the visits, so it must be emptied here or the children of the previous
    // node would be pushed again under this one.
    children.clear();
    visit(*next.node, next.context, at, children);
    // Pushed last to first, since the stack hands back the newest entry first: children appended
    // as a, b are pushed b, a, and so a and its whole subtree are visited before b.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      it->depth = next.depth + 1;
      stack.push_back(std::move(*it));
    }
  }
}

// Drops a value that can't be a schema without an error; the caller needs no check of its own.
template <class Context>
void addChild(std::vector<Pending<Context>>& out, const DataValue& value, std::string segment,
              Context context) {
  if (const OrderedMap* m = schemaOf(value)) out.push_back({m, std::move(segment), context});
}

template <class Context>
void addList(std::vector<Pending<Context>>& out, const OrderedMap& m, std::string_view key,
             Context context) {
  const List* list = listAt(m, key);
  if (!list) return;
  // The index in the segment is the position in the document's list, so it stays right when an
  // earlier item was dropped: in [5, {}] the second item is still reported as [1].
  for (size_t i = 0; i < list->items.size(); ++i) {
    addChild(out, list->items[i], "." + std::string(key) + "[" + std::to_string(i) + "]", context);
  }
}

template <class Context>
void addMap(std::vector<Pending<Context>>& out, const OrderedMap& m, std::string_view key,
            Context context) {
  const OrderedMap* map = mapAt(m, key);
  if (!map) return;
  for (const auto& e : map->entries()) {
    addChild(out, e.value, "." + std::string(key) + keySegment(e.key.view()), context);
  }
}

// The generic rules (specStandardValidatorV3 and the walk around it).
struct GenericWalk {
  const SchemaRules& rules;
  bool itemsList = false;  // a list under "items": the structural schema cannot be built

  // Reports the errors of the node itself first and appends its children last. As walk goes depth
  // first, a node's errors come before those of its descendants, and these errors are not sorted
  // later, so the order of the checks here is the order of the output.
  void operator()(const OrderedMap& m, bool, At& at, std::vector<Pending<bool>>& children) {
    std::string_view type = text(m, "type");
    // An empty type passes. The type "null" is not among the six, so with validPropertyType set it
    // gets this error as well as the forbidden one below.
    if (rules.validPropertyType && !type.empty() &&
        std::find(kOpenApiTypes.begin(), kOpenApiTypes.end(), type) == kOpenApiTypes.end()) {
      at.error(".type", unsupportedBody(shownString(type), kOpenApiTypes));
    }
    if (!text(m, "id").empty()) at.error(".id", forbiddenBody("id is not supported"));
    // Here, and for dependencies and $ref, being present is enough to be refused.
    // patternProperties and definitions are refused only when they hold something, so an empty
    // mapping of those passes.
    if (entry(m, "additionalItems")) {
      at.error(".additionalItems", forbiddenBody("additionalItems is not supported"));
    }
    if (nonEmptyMap(m, "patternProperties")) {
      at.error(".patternProperties", forbiddenBody("patternProperties is not supported"));
    }
    if (nonEmptyMap(m, "definitions")) {
      at.error(".definitions", forbiddenBody("definitions is not supported"));
    }
    if (entry(m, "dependencies")) {
      at.error(".dependencies", forbiddenBody("dependencies is not supported"));
    }
    if (entry(m, "$ref")) at.error(".$ref", forbiddenBody("$ref is not supported"));
    if (type == "null") {
      at.error(".type",
               forbiddenBody("type cannot be set to null, use nullable as an alternative"));
    }
    if (nonEmptyList(m, "items")) {
      // checkCrdSchema reads this flag after the walk and then skips the structural and defaults
      // walks. An empty list leaves it unset.
      itemsList = true;
      at.error(".items", forbiddenBody("items must be a schema object and not an array"));
    }
    if (isTrue(m, "uniqueItems")) {
      at.error(".uniqueItems", forbiddenBody("uniqueItems cannot be set to true since the runtime "
                                             "complexity becomes quadratic"));
    }
    const DataValue* additional = entry(m, "additionalProperties");
    // The literal true may stand beside properties. With properties present, `false` or a schema
    // under additionalProperties is refused.
    bool allowsAll = additional && additional->kind() == DataKind::Bool && additional->asBool();
    if (additional && !allowsAll && nonEmptyMap(m, "properties")) {
      at.error(".additionalProperties",
               forbiddenBody("additionalProperties and properties are mutual exclusive"));
    }
    // An explicit false is the one value refused: true, null and an absent key all pass.
    if (const DataValue* p = m.find("x-kubernetes-preserve-unknown-fields");
        p && p->kind() == DataKind::Bool && !p->asBool()) {
      at.error(".x-kubernetes-preserve-unknown-fields",
               invalidBody("false", "must be true or undefined"));
    }
    // A boolean additionalProperties has no schema beneath it, so only a mapping is followed.
    if (additional && additional->isMap()) {
      addChild(children, *additional, ".additionalProperties", false);
    }
    addMap(children, m, "properties", false);
    if (const DataValue* no = entry(m, "not")) addChild(children, *no, ".not", false);
    addList(children, m, "allOf", false);
    addList(children, m, "oneOf", false);
    addList(children, m, "anyOf", false);
    // Schemas under definitions are walked although the field itself was refused above, so errors
    // inside them are reported too. The same holds for a list under items and for dependencies.
    addMap(children, m, "definitions", false);
    if (const DataValue* items = entry(m, "items")) {
      // The two forms of items give different paths: a mapping is ".items", the entries of a list
      // are ".items[0]", ".items[1]" and so on. addList does nothing for a mapping, so at most one
      // of the two calls adds children.
      if (items->isMap()) addChild(children, *items, ".items", false);
      addList(children, m, "items", false);
    }
    if (const OrderedMap* dependencies = mapAt(m, "dependencies")) {
      for (const auto& e : dependencies->entries()) {
        // A dependency may also be a list of property names, which holds no schema to visit.
        if (e.value.isMap()) {
          addChild(children, e.value, ".dependencies" + keySegment(e.key.view()), false);
        }
      }
    }
  }
};

// Selects the wording of the missing-type error, and Root also turns on the rules that apply to
// the top of the schema alone.
enum class Level { Root, Item, Field };

// Handed down from parent to child. A node under a value validation keeps the level of the node
// that carries it, and once `nested` is set all its descendants have it too.
struct StructuralContext {
  Level level = Level::Root;
  bool nested = false;     // under allOf, anyOf, oneOf or not
  bool skipAnyOf = false;  // its anyOf is the int-or-string spelling
};

// Whether `list` is exactly [{type: integer}, {type: string}], each with nothing else:
// the spelling of int-or-string that a structural schema may hold.
bool isIntOrStringPair(const List* list) {
  // The order counts: [{type: string}, {type: integer}] does not match. Neither does an item with
  // a second key, even one that holds a zero value such as `nullable: false`, because the length
  // must be exactly 1.
  if (!list || list->items.size() != 2) return false;
  const char* types[] = {"integer", "string"};
  for (size_t i = 0; i < 2; ++i) {
    const DataValue& item = list->items[i];
    if (!item.isMap() || item.asMap()->Len() != 1 || text(*item.asMap(), "type") != types[i]) {
      return false;
    }
  }
  return true;
}

// What makes the root's metadata schema more than name and generateName: anything a
// structural schema keeps, besides its type, its default and properties of those two.
bool specifiesMoreThanNames(const OrderedMap& metadata) {
  // Keys listed here can hold anything without counting as a specification of metadata.
  static constexpr std::string_view kIgnored[] = {
      "type", "default",     "example",      "externalDocs",      "$schema",        "id",
      "$ref", "definitions", "dependencies", "patternProperties", "additionalItems"};
  for (const auto& e : metadata.entries()) {
    std::string_view key = e.key.view();
    if (std::find(std::begin(kIgnored), std::end(kIgnored), key) != std::end(kIgnored)) continue;
    const DataValue& v = e.value;
    // Zero values are what the decoder leaves when a field is unset.
    if (v.isNull() || (v.kind() == DataKind::Bool && !v.asBool()) ||
        (v.isString() && v.asString().empty()) || (v.isList() && v.asList()->items.empty()) ||
        (v.isMap() && v.asMap()->Len() == 0)) {
      continue;
    }
    if (key == "properties" && v.isMap()) {
      const OrderedMap& p = *v.asMap();
      // Counts which of the two allowed names are present and compares that with the size of the
      // mapping. {name} gives 1 of 1 and passes; {name, labels} gives 1 of 2, so the function
      // returns true.
      size_t names = (p.find("name") ? 1u : 0u) + (p.find("generateName") ? 1u : 0u);
      if (names > 0 && names == p.Len()) continue;
    }
    return true;
  }
  return false;
}

// Goes through the shared memo, so a pattern that occurs at many nodes is translated once. Only
// the outcome Refused is an error here; an empty pattern counts as unset.
void checkPattern(const OrderedMap& m, PatternMemo& patterns, At& at) {
  std::string_view pattern = text(m, "pattern");
  if (pattern.empty()) return;
  if (patterns.translate(pattern).outcome == PatternOutcome::Refused) {
    at.error(".pattern",
             invalidBody(shownString(pattern), "must be a valid regular expression, but isn't"));
  }
}

// The value validations of a node: the schemas under allOf, anyOf, oneOf and not.
void addValueValidations(const OrderedMap& m, const StructuralContext& context,
                         bool skipFirstAllOfAnyOf,
                         std::vector<Pending<StructuralContext>>& children) {
  // The level is kept, but with `nested` set visitStructural hands the child to visitNested before
  // it looks at the level, so the root's rules are not applied to the root's allOf.
  StructuralContext nested{context.level, true, false};
  // The accepted int-or-string pair must not be visited: its two items carry a type, which
  // visitNested forbids, so the permitted spelling would be refused.
  if (!context.skipAnyOf) addList(children, m, "anyOf", nested);
  if (const List* allOf = listAt(m, "allOf")) {
    for (size_t i = 0; i < allOf->items.size(); ++i) {
      // Only the first item of allOf may hold the pair. With `allOf: [{anyOf: [{type: integer},
      // {type: string}]}, {...}]` and the flag set, item 0 is still visited and its other fields
      // are judged, but its anyOf is left out; item 1 gets no such exception.
      StructuralContext each{context.level, true, skipFirstAllOfAnyOf && i == 0};
      addChild(children, allOf->items[i], ".allOf[" + std::to_string(i) + "]", each);
    }
  }
  addList(children, m, "oneOf", nested);
  if (const DataValue* no = entry(m, "not")) addChild(children, *no, ".not", nested);
}

// Judges a node under allOf, anyOf, oneOf or not. Such a node may constrain values but may not
// describe them, so its type, default, title, extensions and the like are refused, while items and
// properties are followed with the same restriction.
void visitNested(const OrderedMap& m, const StructuralContext& context, PatternMemo& patterns,
                 At& at, std::vector<Pending<StructuralContext>>& children) {
  addValueValidations(m, context, false, children);
  checkPattern(m, patterns, at);
  StructuralContext nested{context.level, true, false};
  if (const OrderedMap* items = mapAt(m, "items")) {
    children.push_back({items, ".items", nested});
  }
  // A property below a value validation stays nested, so a type on it is refused just as on the
  // validation itself.
  StructuralContext field{Level::Field, true, false};
  addMap(children, m, "properties", field);
  auto forbid = [&](std::string_view key, std::string_view detail) {
    at.error("." + std::string(key), forbiddenBody(detail));
  };
  // The tests below differ on purpose between unset and zero: type, title, description and the
  // booleans may be present with an empty or false value, whereas additionalProperties, default,
  // list-type and map-type are refused as soon as they are not null.
  if (!text(m, "type").empty()) forbid("type", "must be empty to be structural");
  if (entry(m, "additionalProperties")) {
    forbid("additionalProperties", "must be undefined to be structural");
  }
  if (entry(m, "default")) forbid("default", "must be undefined to be structural");
  if (!text(m, "title").empty()) forbid("title", "must be empty to be structural");
  if (!text(m, "description").empty()) forbid("description", "must be empty to be structural");
  if (isTrue(m, "nullable")) forbid("nullable", "must be false to be structural");
  if (isTrue(m, "x-kubernetes-preserve-unknown-fields")) {
    forbid("x-kubernetes-preserve-unknown-fields", "must be false to be structural");
  }
  if (isTrue(m, "x-kubernetes-embedded-resource")) {
    forbid("x-kubernetes-embedded-resource", "must be false to be structural");
  }
  if (isTrue(m, "x-kubernetes-int-or-string")) {
    forbid("x-kubernetes-int-or-string", "must be false to be structural");
  }
  if (nonEmptyList(m, "x-kubernetes-list-map-keys")) {
    forbid("x-kubernetes-list-map-keys", "must be empty to be structural");
  }
  if (entry(m, "x-kubernetes-list-type")) {
    forbid("x-kubernetes-list-type", "must be undefined to be structural");
  }
  if (entry(m, "x-kubernetes-map-type")) {
    forbid("x-kubernetes-map-type", "must be undefined to be structural");
  }
  if (nonEmptyList(m, "x-kubernetes-validations")) {
    forbid("x-kubernetes-validations", "must be empty to be structural");
  }
  // Looks for the key itself, so `metadata: null` is refused as well, at whatever depth of nesting
  // the properties stand.
  if (const OrderedMap* props = mapAt(m, "properties"); props && props->find("metadata")) {
    at.error(".properties[metadata]", forbiddenBody("must not be specified in a nested context"));
  }
}

void visitStructural(const OrderedMap& m, const StructuralContext& context, PatternMemo& patterns,
                     At& at, std::vector<Pending<StructuralContext>>& children) {
  // The split between the two rule sets. Everything below runs for nodes of the structural part
  // alone, which is why Level::Root means the true root from here on.
  if (context.nested) {
    visitNested(m, context, patterns, at, children);
    return;
  }
  std::string_view type = text(m, "type");
  bool root = context.level == Level::Root;
  bool embedded = isTrue(m, "x-kubernetes-embedded-resource");
  bool intOrString = isTrue(m, "x-kubernetes-int-or-string");
  bool preserve = isTrue(m, "x-kubernetes-preserve-unknown-fields");
  const OrderedMap* items = mapAt(m, "items");
  // A list under items also reads as missing here, but checkCrdSchema does not start this walk
  // when a non-empty one was found.
  if (type == "array" && !items) at.error(".items", requiredBody("must be specified"));
  if (items) children.push_back({items, ".items", {Level::Item, false, false}});
  addMap(children, m, "properties", StructuralContext{Level::Field, false, false});
  const DataValue* additional = entry(m, "additionalProperties");
  if (additional) {
    // The error doesn't stop the descent: the schema under it is still walked as a field.
    if (root) at.error(".additionalProperties", forbiddenBody("must not be used at the root"));
    if (additional->isMap()) {
      children.push_back(
          {additional->asMap().get(), ".additionalProperties", {Level::Field, false, false}});
    }
  }
  if (intOrString && preserve) {
    at.error(".x-kubernetes-preserve-unknown-fields",
             invalidBody("true", "must be false if x-kubernetes-int-or-string is true"));
  }
  if (intOrString && embedded) {
    at.error(".x-kubernetes-embedded-resource",
             invalidBody("true", "must be false if x-kubernetes-int-or-string is true"));
  }
  // The exception for anyOf needs both the extension and the exact pair. Without
  // x-kubernetes-int-or-string the same anyOf is walked and its types are refused.
  StructuralContext own{context.level, false, intOrString && isIntOrStringPair(listAt(m, "anyOf"))};
  bool skipFirstAllOfAnyOf = false;
  // The alternative spelling, where the pair sits in the first allOf item so that the node can
  // carry further validations beside it.
  if (const List* allOf = listAt(m, "allOf");
      intOrString && allOf && !allOf->items.empty() && allOf->items[0].isMap()) {
    skipFirstAllOfAnyOf = isIntOrStringPair(listAt(*allOf->items[0].asMap(), "anyOf"));
  }
  addValueValidations(m, own, skipFirstAllOfAnyOf, children);
  checkPattern(m, patterns, at);

  // The embedded rule comes first and replaces the general one, so a missing type gives one error.
  // An embedded root of type "array" gets two on .type: one from here and one from the root rule
  // below.
  if (embedded && type != "object") {
    constexpr std::string_view kDetail = "must be object if x-kubernetes-embedded-resource is true";
    at.error(".type",
             type.empty() ? requiredBody(kDetail) : invalidBody(shownString(type), kDetail));
  } else if (type.empty() && !intOrString && !preserve) {
    // Reached for an empty type when neither int-or-string nor preserve-unknown-fields is set;
    // with either of them the type may be left out.
    std::string_view detail = root ? "must not be empty at the root"
                              : context.level == Level::Item
                                  ? "must not be empty for specified array items"
                                  : "must not be empty for specified object fields";
    at.error(".type", requiredBody(detail));
  }
  if (embedded && additional) {
    at.error(".additionalProperties",
             forbiddenBody("must not be used if x-kubernetes-embedded-resource is set"));
  }
  // The empty type is excluded because the checks above have dealt with it.
  if (root && !type.empty() && type != "object") {
    at.error(".type", invalidBody(shownString(type), "must be object at the root"));
  }
  const OrderedMap* props = mapAt(m, "properties");
  // The root and an embedded resource are whole objects with their own kind, apiVersion and
  // metadata, so the types of these fields are fixed there. Elsewhere a property called "kind" is
  // an ordinary field.
  bool checkMetadata = root || embedded;
  if (props && checkMetadata) {
    for (std::string_view key : {"kind", "apiVersion"}) {
      // The fields need not be declared; when they are, the type must be right. A null declaration
      // reads as an empty schema, whose type "" is refused.
      const DataValue* p = props->find(key);
      const OrderedMap* schema = p ? schemaOf(*p) : nullptr;
      if (schema && text(*schema, "type") != "string") {
        at.error(".properties[" + std::string(key) + "].type",
                 invalidBody(shownString(text(*schema, "type")), "must be string"));
      }
    }
  }
  if (const DataValue* p = props ? props->find("metadata") : nullptr) {
    const OrderedMap* metadata = schemaOf(*p);
    if (metadata && checkMetadata && text(*metadata, "type") != "object") {
      at.error(".properties[metadata].type",
               invalidBody(shownString(text(*metadata, "type")), "must be object"));
    }
    // Only the root is held to this. The metadata of an embedded resource must be an object but
    // may specify more.
    if (metadata && root && specifiesMoreThanNames(*metadata)) {
      at.error(".properties[metadata]",
               forbiddenBody("must not specify anything other than name and generateName, but "
                             "metadata is implicitly specified"));
    }
  }
  // An embedded resource must either name its fields or keep unknown ones; with neither, nothing
  // would say what it holds.
  if (embedded && !preserve && !(props && props->Len() > 0)) {
    at.error(".properties",
             requiredBody("must not be empty if x-kubernetes-embedded-resource is true without "
                          "x-kubernetes-preserve-unknown-fields"));
  }
}

// The type name the validator gives a value of the document.
std::string_view schemaTypeOf(const DataValue& v) {
  switch (v.kind()) {
  case DataKind::Bool:
    return "boolean";
  case DataKind::Int:
  case DataKind::Uint:
    return "integer";
  case DataKind::Float:
    return "number";
  case DataKind::List:
    return "array";
  case DataKind::Map:
    return "object";
  // Timestamps land here, as they are sent as text. A null would too, but checkDefault isn't
  // called with one.
  default:
    return "string";
  }
}

// Compares whole names in a comma-separated list. For "integer,string" and "string" the first
// round compares "integer", the second starts at 8, finds no further comma and compares "string".
// With no comma left, the count passed to substr is larger than the rest, which substr clips.
bool listsType(std::string_view types, std::string_view type) {
  for (size_t start = 0; start <= types.size();) {
    size_t comma = types.find(',', start);
    if (types.substr(start, comma - start) == type) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Only Int and Float are converted; a Uint gives no number, so a bound or enum option of that kind
// is left unjudged.
std::optional<double> number(const DataValue* v) {
  if (!v) return std::nullopt;
  if (v->kind() == DataKind::Int) return static_cast<double>(v->asInt());
  if (v->kind() == DataKind::Float) return v->asFloat();
  return std::nullopt;
}

// A bound against the default `value`, as the validator compares them: an integer with
// the bound cut to an integer, which it says as such; only bounds that both readings
// agree on are checked.
void checkBound(const DataValue& value, const OrderedMap& m, bool maximum, At& at) {
  std::optional<double> bound = number(entry(m, maximum ? "maximum" : "minimum"));
  if (!bound) return;
  // The exclusive flags are booleans beside the bound, not bounds of their own, so one without its
  // minimum or maximum has no effect.
  bool exclusive = isTrue(m, maximum ? "exclusiveMaximum" : "exclusiveMinimum");
  std::string said;
  bool fails = false;
  if (value.kind() == DataKind::Int) {
    // Skips a bound with a fraction or a magnitude near the end of the int64 range, which also
    // keeps the cast below defined. Infinity and NaN leave here too: the first by its size, the
    // second because it equals nothing.
    if (*bound != std::trunc(*bound) || std::fabs(*bound) >= 9.2e18) return;
    auto b = static_cast<int64_t>(*bound);
    int64_t v = value.asInt();
    // The comparison states the failure, not the rule. With an exclusive maximum of 10 and a
    // default of 10, v >= b holds and the text ends in "should be less than 10"; without
    // `exclusive`, 10 > 10 is false and the default passes.
    fails = maximum ? (exclusive ? v >= b : v > b) : (exclusive ? v <= b : v < b);
    said = std::to_string(b);
  } else if (value.kind() == DataKind::Float) {
    double v = value.asFloat();
    fails =
        maximum ? (exclusive ? v >= *bound : v > *bound) : (exclusive ? v <= *bound : v < *bound);
    said = goFloat(*bound);
  } else {
    return;
  }
  if (!fails) return;
  std::string detail = maximum ? (exclusive ? " in body should be less than "
                                            : " in body should be less than or equal to ")
                               : (exclusive ? " in body should be greater than "
                                            : " in body should be greater than or equal to ");
  at.error(".default", invalidBody(shownValue(value), detail + said));
}

// Whether `value` is one of `options` as the validator compares them, or nothing when
// the options mix kinds whose comparison turns on Go's conversions.
std::optional<bool> inEnum(const DataValue& value, const List& options) {
  // All options are looked at even after a match, because one option of an incomparable kind makes
  // the answer unknown: "a" against ["a", 1] gives nothing, not true. An integer default may match
  // a float option, but a float default against an integer option is left undecided.
  bool found = false;
  for (const DataValue& option : options.items) {
    if (value.isString() && option.isString()) {
      found = found || value.asString() == option.asString();
    } else if (value.kind() == DataKind::Bool && option.kind() == DataKind::Bool) {
      found = found || value.asBool() == option.asBool();
    } else if (value.kind() == DataKind::Int && number(&option)) {
      found = found || static_cast<double>(value.asInt()) == *number(&option);
    } else if (value.kind() == DataKind::Float && option.kind() == DataKind::Float) {
      found = found || value.asFloat() == option.asFloat();
    } else {
      return std::nullopt;
    }
  }
  return found;
}

// Judges a default against the type, length, bounds and enum of its own node. The checks are
// independent, so one default can give several errors; the members of an object or list default
// are not looked into.
void checkDefault(const OrderedMap& m, const DataValue& value, At& at) {
  std::string types(text(m, "type"));
  // The extension replaces whatever type is declared, so both an integer and a string default pass
  // the check below.
  if (isTrue(m, "x-kubernetes-int-or-string")) types = "integer,string";
  bool formatted = !text(m, "format").empty();
  bool scalarText = value.isString() || value.kind() == DataKind::Timestamp;
  std::string_view kind = schemaTypeOf(value);
  bool numeric = listsType(types, "integer") || listsType(types, "number");
  // Without a format the type is compared whenever one is given. With a format it is compared only
  // when the declared type is numeric and the default is text or a list: integer with int32 and
  // the default "a" is judged, while the default 5 is not, nor is any default of a formatted
  // string.
  if (!types.empty() && !(formatted && !scalarText && !value.isList()) &&
      !(formatted && !numeric && (scalarText || value.isList()))) {
    // A float without a fraction counts as an integer, so 3.0 passes for type integer and 3.5 does
    // not. The other way round, an integer always passes for type number.
    bool integral =
        value.kind() == DataKind::Float && value.asFloat() == std::trunc(value.asFloat());
    bool matches = listsType(types, kind) ||
                   (kind == "number" && integral && listsType(types, "integer")) ||
                   (kind == "integer" && listsType(types, "number"));
    if (!matches) {
      at.error(".default", invalidBody(shownString(kind), " in body must be of type " + types +
                                                              ": " + shownString(kind)));
    }
  }
  if (const DataValue* min = entry(m, "minLength");
      min && min->kind() == DataKind::Int && value.isString()) {
    // Length is counted in code points rather than bytes, so "é" has length 1 although it takes
    // two bytes in UTF-8.
    size_t runes = countCodePoints(value.asString());
    if (static_cast<int64_t>(runes) < min->asInt()) {
      at.error(".default",
               invalidBody(shownValue(value), " in body should be at least " +
                                                  std::to_string(min->asInt()) + " chars long"));
    }
  }
  // A node with a format skips both bounds.
  if (!formatted) {
    checkBound(value, m, false, at);
    checkBound(value, m, true, at);
  }
  if (const List* options = listAt(m, "enum"); options && !options->items.empty()) {
    // The comparison with false is deliberate: an undecided result is an empty optional, which is
    // not equal to false, so it raises no error. Writing !inEnum(...) would turn undecided into
    // refused.
    if (inEnum(value, *options) == false) {
      std::vector<std::string> supported;
      for (const DataValue& option : options->items) {
        supported.push_back(option.isString() ? std::string(option.asString())
                                              : shownValue(option));
      }
      at.error(".default", unsupportedBody(shownValue(value), supported));
    }
  }
}

struct DefaultsContext {
  bool resourceRoot = false;  // the root or an embedded resource: its meta fields are apart
};

// Follows items and properties only, so a default under additionalProperties or under a value
// validation is not judged here.
void visitDefaults(const OrderedMap& m, const DefaultsContext& context, At& at,
                   std::vector<Pending<DefaultsContext>>& children) {
  if (const DataValue* value = entry(m, "default")) checkDefault(m, *value, at);
  if (const OrderedMap* items = mapAt(m, "items")) {
    // The flag is read from the child itself, as being embedded is a trait of the item's schema
    // and is not inherited from the list around it.
    children.push_back({items, ".items", {isTrue(*items, "x-kubernetes-embedded-resource")}});
  }
  bool resource = context.resourceRoot || isTrue(m, "x-kubernetes-embedded-resource");
  if (const OrderedMap* props = mapAt(m, "properties")) {
    for (const auto& e : props->entries()) {
      std::string_view key = e.key.view();
      // The defaults of ObjectMeta and TypeMeta are judged as metadata, which is not
      // modelled here.
      if (resource && (key == "metadata" || key == "apiVersion" || key == "kind")) continue;
      // A null property becomes an empty schema, which has neither a default nor children, so
      // visiting it adds no errors.
      const OrderedMap* child = schemaOf(e.value);
      if (!child) continue;
      children.push_back({child,
                          ".properties" + keySegment(key),
                          {isTrue(*child, "x-kubernetes-embedded-resource")}});
    }
  }
}

// Whether some node of `schema`, anywhere the server looks for extensions, meets `test`.
template <class Test>
bool anyNode(const DataValue& schema, Test&& test) {
  // Carries no paths and promises no order, as the answer is a plain yes or no; the search ends at
  // the first node that meets the test.
  std::vector<const OrderedMap*> stack;
  if (const OrderedMap* m = schemaOf(schema)) stack.push_back(m);
  auto push = [&](const DataValue* v) {
    if (v && v->isMap()) stack.push_back(v->asMap().get());
  };
  while (!stack.empty()) {
    const OrderedMap& m = *stack.back();
    stack.pop_back();
    if (test(m)) return true;
    // `items` occurs in this group and in the next because it may be a schema or a list of
    // schemas. push ignores whatever is not a mapping, such as a boolean additionalProperties.
    for (std::string_view key : {"items", "not", "additionalProperties", "additionalItems"}) {
      push(entry(m, key));
    }
    for (std::string_view key : {"items", "allOf", "anyOf", "oneOf"}) {
      if (const List* list = listAt(m, key)) {
        for (const DataValue& v : list->items) push(&v);
      }
    }
    // Fields that the generic rules refuse, such as patternProperties, are searched as well, so an
    // extension or a default inside one still counts.
    for (std::string_view key :
         {"properties", "patternProperties", "definitions", "dependencies"}) {
      if (const OrderedMap* map = mapAt(m, key)) {
        for (const auto& e : map->entries()) push(&e.value);
      }
    }
  }
  return false;
}

}  // namespace

// checkSpec asks this before any schema is checked, and one hit makes it demand a structural
// schema for the entire definition.
bool usesKubernetesExtensions(const DataValue& schema) {
  return anyNode(schema, [](const OrderedMap& m) {
    return isTrue(m, "x-kubernetes-embedded-resource") ||
           entry(m, "x-kubernetes-preserve-unknown-fields") ||
           isTrue(m, "x-kubernetes-int-or-string");
  });
}

// A null default does not count, in line with visitDefaults, which does not judge one either.
bool holdsDefaults(const DataValue& schema) {
  return anyNode(schema, [](const OrderedMap& m) { return entry(m, "default") != nullptr; });
}

// Runs the walks in a fixed order, each depending on the one before: the generic rules find out
// whether a structural schema can be built, and the structural rules decide whether the defaults
// are worth judging.
void checkCrdSchema(const DataValue& schema, std::string_view path, const SchemaRules& rules,
                    PatternMemo& patterns, FieldErrors& errors) {
  const OrderedMap* root = schemaOf(schema);
  // A schema that is a scalar or a list is passed over without an error; a null one is checked as
  // an empty schema.
  if (!root) return;
  if (isTrue(*root, "nullable")) {
    errors.add(std::string(path) + ".nullable",
               forbiddenBody("nullable cannot be true at the root"));
  }
  GenericWalk generic{rules};
  // `generic` is passed as an lvalue, so walk uses this very object and the itemsList it sets can
  // be read on the next line.
  walk(*root, path, false, errors, generic);
  if (!rules.structural || generic.itemsList) return;
  // The server sorts these, whose order its maps would otherwise make random.
  FieldErrors structural(errors.room());
  // Collected in a list of its own, limited to the room left in `errors`, so that the sort below
  // touches these errors and leaves the generic ones in the order found.
  walk(*root, path, StructuralContext{}, structural,
       [&](const OrderedMap& m, const StructuralContext& context, At& at,
           std::vector<Pending<StructuralContext>>& children) {
         visitStructural(m, context, patterns, at, children);
       });
  // Taken before the append moves the list away. more() is asked as well as size(), so that an
  // error found when there was no room left still counts.
  bool clean = structural.size() == 0 && !structural.more();
  std::sort(structural.texts().begin(), structural.texts().end());
  errors.append(std::move(structural));
  // Only structural errors hold back the defaults walk; an error from the generic rules alone does
  // not.
  if (!rules.defaults || !clean) return;
  // Starts with resourceRoot set, so metadata, apiVersion and kind directly under the root are
  // left out.
  walk(*root, path, DefaultsContext{true}, errors, visitDefaults);
}

}  // namespace crdforge
