// ServerChecks: the fixed schemas, built once on first use.
#include "kubernetes/kubernetes_fields.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "pattern/pattern_translate.hpp"

namespace crdforge {

namespace {

// Which rules a "metadata" schema holds.
enum class MetaRules {
  Root,        // the resource's own
  Embedded,    // an embedded resource's
  DecodeOnly,  // only the ObjectMeta type
};

DataValue types(std::string_view a, std::string_view b) { return listOf({text(a), text(b)}); }

// A pattern of the server's code (RE2) as validators read it, respelled through the
// rewrite's memo (`m`, which every builder here passes on). The fixed patterns all have an
// exact respelling; the tests hold each one to that.
DataValue re2(PatternMemo& m, std::string_view pattern) { return text(m.translate(pattern).text); }

DataValue patterned(PatternMemo& m, std::string_view pattern) {
  return mapOf({{"pattern", re2(m, pattern)}});
}

// Go decodes a JSON null into any field as its zero value, so every ObjectMeta field
// takes null beside its own type.
DataValue orNull(std::string_view type) { return mapOf({{"type", types(type, "null")}}); }

// Name syntax, as apimachinery's validation spells it.
constexpr std::string_view kDnsLabel = "[a-z0-9](?:[-a-z0-9]*[a-z0-9])?";
constexpr std::string_view kDnsSubdomain =
    "[a-z0-9](?:[-a-z0-9]*[a-z0-9])?(?:\\.[a-z0-9](?:[-a-z0-9]*[a-z0-9])?)*";
constexpr std::string_view kDnsSubdomainAnyCase =
    "[a-zA-Z0-9](?:[-a-zA-Z0-9]*[a-zA-Z0-9])?(?:\\.[a-zA-Z0-9](?:[-a-zA-Z0-9]*[a-zA-Z0-9])?)*";
// The name part of a qualified name, at most 63 characters.
constexpr std::string_view kQualifiedNamePart = "[A-Za-z0-9](?:[-A-Za-z0-9_.]{0,61}[A-Za-z0-9])?";
constexpr std::string_view kLabelValue = "^(?:(?:[A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?$";

std::string anchored(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string s = "^";
  s.append(a).append(b).append(c).append("$");
  return s;
}

// A label key, or (`anyCase`) an annotation key, which the server lower-cases first:
// NAME or PREFIX/NAME, PREFIX a DNS subdomain of at most 253 characters.
DataValue qualifiedName(PatternMemo& m, bool anyCase) {
  std::string syntax = "^(?:";
  syntax.append(anyCase ? kDnsSubdomainAnyCase : kDnsSubdomain).append("/)?");
  syntax.append(kQualifiedNamePart).append("$");
  return mapOf(
      {{"allOf", listOf({patterned(m, syntax), patterned(m, "^(?:[^/]*|[^/]{1,253}/(?s:.*))$")})}});
}

// A text that is empty (the server treats it as absent) or that `rule` accepts.
DataValue emptyOr(DataValue rule) {
  return mapOf({{"type", types("string", "null")},
                {"anyOf", listOf({mapOf({{"maxLength", DataValue::integer(0)}}), rule})}});
}

DataValue lengthAndPattern(PatternMemo& m, int64_t max, std::string_view pattern) {
  return mapOf({{"maxLength", DataValue::integer(max)}, {"pattern", re2(m, pattern)}});
}

DataValue int64OrNull() {
  return mapOf({{"type", types("integer", "null")},
                {"minimum", DataValue::integer(INT64_MIN)},
                {"maximum", DataValue::integer(INT64_MAX)}});
}

// metav1.Time: null, or a text that Go's time.Parse reads as RFC 3339.
constexpr std::string_view kDate =
    "(?:[0-9]{4}-(?:(?:0[1-9]|1[0-2])-(?:0[1-9]|1[0-9]|2[0-8])|(?:0[13-9]|1[0-2])-(?:29|30)|"
    "(?:0[13578]|1[02])-31)|(?:[0-9]{2}(?:0[48]|[2468][048]|[13579][26])|"
    "(?:[02468][048]|[13579][26])00)-02-29)";
constexpr std::string_view kClock = "(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]";

DataValue metaTime(PatternMemo& m) {
  std::string p = anchored(kDate, "T", kClock);
  p.insert(p.size() - 1, "(?:[.,][0-9]+)?(?:Z|[+-][0-9]{2}:[0-9]{2})");
  return mapOf({{"type", types("string", "null")}, {"pattern", re2(m, p)}});
}

DataValue ownerReference(PatternMemo& m, MetaRules rules) {
  DataValue flag = orNull("boolean");
  if (rules == MetaRules::DecodeOnly) {
    DataValue s = orNull("string");
    return mapOf({{"type", types("object", "null")},
                  {"properties", mapOf({{"apiVersion", s},
                                        {"kind", s},
                                        {"name", s},
                                        {"uid", s},
                                        {"controller", flag},
                                        {"blockOwnerDeletion", flag}})},
                  {"additionalProperties", DataValue::boolean(false)}});
  }
  // Each of the four must be a non-empty text (a missing or null one is empty); the
  // version part of apiVersion must not be empty.
  DataValue nonEmpty = mapOf({{"type", text("string")}, {"minLength", DataValue::integer(1)}});
  DataValue event = mapOf(
      {{"properties", mapOf({{"apiVersion", mapOf({{"enum", listOf({text("v1"), text("/v1")})}})},
                             {"kind", mapOf({{"const", text("Event")}})}})},
       {"required", listOf({text("apiVersion"), text("kind")})}});
  return mapOf(
      {{"type", text("object")},
       {"properties", mapOf({{"apiVersion", mapOf({{"type", text("string")},
                                                   {"pattern", re2(m, "^(?:[^/]*/)?[^/]+$")}})},
                             {"kind", nonEmpty},
                             {"name", nonEmpty},
                             {"uid", nonEmpty},
                             {"controller", flag},
                             {"blockOwnerDeletion", flag}})},
       {"additionalProperties", DataValue::boolean(false)},
       {"required", listOf({text("apiVersion"), text("kind"), text("name"), text("uid")})},
       {"not", event}});
}

DataValue managedFields(PatternMemo& m) {
  DataValue s = orNull("string");
  return mapOf({{"type", types("array", "null")},
                {"items", mapOf({{"type", types("object", "null")},
                                 {"properties", mapOf({{"manager", s},
                                                       {"operation", s},
                                                       {"apiVersion", s},
                                                       {"time", metaTime(m)},
                                                       {"fieldsType", s},
                                                       {"fieldsV1", mapOf({})},
                                                       {"subresource", s}})},
                                 {"additionalProperties", DataValue::boolean(false)}})}});
}

DataValue finalizers(PatternMemo& m, MetaRules rules) {
  if (rules == MetaRules::DecodeOnly) {
    return mapOf({{"type", types("array", "null")}, {"items", orNull("string")}});
  }
  // A null element is the empty name, which is not a qualified name.
  DataValue item = qualifiedName(m, false);
  item.asMap()->Set("type", text("string"));
  auto has = [](std::string_view name) {
    return mapOf({{"contains", mapOf({{"const", text(name)}})}});
  };
  return mapOf({{"type", types("array", "null")},
                {"items", item},
                {"not", mapOf({{"type", text("array")},
                               {"allOf", listOf({has("orphan"), has("foregroundDeletion")})}})}});
}

DataValue labels(PatternMemo& m, MetaRules rules) {
  if (rules == MetaRules::DecodeOnly) {
    return mapOf({{"type", types("object", "null")}, {"additionalProperties", orNull("string")}});
  }
  DataValue value = mapOf({{"type", types("string", "null")},
                           {"maxLength", DataValue::integer(63)},
                           {"pattern", re2(m, kLabelValue)}});
  return mapOf({{"type", types("object", "null")},
                {"propertyNames", qualifiedName(m, false)},
                {"additionalProperties", value}});
}

DataValue annotations(PatternMemo& m, MetaRules rules) {
  // The total size limit (256 KiB of keys and values) is beyond a schema.
  DataValue schema =
      mapOf({{"type", types("object", "null")}, {"additionalProperties", orNull("string")}});
  if (rules != MetaRules::DecodeOnly) schema.asMap()->Set("propertyNames", qualifiedName(m, true));
  return schema;
}

// The generated name, the first 58 bytes of generateName and five more lowercase letters
// and digits, must be a DNS subdomain: the first 58 characters hold no fault of one.
// RE2 has no lookahead; both validators' dialects do, and read this the same.
constexpr std::string_view kGeneratedNamePrefix =
    "^(?![-.])(?![\\s\\S]{0,56}(?:\\.[-.]|-\\.))(?![\\s\\S]{0,57}[^a-z0-9.-])";

DataValue objectMetaFor(PatternMemo& m, MetaRules rules, bool namespaced) {
  DataValue s = orNull("string");
  DataValue name = s;
  DataValue generateName = s;
  DataValue namespaceName = s;
  if (rules == MetaRules::Root) {
    name = emptyOr(lengthAndPattern(m, 253, anchored(kDnsSubdomain)));
    // generateName may end in '-': its last two characters are then read as "a".
    std::string prefix = "(?:[a-z0-9](?:[-a-z0-9]*[a-z0-9])?\\.)*(?:[a-z0-9][-a-z0-9]*)?";
    generateName = emptyOr(lengthAndPattern(m, 253, anchored(kDnsSubdomain)));
    generateName.asMap()->find("anyOf")->asList()->items.push_back(
        lengthAndPattern(m, 254, anchored(prefix, "[\\x00-\\x7f]-")));
  } else if (rules == MetaRules::Embedded) {
    // Any text that can be one segment of a URL path.
    name = mapOf({{"type", types("string", "null")},
                  {"pattern", re2(m, "^[^/%]*$")},
                  {"not", mapOf({{"enum", listOf({text("."), text("..")})}})}});
    generateName = mapOf({{"type", types("string", "null")}, {"pattern", re2(m, "^[^/%]*$")}});
  }
  if (rules == MetaRules::Embedded || (rules == MetaRules::Root && namespaced)) {
    namespaceName = emptyOr(lengthAndPattern(m, 63, anchored(kDnsLabel)));
  }
  DataValue out = mapOf(
      {{"type", rules == MetaRules::Root ? text("object") : types("object", "null")},
       {"properties", mapOf({{"name", name},
                             {"generateName", generateName},
                             {"namespace", namespaceName},
                             {"selfLink", s},
                             {"uid", s},
                             {"resourceVersion", s},
                             {"generation", int64OrNull()},
                             {"creationTimestamp", metaTime(m)},
                             {"deletionTimestamp", metaTime(m)},
                             {"deletionGracePeriodSeconds", int64OrNull()},
                             {"labels", labels(m, rules)},
                             {"annotations", annotations(m, rules)},
                             {"ownerReferences", mapOf({{"type", types("array", "null")},
                                                        {"items", ownerReference(m, rules)}})},
                             {"finalizers", finalizers(m, rules)},
                             {"managedFields", managedFields(m)}})},
       {"additionalProperties", DataValue::boolean(false)}});
  if (rules == MetaRules::Root) {
    // A resource needs a name, or a generateName to make one from.
    DataValue named =
        mapOf({{"required", listOf({text("name")})},
               {"properties", mapOf({{"name", mapOf({{"type", text("string")},
                                                     {"minLength", DataValue::integer(1)}})}})}});
    DataValue generated =
        mapOf({{"required", listOf({text("generateName")})},
               {"properties",
                mapOf({{"generateName", mapOf({{"type", text("string")},
                                               {"minLength", DataValue::integer(1)},
                                               {"pattern", text(kGeneratedNamePrefix)}})}})}});
    out.asMap()->appendNew("anyOf", listOf({named, generated}));
  }
  return out;
}

// Go's time.ParseDuration, without its overflow past 290 years.
constexpr std::string_view kGoDuration =
    "^[-+]?(?:0|(?:(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:ns|us|\u00b5s|\u03bcs|ms|s|m|h))+)$";
// The fallback reading: some run of digits, blanks, then a run of letters that names a
// unit (a whole short name, or a long name's start).
constexpr std::string_view kUnitDuration =
    "[0-9][\\t\\n\\f\\r ]*(?:(?:[nN][sS]|[uU][sS]|\u00b5[sS]|[mM][sS]|[sS]|[mM]|[hH]|[hH][rR]|"
    "[dD]|[wW]|[wW][kK])(?:[^A-Za-z\u00b5]|$)|[nN][aA][nN][oO]|[mM][iI][cC][rR][oO]|"
    "[mM][iI][lL][lL][iI]|[sS][eE][cC]|[mM][iI][nN]|[hH][oO][uU][rR]|[dD][aA][yY]|"
    "[wW][eE][eE][kK])";

// Decimal texts (without leading zeros) above `limit`, which has no leading zero.
std::string decimalAbove(std::string_view limit) {
  std::string out = "[1-9][0-9]{" + std::to_string(limit.size()) + ",}";
  for (size_t i = 0; i < limit.size(); ++i) {
    char d = limit[i];
    if (d == '9') continue;
    out.append("|").append(limit.substr(0, i));
    out.append("[").append(1, static_cast<char>(d + 1)).append("-9]");
    if (size_t rest = limit.size() - i - 1; rest > 0) {
      out.append("[0-9]{").append(std::to_string(rest)).append("}");
    }
  }
  return out;
}

DataValue durationCheck(PatternMemo& m) {
  // The fallback fails as a whole when one of its runs of digits is past an int64.
  std::string tooBig =
      "(?:^|[^0-9])0*(?:" + decimalAbove("9223372036854775807") + ")[\\t\\n\\f\\r ]*[A-Za-z\u00b5]";
  DataValue fallback =
      mapOf({{"pattern", re2(m, kUnitDuration)},
             {"not", mapOf({{"type", text("string")}, {"pattern", re2(m, tooBig)}})}});
  return mapOf({{"anyOf", listOf({patterned(m, kGoDuration), fallback})}});
}

// strfmt's date-time check: the text is lower-cased and cut at each "t"; the part before
// the first must be a date, the part after it a time; anything past a second "t" is not
// looked at.
DataValue dateTimeCheck(PatternMemo& m) {
  std::string p = anchored(kDate, "[tT]", kClock);
  p.insert(p.size() - 1, "(?:[^\\ntT][0-9]+)?(?:[zZ]|[+-][0-9]{2}:[0-9]{2})(?:[tT](?s:.*))?");
  return patterned(m, p);
}

constexpr std::string_view kHex = "[0-9a-fA-F]";

std::string hex(int n) { return std::string(kHex) + "{" + std::to_string(n) + "}"; }

// Go's net.ParseMAC: 6, 8 or 20 octets as pairs split by ':' or '-', or as groups of four
// split by '.'.
std::string macPattern() {
  std::string p = "^(?:";
  const char* sep = "";
  for (std::string_view split : {":", "-"}) {
    for (int n : {5, 7, 19}) {
      p.append(sep).append(hex(2)).append("(?:").append(split).append(hex(2)).append("){");
      p.append(std::to_string(n)).append("}");
      sep = "|";
    }
  }
  for (int n : {2, 3, 9}) {
    p.append("|").append(hex(4)).append("(?:\\.").append(hex(4)).append("){");
    p.append(std::to_string(n)).append("}");
  }
  return p + ")$";
}

std::string uuidPattern(std::string_view version, bool variant) {
  std::string p = "^" + hex(8) + "-?" + hex(4) + "-?";
  p.append(version.empty() ? hex(4) : std::string(version) + hex(3)).append("-?");
  p.append(variant ? "[89abAB]" + hex(3) : hex(4)).append("-?").append(hex(12)).append("$");
  return p;
}

constexpr std::string_view kOctet = "0*(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])";

// The check of a format the server checks (null when no schema holds it), by its name
// with the dashes removed; false when the server drops the format.
bool formatCheck(PatternMemo& m, std::string_view name, DataValue& check) {
  if (name == "bsonobjectid") {
    check = patterned(m, anchored(hex(24)));
  } else if (name == "uuid") {
    check = patterned(m, uuidPattern("", false));
  } else if (name == "uuid3") {
    check = patterned(m, uuidPattern("3", false));
  } else if (name == "uuid4") {
    check = patterned(m, uuidPattern("4", true));
  } else if (name == "uuid5") {
    check = patterned(m, uuidPattern("5", true));
  } else if (name == "ssn") {
    check = patterned(m, "^[0-9]{3}[- ][0-9]{2}[- ][0-9]{4}$");
  } else if (name == "hexcolor") {
    check = patterned(m, "^#?(?:" + hex(3) + "|" + hex(6) + ")$");
  } else if (name == "rgbcolor") {
    std::string part = "\\s*(0|[1-9]\\d?|1\\d\\d?|2[0-4]\\d|25[0-5])\\s*";
    check = patterned(m, "^rgb\\(" + part + "," + part + "," + part + "\\)$");
  } else if (name == "byte") {
    check = patterned(
        m, "^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=|[A-Za-z0-9+/]{4})$");
  } else if (name == "date") {
    check = patterned(m, anchored(kDate));
  } else if (name == "datetime") {
    check = dateTimeCheck(m);
  } else if (name == "duration") {
    check = durationCheck(m);
  } else if (name == "mac") {
    check = patterned(m, macPattern());
  } else if (name == "ipv4") {
    // IPv4 as the server's lenient parser reads it (leading zeros allowed). An IPv6 text
    // with an IPv4 tail also passes there; no pattern here holds that.
    std::string octet(kOctet);
    check = patterned(m, anchored(octet + "\\." + octet + "\\." + octet + "\\.", octet));
  } else if (name == "password" || name == "uri" || name == "email" || name == "hostname" ||
             name == "ipv6" || name == "cidr" || name == "isbn" || name == "isbn10" ||
             name == "isbn13" || name == "creditcard") {
    // Every text is a password. The others are checked by Go code that no pattern holds
    // exactly (URL, mail address and CIDR parsers, Unicode classes, check digits):
    // validators are left to accept every text.
    check = DataValue();
  } else {
    return false;
  }
  return true;
}

constexpr std::string_view kSharedNames[kSharedSchemas] = {
    "objectMeta", "embeddedObjectMeta", "objectMetaTypes", "embeddedApiVersion", "embeddedKind"};

DataValue sharedSchema(PatternMemo& m, SharedSchema schema, bool namespaced) {
  switch (schema) {
  case SharedSchema::ObjectMeta:
    return objectMetaFor(m, MetaRules::Root, namespaced);
  case SharedSchema::EmbeddedObjectMeta:
    return objectMetaFor(m, MetaRules::Embedded, true);
  case SharedSchema::ObjectMetaTypes:
    return objectMetaFor(m, MetaRules::DecodeOnly, true);
  case SharedSchema::EmbeddedApiVersion:
    // Non-empty, and a GROUP/VERSION.
    return mapOf({{"type", text("string")},
                  {"minLength", DataValue::integer(1)},
                  {"pattern", re2(m, "^[^/]*(?:/[^/]*)?$")}});
  case SharedSchema::EmbeddedKind:
    return mapOf({{"type", text("string")},
                  {"maxLength", DataValue::integer(63)},
                  {"pattern", re2(m, "^[A-Za-z](?:[-A-Za-z0-9]*[A-Za-z0-9])?$")}});
  }
  return DataValue();
}

}  // namespace

std::string_view sharedSchemaName(SharedSchema schema) {
  return kSharedNames[static_cast<size_t>(schema)];
}

bool isSharedSchemaName(std::string_view name) {
  for (std::string_view n : kSharedNames) {
    if (n == name) return true;
  }
  return false;
}

const DataValue& ServerChecks::shared(SharedSchema schema, bool namespaced) {
  bool outsideNamespaces = schema == SharedSchema::ObjectMeta && !namespaced;
  DataValue& slot = shared_[outsideNamespaces ? kSharedSchemas : static_cast<size_t>(schema)];
  if (slot.isNull()) slot = sharedSchema(patterns_, schema, namespaced);
  return slot;
}

const ServerFormat* ServerChecks::format(std::string_view format) {
  std::string name;
  name.reserve(format.size());
  for (char c : format) {
    if (c != '-') name += c;
  }
  if (auto it = formats_.find(name); it != formats_.end()) return &it->second;
  ServerFormat f;
  if (!formatCheck(patterns_, name, f.check)) return nullptr;
  return &formats_.emplace(std::move(name), std::move(f)).first->second;
}

}  // namespace crdforge
