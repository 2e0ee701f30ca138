// Holds crdforge's schema files to ajv 8 with ajv-formats, as CI pipelines use them.
//
//   node ajv_check.js load DIR     compiles every *.json file below DIR; prints one line per
//                                  file that does not compile and "loaded N of M files"
//   node ajv_check.js load-default DIR
//                                  the same with ajv's default options, `new Ajv()` as most
//                                  pipelines start: strict, no formats; what its logger
//                                  warns about is counted, as "warned about N files"
//   node ajv_check.js jobs FILE    FILE holds [{"name", "schema", "resource"}]; prints
//                                  "NAME valid" or "NAME invalid" per job, in order
//   node ajv_check.js first-errors FILE
//                                  the same jobs; prints per job, in order, one line of
//                                  JSON: {"name", "error"}, the error being the first that
//                                  ajv reports ({"instancePath", "keyword", "params",
//                                  "message"}), or
//                                  null for a valid resource
//   node ajv_check.js patterns FILE
//                                  FILE holds [{"pattern", "text"}]; prints "match",
//                                  "no match" or "error: WHY" per entry, matching as ajv
//                                  does (a u-flag RegExp, searched anywhere in the text);
//                                  with "-", one {"pattern", "text"} a line on standard
//                                  input, each answered at once
//
// Exit status 0 when every file compiled, 1 otherwise; 2 for a usage error.
"use strict";

const fs = require("fs");
const path = require("path");
const { jsonFiles } = require("./json_files.js");
let Ajv;
let addFormats;
try {
  Ajv = require("ajv");
  addFormats = require("ajv-formats");
} catch (e) {
  console.error("ajv is not installed next to this script (scripts/install-deps installs it): " +
                e.message);
  process.exit(2);
}

function newAjv() {
  // strict false: definitions carry x-kubernetes-* keys and OpenAPI format names that ajv
  // does not know; it ignores them instead of refusing the schema. Warnings about them
  // are not failures and would only bury the verdicts.
  const ajv = new Ajv({ strict: false, code: { optimize: false }, logger: { log() {}, warn() {}, error: console.error } });
  addFormats(ajv);
  return ajv;
}

function load(dir, make) {
  const files = jsonFiles(dir);
  let loaded = 0;
  let warned = 0;
  const warn = console.warn;
  for (const file of files) {
    let warnings = 0;
    // The default logger is the console: its warnings are counted instead of printed.
    console.warn = () => warnings++;
    try {
      make().compile(JSON.parse(fs.readFileSync(file, "utf8")));
      loaded++;
    } catch (e) {
      console.log(path.relative(dir, file) + ": " + e.message);
    } finally {
      console.warn = warn;
    }
    warned += warnings > 0;
  }
  console.log("loaded " + loaded + " of " + files.length + " files");
  if (make !== newAjv) console.log("warned about " + warned + " files");
  return loaded === files.length ? 0 : 1;
}

function jobs(file, answer) {
  const compiled = new Map();
  for (const job of JSON.parse(fs.readFileSync(file, "utf8"))) {
    if (!compiled.has(job.schema)) {
      compiled.set(job.schema, newAjv().compile(JSON.parse(fs.readFileSync(job.schema, "utf8"))));
    }
    const validate = compiled.get(job.schema);
    console.log(answer(job, validate(job.resource), validate.errors));
  }
  return 0;
}

const verdict = (job, valid) => job.name + " " + (valid ? "valid" : "invalid");

function firstError(job, valid, errors) {
  const e = valid ? null : errors[0];
  const error = e && { instancePath: e.instancePath, keyword: e.keyword, params: e.params, message: e.message };
  return JSON.stringify({ name: job.name, error });
}

function patternVerdict({ pattern, text }) {
  try {
    return new RegExp(pattern, "u").test(text) ? "match" : "no match";
  } catch (e) {
    return "error: " + e.message;
  }
}

function patterns(file) {
  if (file === "-") {
    // One case a line on standard input, one verdict a line as soon as it is known.
    const lines = require("readline").createInterface({ input: process.stdin });
    lines.on("line", (line) => console.log(patternVerdict(JSON.parse(line))));
    return 0;
  }
  for (const entry of JSON.parse(fs.readFileSync(file, "utf8"))) console.log(patternVerdict(entry));
  return 0;
}

const [mode, arg] = process.argv.slice(2);
if (mode === "load" && arg) process.exitCode = load(arg, newAjv);
else if (mode === "load-default" && arg) process.exitCode = load(arg, () => new Ajv());
else if (mode === "jobs" && arg) process.exitCode = jobs(arg, verdict);
else if (mode === "first-errors" && arg) process.exitCode = jobs(arg, firstError);
else if (mode === "patterns" && arg) process.exitCode = patterns(arg);
else {
  console.error("usage: node ajv_check.js load DIR | load-default DIR | jobs FILE | first-errors FILE | patterns FILE");
  process.exitCode = 2;
}
