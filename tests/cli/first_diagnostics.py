"""What a person reads first when a consumer of crdforge's KUBERNETES_SEMANTICS schemas
refuses one of the realistic invalid resources of tests/cli/resources.

  first_diagnostics.py CRDFORGE JUDGE CORPUS RESOURCES WORK [--lines]

Converts each resource folder's definitions (FOLDER/crd.yaml, else CORPUS/FOLDER.yaml)
with KUBERNETES_SEMANTICS, asks the API-server judge (tests/judge) and the CEL step
(tests/validators/cel_verdicts.mjs) what the server refuses and with which message, and
takes the first diagnostic of three consumers: yaml-language-server over its protocol
(tests/validators/yaml_ls_check.mjs; its message with the source it names, as editors show
both), ajv (tests/validators/ajv_check.js: the first error, with its params, as ajv's
command line prints them) and python3-jsonschema (validate_resources.py: the error it
raises, best_match). Each first diagnostic is one of:

  message    at the field the server names, and it holds the server's own text for the
             broken rule (a validation rule's message, or "failed rule: RULE" where it
             has none; the server's text for an ObjectMeta or resource check)
  own words  at that field, in the consumer's own words for the check that breaks: a
             field missing, not allowed, a value not in the list, of the wrong type, not
             matching a pattern, out of its bounds
  riddle     anything else: another field, or a text about the encoding rather than the
             fault ("must NOT be valid", "must match a schema in anyOf", "must be null",
             "more than 0 characters", "is not valid under any of the given schemas")

A field is the server's when the diagnostic stands at it or inside it, or at its parent
and names it; where a null is no value to the server, "must be null" below the field at
fault names a field that must not be set. Prints, per consumer, "CONSUMER: M message, W
own words, R riddle of N" and, with --lines, the server's text and each consumer's first
diagnostic per resource. Then, for the resources that break a validation rule the schema
holds, whether every diagnostic of yaml-language-server names the message of a rule the
resource breaks:
"rule messages: N resources break a compiled rule, every diagnostic of
yaml-language-server names the rule's message for M", and a line for each diagnostic
that does not.
"""
import json
import os
import pathlib
import re
import subprocess
import sys

import yaml

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = pathlib.Path(__file__).resolve().parent
VALIDATORS = HERE.parent / "validators"
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
import validate_resources  # noqa: E402
import verdicts as driver  # noqa: E402

CONSUMERS = ("yaml-language-server", "ajv", "python3-jsonschema")


def run(argv, stdin=None):
    done = subprocess.run(argv, stdin=stdin, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (argv[:2], done.returncode, done.stderr))
    return done.stdout.splitlines()


# ---- what the server says ----

def trim_space(s):
    """Go's strings.TrimSpace."""
    return s.strip(" \t\n\v\f\r\x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
                   "\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000")


def rule_message(rule):
    """The text the server gives for a broken validation rule without messageExpression."""
    message = rule.get("message") or ""
    return trim_space(message) if message else "failed rule: " + trim_space(rule.get("rule", ""))


def rule_at(crd, version, path, index):
    schema = None
    for v in crd["spec"].get("versions") or []:
        if v.get("name") == version:
            schema = (v.get("schema") or {}).get("openAPIV3Schema")
    schema = schema or (crd["spec"].get("validation") or {}).get("openAPIV3Schema")
    for step in path:
        if isinstance(step, int):
            schema = schema["items"]
        elif step in (schema.get("properties") or {}):
            schema = schema["properties"][step]
        else:
            schema = schema["additionalProperties"]
    return schema["x-kubernetes-validations"][index]


def parse_field(path):
    """ "spec.rules[0].name" as ["spec", "rules", "name"]: the server's schema errors leave
    list indices out, so no path here has them."""
    return [p for p in re.split(r"[.\[]", path.strip('".')) if p and not re.fullmatch(r"\d+\]", p)]


def server_faults(verdict, cel):
    """[(field, text)] for each error of the server: the field without list indices, and
    the server's own text for the fault."""
    if verdict.get("valid") is False:
        faults = []
        for e in verdict["errors"]:
            m = (re.match(r'unknown field "([^"]*)"()', e)
                 or re.match(r'("[^"]*") (must validate .*)', e)
                 or re.match(r"(\S+) in body (.*)", e)
                 or re.match(r'(\S+): (?:Invalid value|Unsupported value|Forbidden|Required value|Duplicate value)'
                             r'(?:: (?:"(?:[^"\\]|\\.)*"|-?[0-9][^:]*)(?=: |$))?(?:: )?(.*)$', e, re.S)
                 or re.match(r"(\S+): (.*)", e, re.S))
            faults.append((parse_field(m.group(1)), m.group(2)))
        return faults
    if cel.startswith("breaks "):
        return [([p for p in b["path"] if not isinstance(p, int)], b["message"])
                for b in json.loads(cel[len("breaks "):])]
    return []


