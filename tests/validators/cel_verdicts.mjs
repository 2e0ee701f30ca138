// The server's CEL step for the rules crdforge compiled, through a real CEL evaluator.
//
//   node cel_verdicts.mjs REQUESTS.jsonl
//
// Each line is {"schema": "PATH", "object": {...}}: a schema file written with
// KUBERNETES_SEMANTICS and a resource. Prints "holds" when every compiled rule holds
// wherever its node has a value in the resource, "breaks" otherwise, one line per request.
import fs from "node:fs";
import { compiledRulesHold } from "./cel_rules.mjs";

const [file] = process.argv.slice(2);
if (!file) {
  console.error("usage: node cel_verdicts.mjs REQUESTS.jsonl");
  process.exit(2);
}
const schemas = new Map();
const out = [];
const lines = fs.readFileSync(file, "utf8").split("\n");
if (lines[lines.length - 1] === "") lines.pop();
for (const line of lines) {
  // A line that is no JSON the server refuses anyway, and a version without a schema file
  // has no rules.
  let request;
  try {
    request = JSON.parse(line);
  } catch (e) {
    out.push("holds");
    continue;
  }
  const { schema, object } = request;
  if (typeof schema !== "string") {
    out.push("holds");
    continue;
  }
  if (!schemas.has(schema)) schemas.set(schema, JSON.parse(fs.readFileSync(schema, "utf8")));
  out.push(compiledRulesHold(object, schemas.get(schema)) ? "holds" : "breaks");
}
process.stdout.write(out.join("\n") + (out.length ? "\n" : ""));
