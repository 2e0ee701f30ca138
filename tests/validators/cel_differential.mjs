// Holds the validation rules that crdforge compiled to a real CEL evaluator.
//
//   node cel_differential.mjs DIR SOURCES.json CASES.json [PROBES-DIR]
//
// DIR holds schema files written with KUBERNETES_SEMANTICS, in one folder per corpus
// file; SOURCES.json maps each "FOLDER/FILE.json" to the definition's own schema it was
// written from (cel_sources.py). In the written files every schema node with compiled
// rules carries, in its "allOf", one entry per compiled rule, marked "$comment":
// "x-kubernetes-validations[I]: RULE"; the rules themselves are the source node's. For
// each such rule the node's schema without
// the marked entries (BASE) and BASE with the rule's entry (RULE) are judged on values
// made from BASE and the rule's text: boundaries, absent and present fields, wrong types,
// nulls, Unicode. The evaluator gives the server's verdict on the rule: on the value as
// the server has it after null pruning and defaulting by the node's source schema (found
// by walking both schemas side by side), true when the rule evaluates to true, false on
// false or an error; a null value is never handed to a rule. So RULE must accept a value
// exactly when BASE does and the rule holds; the validators judge the value as sent.
// ajv is checked here; CASES.json gets every case for python3-jsonschema
// (cel_differential.py), which checks the same with its own verdict on BASE.
//
// With PROBES-DIR, writes there definitions and requests.jsonl for the API-server judge
// that hold the server's view to the judge's (see ViewProbes).
//
// Prints "rules R both-ways W unmapped U", "view-probes P" (with PROBES-DIR), "pairs N
// accepted M ajv-disagreements D" and the first disagreements; exit 0. CEL_DEBUG=1 adds,
// on stderr, the rules judged one way only, how many values hold nulls in fields, map
// values and list items, and every disagreement.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import { celName, ruleHolds, schemaNodes, serverView, splitNode, types } from "./cel_rules.mjs";

const require = createRequire(import.meta.url);
const Ajv = require("ajv");
const addFormats = require("ajv-formats");

function newAjv() {
  const ajv = new Ajv({ strict: false, code: { optimize: false }, logger: { log() {}, warn() {}, error() {} } });
  addFormats(ajv);
  return ajv;
}

// ---- values ----

let seed = 12345;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (xs) => xs[Math.floor(rand() * xs.length)];

