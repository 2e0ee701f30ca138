// What the tests need to judge the validation rules crdforge compiled: where they are in
// a written schema, and the server's verdict on one through a real CEL evaluator.
import { Environment } from "@marcbachmann/cel-js";

// ---- where the rules are ----

const MARK = /^x-kubernetes-validations\[(\d+)\]: /;

export function* schemaNodes(schema) {
  const pending = [schema];
  while (pending.length) {
    const s = pending.pop();
    if (!s || typeof s !== "object" || Array.isArray(s)) continue;
    yield s;
    for (const [k, v] of Object.entries(s)) {
      if (k === "properties" && v && typeof v === "object" && !Array.isArray(v)) pending.push(...Object.values(v));
      else if ((k === "items" || k === "additionalProperties" || k === "not") && v && typeof v === "object" && !Array.isArray(v)) pending.push(v);
      else if ((k === "items" || k === "allOf" || k === "anyOf" || k === "oneOf") && Array.isArray(v)) pending.push(...v);
    }
  }
}

export function splitNode(node) {
  const marked = new Map();
  const base = { ...node };
  if (Array.isArray(node.allOf)) {
    const rest = [];
    for (const e of node.allOf) {
      const m = e && typeof e === "object" && typeof e.$comment === "string" ? MARK.exec(e.$comment) : null;
      if (m) marked.set(Number(m[1]), e);
      else rest.push(e);
    }
    if (rest.length) base.allOf = rest;
    else delete base.allOf;
  }
  return { base, marked };
}

// ---- the server's view of a value ----

const RESERVED = new Set(["true", "false", "null", "in", "as", "break", "const", "continue", "else", "for",
  "function", "if", "import", "let", "loop", "package", "namespace", "return", "var", "void", "while"]);

export function celName(name) {
  if (!name || /^[0-9]/.test(name)) return null;
  if (RESERVED.has(name)) return "__" + name + "__";
  if (!/^[a-zA-Z0-9_.\-/]*$/.test(name)) return null;
  return name.replace(/__|[.\-/]/g, (m) => ({ "__": "__underscores__", ".": "__dot__", "-": "__dash__", "/": "__slash__" })[m]);
}

export function types(schema) {
  if (!schema || typeof schema !== "object") return [];
  if (typeof schema.type === "string") return [schema.type];
  if (Array.isArray(schema.type)) return schema.type;
  return [];
}

// The value as CEL sees it after the server has defaulted it: integers of an integer
// schema as int (BigInt), other numbers as double, declared properties under their
// escaped names with their defaults filled in. A null in an object with declared
// properties is no field: the server's CEL value wrapper reads it as absent
// (k8s.io/apiserver/pkg/cel/common/values.go, unstructuredMap.Find: "null valued nullable
// fields are treated the same as absent optional fields"), for has(), reads and `in`
// alike, and fills in no default for it (defaulting keeps a nullable field's null). A
// null in a map (additionalProperties) is a value there, and so is a null list item. The
// judge has no CEL, so this reading is held to the server's only by that source and by
// the resources that turn on it (tests/cli/resources/rook--crds/*-null-*: nullable
// fields sent as null, which has() finds absent and a read fails on, named for the
// server's verdict) and the differential test's fixture
// (tests/differential/cel_shapes.yaml: nullable fields with and without defaults, in
// objects and maps).
export function toCel(value, schema) {
  if (value === null || typeof value !== "object") {
    if (typeof value === "number" && types(schema).includes("integer") && Number.isInteger(value)) return BigInt(value);
    return value;
  }
  if (Array.isArray(value)) return value.map((v) => toCel(v, schema && schema.items));
  const props = schema && schema.properties;
  if (props && typeof props === "object") {
    const out = {};
    for (const [k, s] of Object.entries(props)) {
      const name = celName(k);
      if (name === null) continue;
      if (Object.hasOwn(value, k)) {
        if (value[k] !== null) out[name] = toCel(value[k], s);
      } else if (s && typeof s === "object" && Object.hasOwn(s, "default")) {
        out[name] = toCel(structuredClone(s.default), s);
      }
    }
    return out;
  }
  const add = schema && typeof schema.additionalProperties === "object" ? schema.additionalProperties : null;
  const out = {};
  for (const [k, v] of Object.entries(value)) out[k] = toCel(v, add);
  return out;
}

