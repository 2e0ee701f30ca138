// The schema files below a folder, for the validators' "load" modes.
"use strict";

const fs = require("fs");
const path = require("path");

// Every *.json file below `dir`, sorted; the walk keeps a list, not the call stack.
function jsonFiles(dir) {
  const out = [];
  const pending = [dir];
  while (pending.length) {
    const d = pending.pop();
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) pending.push(p);
      else if (e.isFile() && e.name.endsWith(".json")) out.push(p);
    }
  }
  return out.sort();
}

module.exports = { jsonFiles };