function ruleFacts(rule) {
  const strings = new Set();
  for (const m of rule.matchAll(/'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)"/g)) {
    const s = m[1] ?? m[2];
    if (!s.includes("\\") && s.length < 200) strings.add(s);
  }
  const numbers = new Set();
  for (const m of rule.matchAll(/(?<![\w.])(\d+)(?![\w.])/g)) numbers.add(Number(m[1]));
  const names = new Set();
  for (const m of rule.matchAll(/\.(\w+)/g)) names.add(m[1]);
  return { strings: [...strings], numbers: [...numbers], names, ints: /\bint\(/.test(rule), cases: /\.(lower|upper)Ascii\(/.test(rule) };
}

const UNICODE = ["é", "日本", "😀", "a😀", "\u0301", "ß"];

function stringCandidates(schema, facts) {
  const out = new Set(["", "a", "x", "*", "/", "-", ".", "a*b", "unix://", "unix:///x", "unix://@a", "%2F", "//", "/./", "/../", "#", "/.", "/..",
    "a-b", "A", "Z9", "-a", "a-", "0", "007", "1.2.3", "1.02", "ABC_DEF", "ABC", "a\n", "\n", " ", "http", "HTTP"]);
  for (const u of UNICODE) out.add(u);
  for (const s of facts.strings) {
    out.add(s);
    out.add(s + "x");
    out.add("x" + s);
    out.add(s.slice(1));
    out.add(s.toLowerCase());
    out.add("😀" + s);
    out.add(s + "/");
    out.add("/" + s);
  }
  const lengths = new Set([1, 2, 7, 8, 9]);
  for (const n of facts.numbers) if (n < 300) for (const d of [-1, 0, 1]) lengths.add(n + d);
  for (const k of ["minLength", "maxLength"]) if (typeof schema[k] === "number" && schema[k] < 300) for (const d of [-1, 0, 1]) lengths.add(schema[k] + d);
  for (const n of lengths) {
    if (n < 0) continue;
    out.add("a".repeat(n));
    out.add("😀".repeat(n));
    out.add("é".repeat(n));
  }
  if (Array.isArray(schema.enum)) for (const e of schema.enum) if (typeof e === "string") out.add(e);
  if (typeof schema.default === "string") out.add(schema.default);
  if (facts.ints) {
    // int() of a text: signs, leading zeros, the int64 bounds, and what Go's ParseInt refuses.
    for (const t of ["+", "-", "+-1", "1_0", "0x1", "0b1", " 1", "1 ", "1.0", "١", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "000000000000000000000001"]) out.add(t);
    for (const n of [0, ...facts.numbers]) {
      for (const m of [n - 1, n, n + 1]) for (const t of [`${m}`, `+${m}`, `-${m}`, `0${m}`, `00${m}`, `-0${m}`]) out.add(t);
    }
  }
  if (facts.cases) {
    // lowerAscii() and upperAscii(): the code points around the ASCII letters, and letters
    // beyond ASCII, which they keep.
    for (const t of ["@", "[", "`", "{", "AZ", "az", "aZ", "À", "à", "ÀB", "Àb", "ǅ", "ﬀ", "K"]) out.add(t);
    for (const t of [...out]) {
      out.add(t.toUpperCase());
      out.add(t.toLowerCase());
      out.add(t.slice(0, 1).toUpperCase() + t.slice(1));
    }
  }
  let all = [...out];
  // Prefer texts the schema itself accepts, so that the rule is what decides.
  const ok = all.filter((s) => stringFits(s, schema));
  return ok.length ? ok.concat(pickSome(all, Math.min(4, ok.length))) : all;
}

// A text spliced from the candidates and characters of the rule's texts.
function randomString(candidates, facts) {
  const chars = ["a", "b", "Z", "0", "9", "-", "_", ".", "/", "*", "@", "%", ":", " ", "é", "😀", "\n"];
  for (const s of facts.strings) for (const ch of s) chars.push(ch);
  let s = rand() < 0.5 ? pick(candidates) : "";
  const n = Math.floor(rand() * 12);
  for (let i = 0; i < n; i++) s = rand() < 0.15 ? s + pick(candidates) : s + pick(chars);
  return s;
}

function pickSome(xs, n) {
  const out = [];
  for (let i = 0; i < n && xs.length; i++) out.push(pick(xs));
  return out;
}

function stringFits(s, schema) {
  const n = [...s].length;
  if (typeof schema.minLength === "number" && n < schema.minLength) return false;
  if (typeof schema.maxLength === "number" && n > schema.maxLength) return false;
  if (Array.isArray(schema.enum) && !schema.enum.includes(s)) return false;
  if (typeof schema.pattern === "string") {
    try {
      if (!new RegExp(schema.pattern, "u").test(s)) return false;
    } catch (e) {
      return true;
    }
  }
  return true;
}

function numberCandidates(schema, facts, integer) {
  const out = new Set([0, 1, -1, 2, 3, 65535, 65536, 1000000]);
  for (const n of facts.numbers) for (const d of [-1, 0, 1]) out.add(n + d);
  for (const k of ["minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum"]) {
    if (typeof schema[k] === "number") for (const d of [-1, 0, 1]) out.add(schema[k] + d);
  }
  if (Array.isArray(schema.enum)) for (const e of schema.enum) if (typeof e === "number") out.add(e);
  const list = [...out].filter((n) => Number.isSafeInteger(n));
  if (!integer) for (const n of [...list]) list.push(n + 0.5, n - 0.25);
  return list;
}

const WRONG = [null, 7, "text", true, [], {}];

// The server removes a null in a field or map value, or puts the default in its place,
// and keeps a null list item: whatever the written schema admits, nulls inside values
// come often enough to meet every rule (the value pools hold a null only where the type
// admits one, one value among dozens).
const NULLS = { item: 0.03, "map value": 0.15, field: 0.05 };
const member = (pool, place) => (rand() < NULLS[place] ? null : pick(pool));

// Up to `count` values for `schema`; `depth` bounds the nesting.
function values(schema, facts, depth, count) {
  const t = types(schema);
  const out = [];
  const nullable = t.includes("null");
  const main = t.find((x) => x !== "null") ?? (schema.properties ? "object" : undefined);
  if (depth <= 0) return [minimal(schema, main)];
  if (main === "string") {
    const c = stringCandidates(schema, facts);
    const spliced = Array.isArray(schema.enum) ? 0.05 : 0.4;
    for (let i = 0; i < count; i++) out.push(rand() >= spliced ? pick(c) : randomString(c, facts));
  } else if (main === "integer" || main === "number") {
    const c = numberCandidates(schema, facts, main === "integer");
    for (let i = 0; i < count; i++) {
      const n = pick(c);
      out.push(rand() < 0.7 ? n : main === "integer" ? n + Math.floor(rand() * 200) - 100 : n + rand() * 10 - 5);
    }
  } else if (main === "boolean") {
    out.push(true, false);
  } else if (main === "array") {
    const item = schema.items && typeof schema.items === "object" && !Array.isArray(schema.items) ? schema.items : {};
    const lengths = [0, 1, 1, 2, 2, 3];
    for (const k of ["minItems", "maxItems"]) if (typeof schema[k] === "number" && schema[k] < 20) lengths.push(schema[k], schema[k] + 1, Math.max(0, schema[k] - 1));
    for (const n of facts.numbers) if (n < 20) lengths.push(n, n + 1);
    for (let i = 0; i < count; i++) {
      const n = pick(lengths);
      const pool = pooled(item, facts, depth - 1);
      const arr = [];
      for (let j = 0; j < n; j++) arr.push(rand() < 0.3 && arr.length ? arr[arr.length - 1] : member(pool, "item"));
      out.push(arr);
    }
  } else if (main === "object") {
    out.push(...objects(schema, facts, depth, count));
  } else {
    out.push(...pickSome([0, "s", true, {}, []], 3));
  }
  if (nullable) out.push(null);
  return out;
}

function minimal(schema, main) {
  if (schema && Object.hasOwn(schema, "default")) return structuredClone(schema.default);
  if (schema && Array.isArray(schema.enum) && schema.enum.length) return schema.enum[0];
  switch (main) {
    case "string": return "a";
    case "integer":
    case "number": return typeof schema.minimum === "number" ? schema.minimum : 1;
    case "boolean": return true;
    case "array": return [];
    default: {
      const o = {};
      for (const r of Array.isArray(schema && schema.required) ? schema.required : []) {
        const s = schema.properties && schema.properties[r];
        o[r] = minimal(s || {}, types(s)[0]);
      }
      return o;
    }
  }
}

// Values of a field schema, made once per rule and depth. Mostly values the field's own
// schema accepts, so that nested checks (the items' own rules, say) leave the values of
// the node to the rule under test; a few it refuses stay.
let pools = new WeakMap();
function pooled(schema, facts, depth) {
  let byDepth = pools.get(schema);
  if (!byDepth) pools.set(schema, (byDepth = new Map()));
  if (!byDepth.has(depth)) {
    let made = values(schema, facts, depth, 40);
    const fits = validatorOf(schema);
    let ok = fits ? made.filter((v) => fits(v)) : [];
    // An object whose fields hang together (a type field that names the one other field
    // that may be set) is seldom made whole at random: more tries find some.
    if (fits && ok.length < 10 && types(schema).includes("object")) {
      made = made.concat(values(schema, facts, depth, 400));
      ok = made.filter((v) => fits(v));
    }
    byDepth.set(depth, ok.length ? ok.concat(pickSome(made.filter((v) => !fits(v)), Math.ceil(ok.length / 4))) : made);
  }
  return byDepth.get(depth);
}

const fieldAjv = newAjv();
const validators = new WeakMap();
function validatorOf(schema) {
  if (!isObject(schema)) return null;
  if (!validators.has(schema)) {
    let v = null;
    try {
      v = fieldAjv.compile(schema);
    } catch (e) {
      v = null;
    }
    validators.set(schema, v);
  }
  return validators.get(schema);
}

function objects(schema, facts, depth, count) {
  const out = [];
  const props = schema.properties && typeof schema.properties === "object" ? schema.properties : null;
  if (!props) {
    // A map: keys from the texts, values from the value schema.
    const add = schema.additionalProperties && typeof schema.additionalProperties === "object" ? schema.additionalProperties : {};
    const keys = stringCandidates({}, facts);
    // The names and texts of the rule often are the keys it reads (self.m.k, 'k' in self.m).
    const named = [...facts.names, ...facts.strings];
    for (let i = 0; i < count; i++) {
      const o = {};
      const n = pick([0, 1, 1, 2, 3]);
      const pool = pooled(add, facts, depth - 1);
      for (let j = 0; j < n; j++) o[named.length && rand() < 0.3 ? pick(named) : pick(keys)] = member(pool, "map value");
      out.push(o);
    }
    return out;
  }
  const required = new Set(Array.isArray(schema.required) ? schema.required : []);
  const names = Object.keys(props);
  const read = names.filter((k) => facts.names.has(celName(k)));
  const readSet = new Set(read);
  const poolOf = (k) => pooled(props[k] || {}, facts, depth - 1);
  for (let i = 0; i < count; i++) {
    const o = {};
    for (const k of names) {
      const isRead = readSet.has(k);
      const p = required.has(k) ? (rand() < 0.95 ? 1 : 0) : isRead ? 0.5 : 0.1;
      if (rand() < p) o[k] = rand() < 0.03 ? pick(WRONG) : member(poolOf(k), "field");
    }
    out.push(o);
  }
  return out;
}

// ---- the run ----

const isObject = (x) => x !== null && typeof x === "object" && !Array.isArray(x);

// Each written node's source node, found by walking the written schema and the source
// side by side through properties (by name), items and additionalProperties, the only
// ways the rewrite keeps a node where the source has it (allOf/anyOf/oneOf/not branches
// of the output are the rewrite's own).
function sourceNodes(written, source) {
  const found = new Map();
  const pending = [[written, source]];
  while (pending.length) {
    const [w, s] = pending.pop();
    if (!isObject(w) || !isObject(s)) continue;
    found.set(w, s);
    if (isObject(w.properties) && isObject(s.properties)) {
      for (const [k, v] of Object.entries(w.properties)) if (Object.hasOwn(s.properties, k)) pending.push([v, s.properties[k]]);
    }
    pending.push([w.items, s.items], [w.additionalProperties, s.additionalProperties]);
  }
  return found;
}

// What a node holds right inside it: fields (an object with properties), map values or
// list items; null for the rest.
function placeOf(schema) {
  const t = types(schema);
  if (t.includes("array")) return "item";
  if (isObject(schema.properties)) return "field";
  if (t.includes("object") || isObject(schema.additionalProperties)) return "map value";
  return null;
}

// The server's view is held to the API server's own steps (the judge of the tests): for a
// few values of each rule node whose view differs from the value sent, a definition whose
// spec is the node's source schema, once as it is (version "v0") and once per value with
// the value's view as its only `enum` entry (versions "v1", ...), `enum` being checked
// after null pruning and defaulting. A value the judge accepts under "v0" must be
// accepted under its own version. Large source nodes are left out (each version is a
// copy), and values with a null at the top (no enum checks null).
const PROBES_PER_NODE = 12;
const PROBE_SOURCE_LIMIT = 40000;

class ViewProbes {
  constructor(dir) {
    this.dir = dir;
    this.requests = [];
    this.definitions = 0;
  }

  // Values of one node; at most PROBES_PER_NODE are kept.
  node(source) {
    const text = JSON.stringify(source);
    const node = { source, text, views: [] };
    if (this.dir && text.length <= PROBE_SOURCE_LIMIT) this.current = node;
    else this.current = null;
    return node;
  }

  value(value, view) {
    const node = this.current;
    if (!node || value === null || node.views.length >= PROBES_PER_NODE) return;
    const viewText = JSON.stringify(view);
    if (viewText !== JSON.stringify(value)) node.views.push([JSON.stringify(value), viewText]);
  }

  // Writes the node's definition and its request lines, two per value.
  flush(node) {
    if (!node.views.length) return;
    const file = path.join(this.dir, `crd${this.definitions++}.json`);
    const version = (name, spec) => `{"name":"${name}","served":true,"storage":${name === "v0"},"schema":{"openAPIV3Schema":{"type":"object","properties":{"spec":${spec}}}}}`;
    const withEnum = (viewText) => JSON.stringify({ ...node.source, enum: [JSON.parse(viewText)] });
    const versions = [version("v0", node.text), ...node.views.map(([, viewText], i) => version(`v${i + 1}`, withEnum(viewText)))];
    fs.writeFileSync(file, `{"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition","metadata":{"name":"probes.views.example.com"},` +
      `"spec":{"group":"views.example.com","scope":"Cluster","names":{"kind":"Probe","plural":"probes","singular":"probe","listKind":"ProbeList"},"versions":[${versions.join(",")}]}}`);
    node.views.forEach(([valueText], i) => {
      for (const v of ["v0", `v${i + 1}`]) {
        this.requests.push(`{"crd":${JSON.stringify(file)},"version":"${v}","object":{"apiVersion":"views.example.com/${v}","kind":"Probe","metadata":{"name":"p"},"spec":${valueText}}}`);
      }
    });
  }

  write() {
    if (this.dir) fs.writeFileSync(path.join(this.dir, "requests.jsonl"), this.requests.map((r) => r + "\n").join(""));
    return this.requests.length / 2;
  }
}

const holdsNull = (value) => (Array.isArray(value) || isObject(value)) && Object.values(value).includes(null);

function main(dir, sourcesFile, casesFile, probesDir) {
  const sources = JSON.parse(fs.readFileSync(sourcesFile, "utf8"));
  const files = [];
  for (const folder of fs.readdirSync(dir).sort()) {
    for (const f of fs.readdirSync(path.join(dir, folder)).sort()) if (f.endsWith(".json")) files.push(`${folder}/${f}`);
  }
  const debug = Boolean(process.env.CEL_DEBUG);
  const cases = [];
  const schemas = [];
  let pairs = 0, accepted = 0, disagreements = 0, rulesSeen = 0, bothWays = 0, unmapped = 0;
  const shown = [];
  const compiledAjv = new Map();
  const ajv = newAjv();
  const check = (id, v) => {
    if (!compiledAjv.has(id)) compiledAjv.set(id, ajv.compile(schemas[id]));
    return compiledAjv.get(id)(v);
  };
  // By place (placeOf): the rules, those whose values had a null right inside the node,
  // and those values.
  const nulls = {};
  for (const place of ["field", "map value", "item"]) nulls[place] = { rules: 0, rulesWithNull: 0, values: 0 };
  const seen = new Set();
  const probes = new ViewProbes(probesDir);
  for (const file of files) {
    const root = JSON.parse(fs.readFileSync(path.join(dir, file), "utf8"));
    const found = sourceNodes(root, Object.hasOwn(sources, file) ? sources[file] : null);
    for (const node of schemaNodes(root)) {
      const { base, marked } = splitNode(node);
      if (!marked.size) continue;
      // The source node must be the one the rules were written from: each marked entry
      // names its rule, which must be the source's rule of that index.
      const source = found.get(node);
      const rules = source && Array.isArray(source["x-kubernetes-validations"]) ? source["x-kubernetes-validations"] : [];
      const named = [...marked].map(([i, e]) => [i, e.$comment.slice(`x-kubernetes-validations[${i}]: `.length)]);
      if (!source || named.some(([i, rule]) => !rules[i] || rules[i].rule !== rule)) {
        unmapped++;
        if (debug) console.error(`${file}: no source node for the rules ${JSON.stringify(named)}`);
        continue;
      }
      // The same node in several files (versions that share it) is judged once.
      const key = JSON.stringify([node, source]);
      if (seen.has(key)) continue;
      seen.add(key);
      const baseId = schemas.push(base) - 1;
      const probed = probes.node(source);
      for (const [i, entry] of marked) {
        const rule = rules[i] && rules[i].rule;
        if (typeof rule !== "string") continue;
        const withRule = { ...base, allOf: [...(base.allOf || []), entry] };
        const ruleId = schemas.push(withRule) - 1;
        const facts = ruleFacts(rule);
        pools = new WeakMap();
        const vs = values(base, facts, 4, 1800).concat(WRONG);
        const distinct = new Map(vs.map((v) => [JSON.stringify(v), v]));
        let kept = 0, broken = 0;
        const place = placeOf(base);
        let withNull = 0;
        for (const [text, v] of distinct) {
          const value = JSON.parse(text);
          const view = serverView(value, source);
          const holds = ruleHolds(rule, view, base);
          probes.value(value, view);
          const b = check(baseId, value);
          const r = check(ruleId, value);
          pairs++;
          if (b && holds) accepted++, kept++;
          if (b && !holds) broken++;
          if (holdsNull(value)) withNull++;
          if (r !== (b && holds)) {
            disagreements++;
            const line = `${file}: ${rule}\n  value ${text}: rule ${holds}, base ${b}, with rule ${r}`;
            if (shown.length < 10) shown.push(line);
            if (debug) console.error(line);
          }
          cases.push([baseId, ruleId, holds, value]);
        }
        if (place) {
          nulls[place].rules++;
          nulls[place].values += withNull;
          if (withNull) nulls[place].rulesWithNull++;
        }
        rulesSeen++;
        if (kept && broken) bothWays++;
        else if (debug) console.error(`one way (${kept} kept, ${broken} broken): ${rule}`);
      }
      probes.flush(probed);
    }
  }
  fs.writeFileSync(casesFile, JSON.stringify({ schemas, cases }));
  const probeCount = probes.write();
  if (debug) {
    for (const [place, n] of Object.entries(nulls)) {
      console.error(`null in a ${place}: ${n.values} values, for ${n.rulesWithNull} of the ${n.rules} rules on such nodes`);
    }
  }
  // A rule is only tested where some value the node's schema accepts keeps it and some
  // breaks it; a rule node without its source node is not tested at all.
  console.log(`rules ${rulesSeen} both-ways ${bothWays} unmapped ${unmapped}`);
  if (probesDir) console.log(`view-probes ${probeCount}`);
  console.log(`pairs ${pairs} accepted ${accepted} ajv-disagreements ${disagreements}`);
  for (const s of shown) console.log(s);
}

const [dir, sourcesFile, casesFile, probesDir] = process.argv.slice(2);
if (!dir || !sourcesFile || !casesFile) {
  console.error("usage: node cel_differential.mjs DIR SOURCES.json CASES.json [PROBES-DIR]");
  process.exit(2);
}
main(dir, sourcesFile, casesFile, probesDir);