// The value at a node as the API server hands it to the node's rules: nulls pruned, then
// defaults filled in, by the definition's own schema `source` (the written schema cannot
// tell a null the server removes from one it keeps). Null pruning removes a null in a
// property or map value whose schema is not nullable and has no default; defaulting
// fills a missing property with its default and replaces a null, in a property, map
// value or list item whose schema is not nullable, with its default (a `default: null`
// is none); a null list item without default is kept. The value itself stands for a
// field: a null there is pruned (null, which no rule is evaluated on) or defaulted.
// `value` is left as it is; the view shares no object with it.
export function serverView(value, source) {
  source = schemaOf(source);
  if (value === null) return nonNullable(source) && hasDefault(source) ? view(source.default, source, false) : null;
  return view(value, source, true);
}

const isObject = (x) => x !== null && typeof x === "object" && !Array.isArray(x);
const schemaOf = (x) => (isObject(x) ? x : null);
const hasDefault = (s) => s !== null && Object.hasOwn(s, "default") && s.default !== null;
const nonNullable = (s) => s !== null && s.nullable !== true;
const defaulted = (x, s) => x === null && nonNullable(s) && hasDefault(s);

// The schema a field of an object value falls under: its property, else the map's values.
function fieldSchema(s, k) {
  if (!s) return null;
  if (isObject(s.properties) && Object.hasOwn(s.properties, k)) return schemaOf(s.properties[k]);
  return schemaOf(s.additionalProperties);
}

// A copy of `x` null-pruned (when `prune`: the server prunes the request's nulls before
// defaulting, not those of the defaults it fills in) and defaulted by `s`, one node at a
// time: what pruning removes from a node and what defaulting adds depend only on the
// node's own fields.
function view(x, s, prune) {
  if (Array.isArray(x)) {
    const items = s && schemaOf(s.items);
    return x.map((v) => (defaulted(v, items) ? view(items.default, items, false) : view(v, items, prune)));
  }
  if (!isObject(x)) return x;
  const out = {};
  for (const [k, v] of Object.entries(x)) {
    const sub = fieldSchema(s, k);
    if (prune && v === null && nonNullable(sub) && !hasDefault(sub)) continue;
    out[k] = defaulted(v, sub) ? view(sub.default, sub, false) : view(v, sub, prune);
  }
  if (s && isObject(s.properties)) {
    for (const [k, p] of Object.entries(s.properties)) {
      const sub = schemaOf(p);
      if (hasDefault(sub) && !Object.hasOwn(out, k)) out[k] = view(sub.default, sub, false);
    }
  }
  return out;
}

// ---- the server's functions ----

// The evaluator's int() of a string and its lowerAscii() and upperAscii() are not the
// server's (cel-go's): it reads "" as 0 and "0b1" as 1, refuses texts past 20 characters
// such as "000000000000000000001", and changes the case of letters beyond ASCII. The
// rules are evaluated with those calls renamed to these, which do what the server does:
// int() is Go's strconv.ParseInt(text, 10, 64) (a sign, then ASCII digits, within
// int64), the two others change the ASCII letters only.
const INT_MIN = -(2n ** 63n);
const INT_MAX = 2n ** 63n - 1n;
const fail = (why) => {
  throw new Error(why);
};
const env = new Environment({ unlistedVariablesAreDyn: true })
  .registerFunction("serverInt(string): int", (s) => {
    if (!/^[+-]?[0-9]+$/.test(s)) fail("int() of a text that is no integer");
    const n = BigInt(s);
    return n >= INT_MIN && n <= INT_MAX ? n : fail("int() overflow");
  })
  .registerFunction("serverInt(int): int", (n) => n)
  .registerFunction("serverInt(double): int", (d) => {
    const n = Number.isFinite(d) ? BigInt(Math.trunc(d)) : fail("int() of a non-finite double");
    return n >= INT_MIN && n <= INT_MAX ? n : fail("int() overflow");
  })
  .registerFunction("string.serverLowerAscii(): string", (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase()))
  .registerFunction("string.serverUpperAscii(): string", (s) => s.replace(/[a-z]/g, (c) => c.toUpperCase()));

