// What the tests need to judge the validation rules crdforge compiled: where they are in
// a written schema, and the server's verdict on one through a real CEL evaluator.
import { evaluate } from "@marcbachmann/cel-js";

// ---- where the rules are ----

const MARK = /^x-kubernetes-validations\[(\d+)\]$/;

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
// escaped names with their defaults filled in.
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
      if (Object.hasOwn(value, k)) out[name] = toCel(value[k], s);
      else if (s && typeof s === "object" && Object.hasOwn(s, "default")) out[name] = toCel(structuredClone(s.default), s);
    }
    return out;
  }
  const add = schema && typeof schema.additionalProperties === "object" ? schema.additionalProperties : null;
  const out = {};
  for (const [k, v] of Object.entries(value)) out[k] = toCel(v, add);
  return out;
}

export function ruleHolds(rule, value, schema) {
  if (value === null) return true;
  try {
    return evaluate(rule, { self: toCel(value, schema) }) === true;
  } catch (e) {
    return false;
  }
}

// Whether every compiled rule holds wherever its node has a value in `value`: the server
// evaluates a node's rules on its value (defaults filled in), then goes on into its
// properties, items and map values.
export function compiledRulesHold(value, schema) {
  const pending = [[value, schema]];
  while (pending.length) {
    const [v, s] = pending.pop();
    if (v === null || v === undefined || !s || typeof s !== "object") continue;
    const rules = s["x-kubernetes-validations"];
    if (Array.isArray(rules)) {
      for (const i of splitNode(s).marked.keys()) {
        if (rules[i] && typeof rules[i].rule === "string" && !ruleHolds(rules[i].rule, v, s)) return false;
      }
    }
    if (Array.isArray(v)) {
      if (s.items && typeof s.items === "object") for (const x of v) pending.push([x, s.items]);
    } else if (typeof v === "object") {
      const props = s.properties && typeof s.properties === "object" ? s.properties : {};
      const add = s.additionalProperties && typeof s.additionalProperties === "object" ? s.additionalProperties : null;
      for (const [k, x] of Object.entries(v)) {
        if (Object.hasOwn(props, k)) pending.push([x, props[k]]);
        else if (add) pending.push([x, add]);
      }
    }
  }
  return true;
}