# ---- where a diagnostic stands ----

def yaml_paths(text):
    """{(line, column): [path...]} for every key and value of a YAML document: a mapping
    starts where its first key does, so a place can stand for both."""
    at = {}
    pending = [(yaml.compose(text, Loader=driver.Loader), [])]
    while pending:
        node, path = pending.pop()
        at.setdefault((node.start_mark.line, node.start_mark.column), []).append(path)
        if isinstance(node, yaml.MappingNode):
            for k, v in node.value:
                at.setdefault((k.start_mark.line, k.start_mark.column), []).append(path + [k.value])
                pending.append((v, path + [k.value]))
        elif isinstance(node, yaml.SequenceNode):
            for i, v in enumerate(node.value):
                pending.append((v, path + [i]))
    return at


def pointer(text):
    return [int(p) if p.isdigit() else p.replace("~1", "/").replace("~0", "~") for p in text.split("/")[1:]]


def first_diagnostics(work, jobs):
    """{name: {consumer: (paths, text, keyword)}} for every job, None where valid, and
    {name: [text]} of every diagnostic of yaml-language-server."""
    out = {j["name"]: {} for j in jobs}
    editor = {}
    for line in run(["node", str(VALIDATORS / "yaml_ls_check.mjs"), jobs_file(work)]):
        answer = json.loads(line)
        job = next(j for j in jobs if j["name"] == answer["name"])
        # An editor shows the message with the source it names.
        editor[job["name"]] = [d["message"] + " " + d["source"] for d in answer["diagnostics"]]
        d = answer["diagnostics"][0] if answer["diagnostics"] else None
        if d:
            with open(job["file"], encoding="utf-8") as f:
                paths = yaml_paths(f.read()).get((d["line"], d["character"]), [])
            d = (paths, editor[job["name"]][0], None)
        out[answer["name"]]["yaml-language-server"] = d
    for line in run(["node", str(VALIDATORS / "ajv_check.js"), "first-errors", jobs_file(work)]):
        answer = json.loads(line)
        e = answer["error"]
        out[answer["name"]]["ajv"] = e and ([pointer(e["instancePath"])], e["message"] + " " + json.dumps(e["params"]), e["keyword"])
    # In this process: its interpreter is the one whose jsonschema the tests hold (a
    # python3 found on PATH may be another).
    validators = {}
    for job in jobs:
        if job["schema"] not in validators:
            with open(job["schema"], encoding="utf-8") as f:
                validators[job["schema"]] = validate_resources.validator_for(json.load(f))
        answer = json.loads(validate_resources.first_error(job, validators[job["schema"]]))
        e = answer["error"]
        out[answer["name"]]["python3-jsonschema"] = e and ([e["path"]], e["message"], e["validator"])
    return out, editor


def jobs_file(work):
    return os.path.join(work, "jobs.json")


# ---- what a person reads ----

# Texts about the encoding: a junctor that failed, a text that must be empty.
RIDDLES = [
    r"must NOT be valid", r'must match "(then|else)" schema', r"more than 0 characters",
    r"should not be valid under", r"is not allowed for", r"Matches a schema that is not allowed",
    r"maximum length of 0",
]
# The same about a junctor of the definition's own, which the server names too.
JUNCTORS = [
    r"must match a schema in anyOf", r"must match exactly one schema", r"is valid under each of",
    r"not valid under any of the given schemas", r"Matches multiple schemas",
]
# "Must be null": where a null is no value to the server, a field that must be null is
# one that must not be set, which names it when it stands below the field at fault; the
# field at fault itself being told so is the encoding's riddle.
NULLS = [
    r"\bmust be null\b", r"is not of type 'null'", r"None was expected", r'Incorrect type\. Expected "null"',
]


def names_field(path, text, field):
    if path is None:
        return False
    path = [p for p in path if not isinstance(p, int)]
    if path[:len(field)] == field:
        return True
    # At the parent, naming the field (a field missing or not allowed).
    return bool(field) and path == field[:-1] and re.search(r"['\"]?\b%s\b['\"]?" % re.escape(str(field[-1])), text)


