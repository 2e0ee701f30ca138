// Holds crdforge's schema files to yaml-language-server, the YAML editors' validator,
// driven as an editor drives it: the language server protocol over standard input and
// output. Every document is opened as an editor opens it, with the modeline a user writes
// in front of the text (`# yaml-language-server: $schema=URL`).
//
//   node yaml_ls_check.mjs JOBS.json
//       JOBS.json holds [{"name", "schema", "file"}]: the schema file and the YAML file
//       of one resource each, answered by one line of JSON per job, in order: {"name",
//       "diagnostics": [{"line", "character", "message", "source"}]}, the line and
//       character of the resource's own text (the modeline not counted), the diagnostics
//       in the order the server publishes them.
//   node yaml_ls_check.mjs load DIR
//       every *.json file below DIR as the schema of an empty mapping; prints one line
//       per file that the server could not use (a diagnostic of its own, not of the
//       schema: unreadable, a reference it cannot resolve) and "loaded N of M files".
//
// Exit status 0 when every job was answered or every file loaded, 1 otherwise; 2 for a
// usage error.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import jsonFilesModule from "./json_files.js";

const { jsonFiles } = jsonFilesModule;

const here = path.dirname(fileURLToPath(import.meta.url));
const server = path.join(here, "node_modules", "yaml-language-server", "bin", "yaml-language-server");

// One language server over stdio: requests answered by id, notifications by method.
class Client {
  constructor() {
    if (!fs.existsSync(server)) {
      throw new Error("yaml-language-server is not installed next to this script (scripts/install-deps installs it)");
    }
    this.child = spawn(process.execPath, [server, "--stdio"], { stdio: ["pipe", "pipe", "inherit"] });
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    this.buffer = Buffer.alloc(0);
    this.child.stdout.on("data", (chunk) => this.read(chunk));
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
  }

  read(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const end = this.buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      const length = Number(/Content-Length: *(\d+)/i.exec(this.buffer.subarray(0, end).toString("ascii"))[1]);
      if (this.buffer.length < end + 4 + length) return;
      const message = JSON.parse(this.buffer.subarray(end + 4, end + 4 + length).toString("utf8"));
      this.buffer = this.buffer.subarray(end + 4 + length);
      this.dispatch(message);
    }
  }

  dispatch(message) {
    if (message.id !== undefined && message.method === undefined) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (waiter) message.error ? waiter.reject(new Error(message.error.message)) : waiter.resolve(message.result);
    } else if (message.id !== undefined) {
      // A request of the server's own (registrations, configuration): answered empty.
      this.write({ jsonrpc: "2.0", id: message.id, result: null });
    } else {
      const listener = this.listeners.get(message.method);
      if (listener) listener(message.params);
    }
  }

  write(message) {
    const body = Buffer.from(JSON.stringify(message), "utf8");
    this.child.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
    this.child.stdin.write(body);
  }

  request(method, params) {
    const id = this.nextId++;
    this.write({ jsonrpc: "2.0", id, method, params });
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  notify(method, params) {
    this.write({ jsonrpc: "2.0", method, params });
  }
}

// Opens `text` (the modeline for `schema` in front) as the document `uri` and returns its
// diagnostics, their lines those of `text`. The server validates a document a while after
// it opened, so documents are opened all at once.
async function diagnose(client, waiting, uri, schema, text) {
  const modeline = `# yaml-language-server: $schema=${pathToFileURL(path.resolve(schema)).href}\n`;
  const done = new Promise((resolve) => waiting.set(uri, resolve));
  client.notify("textDocument/didOpen", {
    textDocument: { uri, languageId: "yaml", version: 1, text: modeline + text },
  });
  const diagnostics = await done;
  client.notify("textDocument/didClose", { textDocument: { uri } });
  return diagnostics.map((d) => ({
    line: d.range.start.line - 1,
    character: d.range.start.character,
    message: d.message,
    source: d.source,
  }));
}

async function main(mode, arg) {
  const client = new Client();
  // The first diagnostics of each document; closing it publishes none, which no one
  // waits for any more.
  const waiting = new Map();
  client.listeners.set("textDocument/publishDiagnostics", ({ uri, diagnostics }) => {
    const resolve = waiting.get(uri);
    waiting.delete(uri);
    if (resolve) resolve(diagnostics);
  });
  await client.request("initialize", { processId: process.pid, rootUri: null, capabilities: {} });
  client.notify("initialized", {});
  let status = 0;
  if (mode === "load") {
    const files = jsonFiles(arg);
    const answers = await Promise.all(files.map((file, i) => {
      const uri = pathToFileURL(path.join(path.resolve(arg), `load-${i}.yaml`)).href;
      return diagnose(client, waiting, uri, file, "{}\n");
    }));
    let loaded = 0;
    answers.forEach((diagnostics, i) => {
      // The schema's own refusals name the schema as their source; the server's own
      // problems with it do not.
      const own = diagnostics.filter((d) => !d.source.startsWith("yaml-schema: "));
      if (own.length) console.log(path.relative(arg, files[i]) + ": " + own[0].message);
      else loaded++;
    });
    console.log(`loaded ${loaded} of ${files.length} files`);
    status = loaded === files.length ? 0 : 1;
  } else {
    const jobs = JSON.parse(fs.readFileSync(arg, "utf8"));
    const answers = await Promise.all(jobs.map((job, i) => {
      // A document of its own per job (in a folder that need not exist).
      const file = path.resolve(job.file);
      const uri = pathToFileURL(path.join(path.dirname(file), `job-${i}`, path.basename(file))).href;
      return diagnose(client, waiting, uri, job.schema, fs.readFileSync(file, "utf8"));
    }));
    answers.forEach((diagnostics, i) => console.log(JSON.stringify({ name: jobs[i].name, diagnostics })));
  }
  await client.request("shutdown", null);
  client.notify("exit", null);
  await client.exited;
  return status;
}

const args = process.argv.slice(2);
if (args.length === 1) {
  process.exitCode = await main("jobs", args[0]);
} else if (args.length === 2 && args[0] === "load") {
  process.exitCode = await main("load", args[1]);
} else {
  console.error("usage: node yaml_ls_check.mjs JOBS.json | load DIR");
  process.exitCode = 2;
}