const RENAMED = [["int(", "serverInt("], [".lowerAscii(", ".serverLowerAscii("], [".upperAscii(", ".serverUpperAscii("]];

// `rule` with those calls renamed, outside string literals ('...', "...", their tripled
// and raw forms).
export function withServerCalls(rule) {
  let out = "";
  let i = 0;
  while (i < rule.length) {
    const c = rule[i];
    if (c === "'" || c === '"') {
      const raw = i > 0 && (rule[i - 1] === "r" || rule[i - 1] === "R");
      const quote = rule.startsWith(c.repeat(3), i) ? c.repeat(3) : c;
      let j = i + quote.length;
      while (j < rule.length && !rule.startsWith(quote, j)) j += !raw && rule[j] === "\\" ? 2 : 1;
      j = Math.min(rule.length, j + quote.length);
      out += rule.slice(i, j);
      i = j;
      continue;
    }
    const renamed = RENAMED.find(([from]) => rule.startsWith(from, i) && (from[0] === "." || i === 0 || !/[\w.]/.test(rule[i - 1])));
    if (renamed) {
      out += renamed[1];
      i += renamed[0].length;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const renamedRules = new Map();

export function ruleHolds(rule, value, schema) {
  if (value === null) return true;
  if (!renamedRules.has(rule)) renamedRules.set(rule, withServerCalls(rule));
  try {
    return env.evaluate(renamedRules.get(rule), { self: toCel(value, schema) }) === true;
  } catch (e) {
    return false;
  }
}

// The schema a definition (a CustomResourceDefinition as JSON) gives `version`: its own
// or, in v1beta1, the one schema of every version; null when it has none.
export function versionSchema(crd, version) {
  const spec = (crd && crd.spec) || {};
  const own = (spec.versions || []).find((v) => v && v.name === version);
  const schema = (own && own.schema && own.schema.openAPIV3Schema) || (spec.validation && spec.validation.openAPIV3Schema);
  return isObject(schema) ? schema : null;
}

// Every compiled rule that breaks wherever its node has a value in `value`, as
// [{path, index, rule}], in the order the server meets them: it evaluates a node's rules
// on its value (defaults filled in), then goes on into its properties, items and map
// values. `schema` is the written schema, which says which rules were compiled; `source`
// the definition's own, which holds the rules, walked beside it.
export function brokenRules(value, schema, source) {
  const broken = [];
  const pending = [[value, schema, source, []]];
  for (let next = 0; next < pending.length; next++) {
    const [v, s, src, at] = pending[next];
    if (v === null || v === undefined || !isObject(s)) continue;
    const rules = isObject(src) ? src["x-kubernetes-validations"] : null;
    for (const i of [...splitNode(s).marked.keys()].sort((a, b) => a - b)) {
      const rule = Array.isArray(rules) && rules[i] && rules[i].rule;
      if (typeof rule !== "string") throw new Error(`no rule ${i} in the definition at ${JSON.stringify(at)}`);
      if (!ruleHolds(rule, v, s)) broken.push({ path: at, index: i, rule });
    }
    const child = (k) => (isObject(src) ? src[k] : null);
    if (Array.isArray(v)) {
      if (isObject(s.items)) v.forEach((x, i) => pending.push([x, s.items, child("items"), [...at, i]]));
    } else if (typeof v === "object") {
      const props = isObject(s.properties) ? s.properties : {};
      const srcProps = isObject(child("properties")) ? child("properties") : {};
      const add = isObject(s.additionalProperties) ? s.additionalProperties : null;
      for (const [k, x] of Object.entries(v)) {
        if (Object.hasOwn(props, k)) pending.push([x, props[k], srcProps[k], [...at, k]]);
        else if (add) pending.push([x, add, child("additionalProperties"), [...at, k]]);
      }
    }
  }
  return broken;
}
