// ServerChecks: the fixed schemas, built once on first use.
#include "kubernetes/kubernetes_fields.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include "data/literal.hpp"
#include "data/ordered_map.hpp"
#include "data/value_arena.hpp"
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
// The name part of a qualified name (at most 63 characters, checked apart).
constexpr std::string_view kQualifiedNamePart = "[A-Za-z0-9](?:[-A-Za-z0-9_.]*[A-Za-z0-9])?";
constexpr std::string_view kLabelValue = "^(?:(?:[A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?$";

// What the server says about each, in its own words.
constexpr std::string_view kDnsSubdomainText =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', and must start and end with an alphanumeric character";
constexpr std::string_view kDnsLabelText =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and "
    "must start and end with an alphanumeric character";
constexpr std::string_view kQualifiedNameText =
    "a qualified name must consist of alphanumeric characters, '-', '_' or '.', and must start "
    "and end with an alphanumeric character with an optional DNS subdomain prefix and '/'";
constexpr std::string_view kNamePartText =
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end "
    "with an alphanumeric character";
constexpr std::string_view kLabelValueText =
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character";
constexpr std::string_view kTimeText =
    "must be a time as RFC 3339 writes it, which Go parses as \"2006-01-02T15:04:05Z07:00\"";

std::string noMoreThan(int64_t n) {
  return "must be no more than " + std::to_string(n) + " characters";
}

std::string anchored(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::string s = "^";
  s.append(a).append(b).append(c).append("$");
  return s;
}

// One check, titled with the server's text for its fault: editors name a refusing
// schema's title beside the refusal.
DataValue titled(std::string_view title, DataValue check) {
  MapPtr m = NewOrderedMap();
  m->appendNew("title", text(title));
  for (const auto& e : check.asMap()->entries()) m->appendNew(e.key, e.value);
  return DataValue::map(std::move(m));
}

DataValue allOf(std::initializer_list<DataValue> checks) { return single("allOf", listOf(checks)); }

// A label key, or (`anyCase`) an annotation key, which the server lower-cases first:
// NAME or PREFIX/NAME, PREFIX a DNS subdomain of at most 253 characters. One check per
// fault the server names, in the order it names them.
DataValue qualifiedName(PatternMemo& m, bool anyCase) {
  std::string prefix = "^(?:";
  prefix.append(anyCase ? kDnsSubdomainAnyCase : kDnsSubdomain).append("/)?[^/]*$");
  return allOf({
      titled(kQualifiedNameText, patterned(m, "^[^/]*(?:/[^/]*)?$")),
      titled(std::string("prefix part ").append(kDnsSubdomainText), patterned(m, prefix)),
      titled("prefix part " + noMoreThan(253), patterned(m, "^(?:[^/]*|[^/]{1,253}/(?s:.*))$")),
      titled(kNamePartText, patterned(m, anchored("(?:[^/]*/)?", kQualifiedNamePart))),
      titled("name part " + noMoreThan(63), patterned(m, "^(?:[^/]*/)?[^/]{0,63}$")),
  });
}

// A text that is empty (the server treats it as absent) or that `rule` accepts.
DataValue emptyOr(DataValue rule) {
  return mapOf({{"type", types("string", "null")},
                {"if", mapOf({{"const", text("")}})},
                {"else", std::move(rule)}});
}

// At most `max` characters and a match of `pattern`, each with the server's text.
DataValue dnsName(PatternMemo& m, int64_t max, std::string_view pattern, std::string_view fault) {
  return allOf({titled(noMoreThan(max), mapOf({{"maxLength", DataValue::integer(max)}})),
                titled(fault, patterned(m, anchored(pattern)))});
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
  return mapOf(
      {{"type", types("string", "null")}, {"allOf", listOf({titled(kTimeText, patterned(m, p))})}});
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
  constexpr std::string_view kVersionText = "version must not be empty";
  auto nonEmpty = [](std::string_view name) {
    return mapOf({{"type", text("string")},
                  {"allOf", listOf({titled(std::string(name) + " must not be empty",
                                           mapOf({{"minLength", DataValue::integer(1)}}))})}});
  };
  auto needed = [&](std::string_view name) {
    std::string fault =
        name == "apiVersion" ? std::string(kVersionText) : std::string(name) + " must not be empty";
    return titled(fault, mapOf({{"required", listOf({text(name)})}}));
  };
  // An Event of the core group cannot own anything.
  DataValue event = titled(
      "/v1, Kind=Event is disallowed from being an owner",
      mapOf({{"if", mapOf({{"required", listOf({text("apiVersion")})},
                           {"properties",
                            single("apiVersion",
                                   mapOf({{"enum", listOf({text("v1"), text("/v1")})}}))}})},
             {"then", single("properties",
                             single("kind", single("not", mapOf({{"const", text("Event")}}))))}}));
  return mapOf(
      {{"type", text("object")},
       {"properties",
        mapOf({{"apiVersion",
                mapOf({{"type", text("string")},
                       {"allOf",
                        listOf({titled(kVersionText, patterned(m, "^(?:[^/]*/)?[^/]+$"))})}})},
               {"kind", nonEmpty("kind")},
               {"name", nonEmpty("name")},
               {"uid", nonEmpty("uid")},
               {"controller", flag},
               {"blockOwnerDeletion", flag}})},
       {"additionalProperties", DataValue::boolean(false)},
       {"allOf",
        listOf({needed("apiVersion"), needed("kind"), needed("name"), needed("uid"), event})}});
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
  DataValue both = titled(
      "finalizer orphan and foregroundDeletion cannot be both set",
      mapOf({{"if", single("contains", mapOf({{"const", text("orphan")}}))},
             {"then",
              single("items", single("not", mapOf({{"const", text("foregroundDeletion")}})))}}));
  return mapOf({{"type", types("array", "null")}, {"items", item}, {"allOf", listOf({both})}});
}

