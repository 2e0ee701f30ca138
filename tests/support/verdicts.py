"""Three verdicts on custom resources: the API server's, and those of python3-jsonschema and
ajv on the schema file crdforge wrote with KUBERNETES_SEMANTICS. The one driver of every
test that holds that output to the server: the parity test (tests/parity/parity.py)
imports it, the C++ tests of the resources in tests/cli/resources run its command line.

The server's verdict takes two steps: the API-server judge (tests/judge) on a create of
the resource, then, for a create it accepts, the validation rules crdforge compiled,
through a real CEL evaluator (tests/validators/cel_verdicts.mjs), on the object as the
judge validated it (pruned and defaulted, as the server hands it to its rules). The judge
has no CEL, so rules crdforge keeps as written are checked by neither side.

A case is a dict: "crd", a file holding the whole definition as JSON; "version", the
definition's version that judges it; "text", the resource as JSON text; "schema", the file
crdforge wrote for that version, or None when it wrote none (no rule runs then, and no
validator judges the case).

  verdicts.py resources [--server-only] CRDFORGE JUDGE RESOURCES DEFINITIONS WORK [PATTERN]
      converts the definitions of every folder of RESOURCES that holds a resource named
      PATTERN ("*.yaml" when not given; FOLDER/crd.yaml is the folder's own definitions,
      never a resource) into WORK/FOLDER: FOLDER/crd.yaml, else DEFINITIONS/FOLDER.yaml.
      Then prints, per resource and in name order,
          FOLDER/FILE server:V jsonschema:V ajv:V judge:V cel:holds|breaks[ -- WHY]
      V being "valid" or "invalid", server the judge's and the rules' verdict together,
      WHY the server's reasons for refusing. --server-only leaves the validators out
      (ajv's compiling is most of the time) and their two words with them. Exit 0; a
      failed step ends the run with a message and another status.
"""
import json
import os
import pathlib
import subprocess
import sys

import yaml

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FILENAME_FORMAT = "{fullgroup}_{kind}_{version}"
RULE_BROKEN = "a validation rule fails (CEL evaluator)"


class Loader(getattr(yaml, "CSafeLoader", yaml.SafeLoader)):
    """Reads YAML as the API server's reader does: a plain `=` (an enum value of some
    definitions, YAML 1.1's value key) is text, and timestamps stay strings."""


