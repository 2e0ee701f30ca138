"""Why each CEL resource of tests/cli/resources (the files named *-cel-*.yaml) gets its
verdict: the API-server judge on the structural part (it has no CEL), and the validation
rules crdforge compiled through a real CEL evaluator (tests/validators/cel_verdicts.mjs).

  cel_resources.py CRDFORGE JUDGE CORPUS RESOURCES WORK

Prints "NAME judge:VERDICT cel:holds|breaks" per resource, in name order; exit 0.
"""
import json
import os
import pathlib
import sys

import yaml

sys.dont_write_bytecode = True  # nothing written into the source tree
SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "parity"))
import parity  # noqa: E402


def main(crdforge, judge, corpus, resources, work):
    # Only the corpus files that the resource folders are named after, in a corpus of
    # their own, converted as the parity test converts them.
    folders = sorted(p.name for p in pathlib.Path(resources).iterdir() if any(p.glob("*-cel-*.yaml")))
    some = os.path.join(work, "corpus")
    os.makedirs(some, exist_ok=True)
    for name in folders:
        os.symlink(os.path.join(corpus, name + ".yaml"), os.path.join(some, name + ".yaml"))
    os.makedirs(os.path.join(work, "crds"), exist_ok=True)
    parity.convert(crdforge, some, work, {"open": {}})
    defs = {(d["folder"], d["group"], d["kind"], d["version"]): d for d in parity.definitions(some, work)}
    cases = []
    for path in sorted(pathlib.Path(resources).rglob("*-cel-*.yaml")):
        with open(path, encoding="utf-8") as f:
            resource = yaml.load(f, Loader=parity.Loader)
        group, _, version = resource["apiVersion"].rpartition("/")
        d = defs[(path.parent.name, group, resource["kind"], version)]
        cases.append({"name": str(path.relative_to(resources)), "crd": d["crd"], "version": version,
                      "schema": parity.schema_file(work, "open", d), "text": json.dumps(resource)})
    judged = parity.judge_all(judge, work, cases)
    cel = parity.cel_all(work, cases, lambda c: c["schema"])
    for c, j, holds in zip(cases, judged, cel):
        verdict = "error" if "error" in j else "valid" if j["valid"] else "invalid"
        print("%s judge:%s cel:%s%s" % (c["name"], verdict, "holds" if holds else "breaks",
                                        "" if verdict == "valid" else " " + "; ".join(j.get("errors", [j.get("error")]))))
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