DataValue labels(PatternMemo& m, MetaRules rules) {
  if (rules == MetaRules::DecodeOnly) {
    return mapOf({{"type", types("object", "null")}, {"additionalProperties", orNull("string")}});
  }
  DataValue value = mapOf(
      {{"type", types("string", "null")},
       {"allOf", listOf({titled(noMoreThan(63), mapOf({{"maxLength", DataValue::integer(63)}})),
                         titled(kLabelValueText, patterned(m, kLabelValue))})}});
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

// generateName may end in '-', whose last two characters the server then reads as "a":
// a DNS subdomain of at most 253 characters, or a text of at most 254 that ends so.
DataValue generateNameRule(PatternMemo& m) {
  std::string prefix = "(?:[a-z0-9](?:[-a-z0-9]*[a-z0-9])?\\.)*(?:[a-z0-9][-a-z0-9]*)?";
  std::string syntax = "^(?:";
  syntax.append(kDnsSubdomain).append("|").append(prefix).append("[\\x00-\\x7f]-)$");
  DataValue length = mapOf({{"maxLength", DataValue::integer(254)},
                            {"if", mapOf({{"minLength", DataValue::integer(254)}})},
                            {"then", patterned(m, "-$")}});
  return allOf({titled(noMoreThan(253), std::move(length)),
                titled(kDnsSubdomainText, patterned(m, syntax))});
}

// Names inside an embedded resource: any text that can be one segment of a URL path.
DataValue pathSegment(PatternMemo& m, bool generated) {
  std::vector<DataValue> checks{titled("may not contain '/'", patterned(m, "^[^/]*$")),
                                titled("may not contain '%'", patterned(m, "^[^%]*$"))};
  if (!generated) {
    checks.push_back(titled("may not be '.'", patterned(m, "^(?s:[^.].*|..+)?$")));
    checks.push_back(titled("may not be '..'", patterned(m, "^(?s:.?|[^.].*|.[^.].*|...+)$")));
  }
  return mapOf({{"type", types("string", "null")}, {"allOf", listOf(std::move(checks))}});
}

DataValue objectMetaFor(PatternMemo& m, MetaRules rules, bool namespaced) {
  DataValue s = orNull("string");
  DataValue name = s;
  DataValue generateName = s;
  DataValue namespaceName = s;
  if (rules == MetaRules::Root) {
    name = emptyOr(dnsName(m, 253, kDnsSubdomain, kDnsSubdomainText));
    generateName = emptyOr(generateNameRule(m));
  } else if (rules == MetaRules::Embedded) {
    name = pathSegment(m, false);
    generateName = pathSegment(m, true);
  }
  if (rules == MetaRules::Embedded || (rules == MetaRules::Root && namespaced)) {
    namespaceName = emptyOr(dnsName(m, 63, kDnsLabel, kDnsLabelText));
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
    // A resource needs a name, or a generateName to make one from: where no name is
    // given, a generateName is checked if there is one, else the missing name is the fault
    // (the same verdict as either of the two, with the fault the server names).
    DataValue named =
        mapOf({{"required", listOf({text("name")})},
               {"properties", mapOf({{"name", mapOf({{"type", text("string")},
                                                     {"minLength", DataValue::integer(1)}})}})}});
    DataValue generated =
        mapOf({{"required", listOf({text("generateName")})},
               {"properties",
                single("generateName", titled(kDnsSubdomainText,
                                              mapOf({{"type", text("string")},
                                                     {"minLength", DataValue::integer(1)},
                                                     {"pattern", text(kGeneratedNamePrefix)}})))}});
    out.asMap()->appendNew("if", named);
    out.asMap()->appendNew("else",
                           titled("name or generateName is required",
                                  mapOf({{"if", single("required", listOf({text("generateName")}))},
                                         {"then", generated},
                                         {"else", named}})));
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
  // One of each, and the last the ObjectMeta of a resource outside namespaces. Never
  // destroyed, like what they hold: it all stays reachable to the end of the process.
  static DataValue* const made = new DataValue[kSharedSchemas + 1];
  bool outsideNamespaces = schema == SharedSchema::ObjectMeta && !namespaced;
  DataValue& slot = made[outsideNamespaces ? kSharedSchemas : static_cast<size_t>(schema)];
  if (slot.isNull()) {
    HeapValueScope heap;
    slot = keepForProcess(sharedSchema(patterns_, schema, namespaced));
  }
  return slot;
}

const ServerFormat* ServerChecks::format(std::string_view format) {
  // Only the formats the server knows are kept: a few dozen at most, whatever the input.
  // Never destroyed, as the shared schemas above.
  static auto& made = *new std::unordered_map<std::string, ServerFormat>;
  std::string name;
  name.reserve(format.size());
  for (char c : format) {
    if (c != '-') name += c;
  }
  if (auto it = made.find(name); it != made.end()) return &it->second;
  ServerFormat f;
  {
    HeapValueScope heap;
    if (!formatCheck(patterns_, name, f.check)) return nullptr;
    f.check = keepForProcess(std::move(f.check));
  }
  return &made.emplace(std::move(name), std::move(f)).first->second;
}

}  // namespace crdforge
