// Holds crdforge's schema files to yaml-language-server, the language server that
// editors run on Kubernetes manifests, spoken to over its standard input and output as an
// editor does.
//
//   node editor_check.js SCHEMA DOCUMENT...
//                                  associates SCHEMA (a .json file) with every DOCUMENT
//                                  (.yaml files), opens each and prints
//                                  "DOCUMENT: [MESSAGE, ...]", the problems the server
//                                  reports for it, in the order given
//
// Exit status 0 when the server answered for every document, 1 when it did not within
// 30 seconds; 2 for a usage error.
"use strict";

const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");

if (process.argv.length < 4) {
  console.error("usage: node editor_check.js SCHEMA DOCUMENT...");
  process.exit(2);
}
let serverMain;
try {
  serverMain = require.resolve("yaml-language-server/bin/yaml-language-server");
} catch (e) {
  console.error("yaml-language-server is not installed next to this script " +
                "(scripts/install-deps installs it): " + e.message);
  process.exit(2);
}

const schema = "file://" + path.resolve(process.argv[2]);
const documents = process.argv.slice(3).map((d) => "file://" + path.resolve(d));
const settings = { schemas: { [schema]: "*.yaml" }, validate: true };
const server = spawn(process.execPath, [serverMain, "--stdio"], { stdio: ["pipe", "pipe", "ignore"] });

function send(message) {
  const body = Buffer.from(JSON.stringify({ jsonrpc: "2.0", ...message }));
  server.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
  server.stdin.write(body);
}

const problems = new Map();
function answered(uri, diagnostics) {
  if (!documents.includes(uri) || problems.has(uri)) return;
  problems.set(uri, diagnostics.map((d) => d.message));
  if (problems.size < documents.length) return;
  for (const d of documents) console.log(path.basename(d) + ": " + JSON.stringify(problems.get(d)));
  server.kill();
  process.exit(0);
}

let pending = Buffer.alloc(0);
server.stdout.on("data", (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  for (;;) {
    const end = pending.indexOf("\r\n\r\n");
    if (end < 0) return;
    const length = Number(/Content-Length: (\d+)/i.exec(pending.subarray(0, end).toString())[1]);
    if (pending.length < end + 4 + length) return;
    const message = JSON.parse(pending.subarray(end + 4, end + 4 + length).toString());
    pending = pending.subarray(end + 4 + length);
    if (message.id === 1 && message.method === undefined) {
      opened();
    } else if (message.method === "textDocument/publishDiagnostics") {
      answered(message.params.uri, message.params.diagnostics);
    } else if (message.method !== undefined && message.id !== undefined) {
      // The server asks for its settings, or registers what it can do.
      const result = message.method === "workspace/configuration"
        ? message.params.items.map(() => settings) : null;
      send({ id: message.id, result });
    }
  }
});

send({ id: 1, method: "initialize",
       params: { processId: process.pid, rootUri: null,
                 capabilities: { workspace: { configuration: true } } } });
// Once the server has answered the initialization, as the protocol asks of a client.
function opened() {
  send({ method: "initialized", params: {} });
  send({ method: "workspace/didChangeConfiguration", params: { settings: { yaml: settings } } });
  for (const uri of documents) {
    const text = fs.readFileSync(new URL(uri), "utf8");
    send({ method: "textDocument/didOpen",
           params: { textDocument: { uri, languageId: "yaml", version: 1, text } } });
  }
}
setTimeout(() => {
  console.error("no answer from yaml-language-server for " +
                documents.filter((d) => !problems.has(d)).join(", "));
  server.kill();
  process.exit(1);
}, 30000);
