// The server's CEL step for the rules crdforge compiled, through a real CEL evaluator.
//
//   node cel_verdicts.mjs SCHEMAS.jsonl VERDICTS.jsonl
//
// SCHEMAS.jsonl has one {"schema": "PATH"} a line (a schema file written with
// KUBERNETES_SEMANTICS, or no schema for a version without one); VERDICTS.jsonl the
// API-server judge's answers (tests/judge) for the same resources, line by line. The
// rules run on the object of an accepted create as the judge hands it over: pruned and
// defaulted, as the server hands it to them. Prints "holds" when every compiled rule holds
// wherever its node has a value there, "breaks" otherwise, one line per resource; a
// create the judge refuses runs no rules ("holds").
import fs from "node:fs";
import { compiledRulesHold } from "./cel_rules.mjs";

const [schemaFile, verdictFile] = process.argv.slice(2);
if (!schemaFile || !verdictFile) {
  console.error("usage: node cel_verdicts.mjs SCHEMAS.jsonl VERDICTS.jsonl");
  process.exit(2);
}
const linesOf = (file) => {
  const lines = fs.readFileSync(file, "utf8").split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
};
const requests = linesOf(schemaFile);
const verdicts = linesOf(verdictFile);
if (requests.length !== verdicts.length) {
  console.error(`${requests.length} schema lines but ${verdicts.length} verdicts`);
  process.exit(2);
}
const schemas = new Map();
const out = [];
requests.forEach((line, i) => {
  const { schema } = JSON.parse(line);
  const { valid, object } = JSON.parse(verdicts[i]);
  if (typeof schema !== "string" || valid !== true) {
    out.push("holds");
    return;
  }
  if (!schemas.has(schema)) schemas.set(schema, JSON.parse(fs.readFileSync(schema, "utf8")));
  out.push(compiledRulesHold(object, schemas.get(schema)) ? "holds" : "breaks");
});
process.stdout.write(out.join("\n") + (out.length ? "\n" : ""));