Loader.add_constructor("tag:yaml.org,2002:value", lambda loader, node: loader.construct_scalar(node))
Loader.yaml_implicit_resolvers = {
    first: [(tag, rx) for tag, rx in resolvers if tag != "tag:yaml.org,2002:timestamp"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}


def definitions_in(path):
    """Every CustomResourceDefinition of a YAML file, in order, a list's items included."""
    with open(path, encoding="utf-8") as f:
        for doc in yaml.load_all(f, Loader=Loader):
            listed = isinstance(doc, dict) and isinstance(doc.get("items"), list)
            for crd in doc["items"] if listed else [doc]:
                if isinstance(crd, dict) and crd.get("kind") == "CustomResourceDefinition":
                    yield crd


def schema_name(group, kind, version):
    """The name crdforge gives a version's schema file under FILENAME_FORMAT."""
    return ("%s_%s_%s.json" % (group, kind, version)).lower()


def convert(crdforge, inputs):
    """Runs crdforge with KUBERNETES_SEMANTICS on every (INPUT, FOLDER) pair, in FOLDER."""
    env = {"PATH": "/usr/bin:/bin", "KUBERNETES_SEMANTICS": "1", "FILENAME_FORMAT": FILENAME_FORMAT}
    for path, folder in inputs:
        os.makedirs(folder, exist_ok=True)
        run = subprocess.run([crdforge, path], cwd=folder, env=env, capture_output=True, text=True)
        if run.returncode != 0 or run.stderr:
            raise SystemExit("crdforge failed on %s (%d): %s" % (path, run.returncode, run.stderr))


def run_lines(argv, stdin_path=None):
    with open(stdin_path or os.devnull, "rb") as stdin:
        run = subprocess.run(argv, stdin=stdin, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (argv[0], run.returncode, run.stderr[-2000:]))
    return run.stdout.splitlines()


def judge(judge_bin, work, cases):
    """The judge's answer to a create of every case (tests/judge/README.md), in order. The
    answers go to WORK/verdicts.jsonl too, where the CEL step reads the objects."""
    if not os.access(judge_bin, os.X_OK):
        raise SystemExit("the API-server judge was not built (%s): scripts/install-deps installs "
                         "golang-go and golang-k8s-kube-openapi-dev, and the test build builds it"
                         % judge_bin)
    requests = os.path.join(work, "requests.jsonl")
    with open(requests, "w", encoding="utf-8") as f:
        for c in cases:
            f.write('{"crd":%s,"version":%s,"object":%s}\n' % (
                json.dumps(c["crd"]), json.dumps(c["version"]), c["text"]))
    lines = run_lines([judge_bin], requests)
    if len(lines) != len(cases):
        raise SystemExit("the judge answered %d of %d lines" % (len(lines), len(cases)))
    with open(os.path.join(work, "verdicts.jsonl"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))
    return [json.loads(line) for line in lines]


def rules_hold(work, cases):
    """Whether every rule crdforge compiled into each case's schema holds on the object the
    judge accepted (judge() wrote its answers); True where the judge refused."""
    requests = os.path.join(work, "cel.jsonl")
    with open(requests, "w", encoding="utf-8") as f:
        for c in cases:
            f.write(json.dumps({"schema": c["schema"], "crd": c["crd"], "version": c["version"]}) + "\n")
    out = run_lines(["node", str(SOURCE / "tests/validators/cel_verdicts.mjs"), requests,
                     os.path.join(work, "verdicts.jsonl")])
    if len(out) != len(cases):
        raise SystemExit("the CEL step answered %d of %d lines" % (len(out), len(cases)))
    return [line == "holds" for line in out]


def server(judge_bin, work, cases):
    """The API server's answer per case: the judge's, refused also where a compiled rule
    breaks (RULE_BROKEN joins its errors). Each judged answer keeps the judge's own verdict
    in "judge" and the rules' in "rules"."""
    answers = judge(judge_bin, work, cases)
    for a, holds in zip(answers, rules_hold(work, cases)):
        if "error" in a:
            continue
        a["judge"], a["rules"] = a["valid"], holds
        if a["valid"] and not holds:
            a["valid"] = False
            a["errors"].append(RULE_BROKEN)
    return answers


def validators(work, cases):
    """python3-jsonschema's and ajv's verdicts, {"jsonschema": VALID, "ajv": VALID} per case
    (None for a case without a schema), from one process per validator, both at once."""
    names = []
    jobs = os.path.join(work, "jobs.json")
    with open(jobs, "w", encoding="utf-8") as f:
        f.write("[")
        for i, c in enumerate(cases):
            if c["schema"]:
                f.write('%s{"name":"%d","schema":%s,"resource":%s}' % (
                    "," if names else "", i, json.dumps(c["schema"]), c["text"]))
                names.append(str(i))
        f.write("]")
    argvs = {
        "jsonschema": ["/usr/bin/python3", str(SOURCE / "tests/cli/validate_resources.py"), "jobs", jobs],
        "ajv": ["node", str(SOURCE / "tests/validators/ajv_check.js"), "jobs", jobs],
    }
    runs = {tool: subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
            for tool, argv in argvs.items()}
    outputs = {tool: proc.communicate() for tool, proc in runs.items()}
    verdicts = [None if not c["schema"] else {} for c in cases]
    for tool, proc in runs.items():
        out, err = outputs[tool]
        if proc.returncode != 0:
            raise SystemExit("%s failed (%d): %s" % (tool, proc.returncode, err[-2000:]))
        lines = out.splitlines()
        if len(lines) != len(names):
            raise SystemExit("%s answered %d of %d jobs" % (tool, len(lines), len(names)))
        for name, line in zip(names, lines):
            got, _, verdict = line.rpartition(" ")
            if got != name or verdict not in ("valid", "invalid"):
                raise SystemExit("%s: unexpected line %r for job %s" % (tool, line, name))
            verdicts[int(name)][tool] = verdict == "valid"
    return verdicts


def defines(crd, group, kind):
    """Whether the definition `crd` is that of GROUP's KIND (the kind in any case)."""
    spec = crd.get("spec") or {}
    return spec.get("group") == group and str((spec.get("names") or {}).get("kind", "")).lower() == kind.lower()


def resource_cases(resources, definitions, work, pattern):
    """The cases of the resources RESOURCES/FOLDER/PATTERN, in name order, and the
    definitions to convert for them, as (INPUT, WORK/FOLDER) pairs. Each definition a
    resource names is written as JSON beside the schemas, for the judge."""
    resources = pathlib.Path(resources)
    paths = sorted(p for p in resources.glob("*/" + pattern) if p.name != "crd.yaml")
    inputs, crds, cases = {}, {}, []
    for path in paths:
        folder = path.parent.name
        if folder not in inputs:
            own = path.parent / "crd.yaml"
            source = own if own.exists() else pathlib.Path(definitions) / (folder + ".yaml")
            inputs[folder] = (str(source), os.path.join(work, folder))
            crds[folder] = list(definitions_in(source))
        with open(path, encoding="utf-8") as f:
            resource = yaml.load(f, Loader=Loader)
        group, _, version = resource["apiVersion"].rpartition("/")
        kind = resource["kind"]
        crd = os.path.join(work, folder, ("crd_%s_%s.json" % (group, kind)).lower())
        if not os.path.exists(crd):
            found = [d for d in crds[folder] if defines(d, group, kind)]
            if not found:
                raise SystemExit("%s defines no %s in %s" % (inputs[folder][0], kind, group))
            os.makedirs(os.path.dirname(crd), exist_ok=True)
            with open(crd, "w", encoding="utf-8") as f:
                json.dump(found[0], f, default=str)
        cases.append({"name": "%s/%s" % (folder, path.name), "file": str(path), "crd": crd,
                      "version": version,
                      "schema": os.path.join(work, folder, schema_name(group, kind, version)),
                      "text": json.dumps(resource)})
    return cases, list(inputs.values())


def resources_main(with_validators, crdforge, judge_bin, resources, definitions, work, pattern="*.yaml"):
    cases, inputs = resource_cases(resources, definitions, work, pattern)
    convert(crdforge, inputs)
    answers = server(judge_bin, work, cases)
    checked = validators(work, cases) if with_validators else [None] * len(cases)
    word = {True: "valid", False: "invalid"}
    for c, a, v in zip(cases, answers, checked):
        if "error" in a:
            raise SystemExit("the judge could not judge %s: %s" % (c["name"], a["error"]))
        line = c["name"] + " server:" + word[a["valid"]]
        if v is not None:
            line += " jsonschema:%s ajv:%s" % (word[v["jsonschema"]], word[v["ajv"]])
        line += " judge:%s cel:%s" % (word[a["judge"]], "holds" if a["rules"] else "breaks")
        print(line + ("" if a["valid"] else " -- " + "; ".join(a["errors"])))
    return 0


def main(args):
    if args[:1] == ["resources"]:
        with_validators = args[1:2] != ["--server-only"]
        rest = args[1:] if with_validators else args[2:]
        if len(rest) in (5, 6):
            return resources_main(with_validators, *rest)
    sys.exit("usage: verdicts.py resources [--server-only] CRDFORGE JUDGE RESOURCES DEFINITIONS WORK "
             "[PATTERN]")


if __name__ == "__main__":
    sys.dont_write_bytecode = True  # nothing written into the source tree
    sys.exit(main(sys.argv[1:]))