def riddle(path, text, field, fault):
    if any(re.search(r, text) for r in RIDDLES):
        return True
    if any(re.search(r, text) for r in JUNCTORS):
        return "must validate" not in fault
    below = [p for p in path if not isinstance(p, int)][len(field):]
    return any(re.search(r, text) for r in NULLS) and not below


def classify(diagnostic, faults):
    if diagnostic is None:
        return "riddle"
    paths, text, _ = diagnostic
    at_field = [(f, t) for f, t in faults for p in paths if names_field(p, text, f)]
    if any(t and t in text for _, t in at_field):
        return "message"
    for p in paths:
        if any(names_field(p, text, f) and not riddle(p, text, f, t) for f, t in faults):
            return "own words"
    return "riddle"


def main(crdforge, judge, corpus, resources, work, show_lines=False):
    crdforge, judge, corpus, resources, work = (os.path.abspath(p) for p in (crdforge, judge, corpus, resources, work))
    cases, inputs = driver.resource_cases(resources, corpus, os.path.join(work, "schemas"),
                                          "invalid-*.yaml")
    driver.convert(crdforge, inputs)
    jobs = [{"name": c["name"], "file": c["file"], "schema": c["schema"], "crd": c["crd"],
             "version": c["version"], "resource": json.loads(c["text"])} for c in cases]
    with open(jobs_file(work), "w", encoding="utf-8") as f:
        json.dump(jobs, f)
    requests = [json.dumps({"crd": j["crd"], "version": j["version"], "object": j["resource"]}) for j in jobs]
    with open(jobs_file(work) + ".requests", "w", encoding="utf-8") as f:
        f.write("".join(r + "\n" for r in requests))
    with open(jobs_file(work) + ".requests", encoding="utf-8") as f:
        verdicts = run([judge], stdin=f)
    with open(jobs_file(work) + ".verdicts", "w", encoding="utf-8") as f:
        f.write("".join(v + "\n" for v in verdicts))
    with open(jobs_file(work) + ".cel", "w", encoding="utf-8") as f:
        for j in jobs:
            f.write(json.dumps({"schema": j["schema"], "crd": j["crd"], "version": j["version"]}) + "\n")
    cel = run(["node", str(VALIDATORS / "cel_verdicts.mjs"), jobs_file(work) + ".cel",
               jobs_file(work) + ".verdicts"])
    diagnostics, editor = first_diagnostics(work, jobs)
    counts = {c: {"message": 0, "own words": 0, "riddle": 0} for c in CONSUMERS}
    rule_breaks, named, unnamed = 0, 0, []
    for job, verdict, rules in zip(jobs, verdicts, cel):
        if rules.startswith("breaks "):
            broken = json.loads(rules[len("breaks "):])
            with open(job["crd"], encoding="utf-8") as f:
                crd = json.load(f)
            for b in broken:
                b["message"] = rule_message(rule_at(crd, job["version"], b["path"], b["index"]))
            rules = "breaks " + json.dumps(broken)
            # Every refusal the editor shows for it names the message of a rule it breaks.
            rule_breaks += 1
            shown = editor[job["name"]] or ["(no diagnostic)"]
            missing = [d for d in shown if not any(b["message"] in d for b in broken)]
            named += not missing
            unnamed += ["%s: %s" % (job["name"], d) for d in missing]
        faults = server_faults(json.loads(verdict), rules)
        if not faults:
            raise SystemExit("%s: the server accepts it" % job["name"])
        if show_lines:
            print("%s\n  server: %s" % (job["name"], "; ".join("%s: %s" % (".".join(map(str, f)), t) for f, t in faults)))
        for c in CONSUMERS:
            kind = classify(diagnostics[job["name"]][c], faults)
            counts[c][kind] += 1
            if show_lines:
                print("  %s [%s]: %s" % (c, kind, diagnostics[job["name"]][c]))
    for c in CONSUMERS:
        n = counts[c]
        print("%s: %d message, %d own words, %d riddle of %d" % (c, n["message"], n["own words"], n["riddle"], len(jobs)))
    print("rule messages: %d resources break a compiled rule, every diagnostic of "
          "yaml-language-server names the rule's message for %d" % (rule_breaks, named))
    for line in unnamed:
        print("  " + line)
    return 0


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--lines"]
    if len(args) != 5:
        sys.exit(__doc__)
    sys.exit(main(*args, show_lines="--lines" in sys.argv))
