#!/usr/bin/env node
// Validates every resource that to_json.py prints against a crdforge catalog, with ajv 8
// (npm install ajv@8):
//
//   python3 to_json.py FILE... | node validate.js [--skip-missing] TEMPLATE [RESOURCES]
//
// RESOURCES is to_json.py's output, one {"where", "object"} a line (standard input when
// not given). TEMPLATE, the lines printed and the exit status are validate.py's: one line
// per refusal, "FILE:LINE: document N: KIND/NAME: FIELD: WHY"; a kind without a schema in
// the catalog (a built-in kind, a misspelt apiVersion) named at the end and failing the
// run unless --skip-missing is given; a last line that counts the resources; exit status
// 0 when every resource passed, 1 when any did not, 2 when a schema cannot be used.
"use strict";

const fs = require("fs");
const Ajv = require("ajv");

const API_VERSION = /^(?:([a-z0-9](?:[-a-z0-9.]*[a-z0-9])?)\/)?([a-z0-9]+)$/;
const KIND = /^[a-z][a-z0-9]*$/;

// The catalog file for a resource, null where the catalog holds none (the core group,
// v1, has no group to name a folder), or an Error for fields no resource has.
function schemaFile(template, apiVersion, kind) {
  if (typeof apiVersion !== "string" || typeof kind !== "string" || !apiVersion || !kind) {
    return new Error("a resource needs apiVersion and kind");
  }
  const groupVersion = API_VERSION.exec(apiVersion.toLowerCase());
  if (!groupVersion || !KIND.test(kind.toLowerCase())) {
    return new Error(`apiVersion ${JSON.stringify(apiVersion)} and kind ${JSON.stringify(kind)} ` +
                     "name no API group, version and kind");
  }
  const [, group, version] = groupVersion;
  if (!group) return null;
  return template.split("{group}").join(group).split("{kind}").join(kind.toLowerCase())
    .split("{version}").join(version);
}

function label(resource) {
  const name = resource.metadata && resource.metadata.name;
  return typeof name === "string" ? `${resource.kind}/${name}` : String(resource.kind);
}

// ajv names the field it refuses only in its parameters; the message says what is wrong.
function describe(error) {
  const field = error.instancePath || "(root)";
  const extra = error.params && error.params.additionalProperty;
  return `${field}: ${error.message}${extra === undefined ? "" : ` (${JSON.stringify(extra)})`}`;
}

function main(argv) {
  const skipMissing = argv[0] === "--skip-missing";
  const [template, input] = skipMissing ? argv.slice(1) : argv;
  if (template === undefined || template.startsWith("-")) {
    console.error("usage: node validate.js [--skip-missing] TEMPLATE [RESOURCES]");
    return 2;
  }
  // ajv's strict mode: a KUBERNETES_SEMANTICS schema holds no keyword draft-07 does not
  // define. Only its warnings about bounds beside an int-or-string choice are left out
  // (strictTypes): they concern how a schema is spelt, not what it accepts. No formats: the
  // schema spells those the API server checks as patterns.
  const ajv = new Ajv({ allErrors: true, strictTypes: false });
  const validators = new Map();
  const missing = new Map();
  let valid = 0;
  let invalid = 0;
  const lines = fs.readFileSync(input === undefined ? 0 : input, "utf8").split("\n");
  for (const line of lines) {
    if (line.trim() === "") continue;
    const { where, object: resource } = JSON.parse(line);
    const file = schemaFile(template, resource.apiVersion, resource.kind);
    if (file instanceof Error) {
      console.log(`${where}: ${file.message}`);
      invalid++;
      continue;
    }
    if (file !== null && !validators.has(file)) {
      try {
        validators.set(file, fs.existsSync(file)
          ? ajv.compile(JSON.parse(fs.readFileSync(file, "utf8"))) : null);
      } catch (e) {
        console.error(`${where}: the schema ${file} cannot be used: ${e.message}`);
        return 2;
      }
    }
    const validate = file === null ? null : validators.get(file);
    if (validate === null) {
      const key = `${resource.apiVersion} ${resource.kind}`;
      if (!missing.has(key)) missing.set(key, { file, count: 0 });
      missing.get(key).count++;
      if (!skipMissing) {
        console.log(`${where}: ${label(resource)}: no schema for ${key} in the catalog`);
      }
      continue;
    }
    if (validate(resource)) {
      valid++;
      continue;
    }
    invalid++;
    for (const e of validate.errors) console.log(`${where}: ${label(resource)}: ${describe(e)}`);
  }
  let skipped = 0;
  for (const [key, { file, count }] of [...missing].sort((a, b) => (a[0] < b[0] ? -1 : 1))) {
    skipped += count;
    console.log(`no schema for ${key} (${count} resource${count === 1 ? "" : "s"})` +
                `${file ? ` at ${file}` : ""}: ${skipMissing ? "skipped" : "failed"}`);
  }
  const total = valid + invalid + skipped;
  console.log(`${total} resource${total === 1 ? "" : "s"}: ${valid} valid, ${invalid} invalid, ` +
              `${skipped} without a schema`);
  return invalid || (skipped && !skipMissing) ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
