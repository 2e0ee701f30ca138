// The server's CEL step for the rules crdforge compiled, through a real CEL evaluator.
//
//   node cel_verdicts.mjs SCHEMAS.jsonl VERDICTS.jsonl
//
// SCHEMAS.jsonl has one {"schema": PATH, "crd": FILE, "version": NAME} a line: a schema
// file written with KUBERNETES_SEMANTICS (or no schema for a version without one), and
// the definition it was written from (a CustomResourceDefinition as JSON) with the
// version, whose rules are the ones evaluated; VERDICTS.jsonl the API-server judge's
// answers (tests/judge) for the same resources, line by line. The rules run on the object
// of an accepted create as the judge hands it over: pruned and defaulted, as the server
// hands it to them. Prints "holds" when every compiled rule holds wherever its node has a
// value there, otherwise "breaks" and the rules that break as [{"path", "index", "rule"}],
// one line per resource; a create the judge refuses runs no rules ("holds").
import fs from "node:fs";
import { brokenRules, versionSchema } from "./cel_rules.mjs";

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
const files = new Map();
const read = (file) => {
  if (!files.has(file)) files.set(file, JSON.parse(fs.readFileSync(file, "utf8")));
  return files.get(file);
};
const out = [];
requests.forEach((line, i) => {
  const { schema, crd, version } = JSON.parse(line);
  const { valid, object } = JSON.parse(verdicts[i]);
  if (typeof schema !== "string" || valid !== true) {
    out.push("holds");
    return;
  }
  const broken = brokenRules(object, read(schema), versionSchema(read(crd), version));
  out.push(broken.length ? "breaks " + JSON.stringify(broken) : "holds");
});
process.stdout.write(out.join("\n") + (out.length ? "\n" : ""));
