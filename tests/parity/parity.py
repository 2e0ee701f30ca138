"""The generated parity test: resources generated from every version of every corpus
definition, each judged three ways (the API server, python3-jsonschema and ajv on
crdforge's KUBERNETES_SEMANTICS output, by the driver tests/support/verdicts.py), and
every disagreement counted by its cause. DENY_ROOT_ADDITIONAL_PROPERTIES changes no byte
of that output (KubernetesSemantics.TheRootFlagChangesNoByte), so one run covers both of
its values.

  parity.py --crdforge BIN --judge BIN --corpus DIR --work DIR --expected FILE
            --report FILE [--seed N] [--per-version N] [--update | --only TEXT]

Fails when a disagreement is neither allowed (ALLOWED and allowed_case below: what no schema can hold)
nor in the expected list, or when a cause disagrees more often than the list says. The
list may only shrink: --update writes the current counts into it. The report file gets
every cause with its counts and a few examples, for whoever fixes the rewrite; REPORT.jsonl
beside it every disagreement, one JSON object a line. --only TEXT judges only the
definitions whose id (corpus file stem and position) contains TEXT, and checks nothing.
The corpus is --corpus, or corpus/crds in CRDFORGE_SHARED_DIR when that is set; exit 77
(a skip) when it is absent.
"""
import argparse
import collections
import glob
import json
import os
import pathlib
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "support")]
import generate  # noqa: E402
import verdicts  # noqa: E402

# Disagreements no schema can hold, by cause and the server's verdict; any other
# disagreement fails the test (or must be in the expected list).
ALLOWED = {
    # The server's validator takes a float within 1e-9 of an integer for an integer
    # (5.0000000001 passes `type: integer`); a JSON Schema validator sees a fraction.
    ("number.near-integer", "server-accepts"),
    # A number past the double range: the server refuses the request body (it does not
    # decode); the validators read it as infinity, which some bounds let through.
    ("number.past-double", "server-refuses"),
    # Two items of a map list with the same key fields that differ elsewhere: the server
    # refuses the repeated key; no keyword compares a part of each item.
    ("list.map-repeated-key", "server-refuses"),
}

# ajv reads every number as a double: where a number or the bound it meets is not one,
# ajv can compare only the doubles they round to, so it takes 2^63 for the 2^63-1 bound
# and a bound such as 9223372036854775000 for its neighbours. Allowed only when ajv alone
# disagrees and the resource holds such a number (see double_blind): the mutated one, or
# one of the typical instance beside the mutation.
INT64 = (-(2 ** 63), 2 ** 63 - 1)


def blind_integer(value):
    """Whether ajv cannot judge the integer as the server does: no double holds it exactly,
    or it rounds to the same double as an int64 limit it is not (the limits bound every
    integer schema)."""
    if not isinstance(value, int) or isinstance(value, bool):
        return False
    return int(float(value)) != value or any(value != b and float(value) == float(b) for b in INT64)


def integers(value):
    if isinstance(value, dict):
        for v in value.values():
            yield from integers(v)
    elif isinstance(value, list):
        for v in value:
            yield from integers(v)
    else:
        yield value


def double_blind(case):
    """Whether ajv cannot judge some integer of the case's resource as the server does."""
    return any(blind_integer(v) for v in integers(json.loads(case["text"])))


# An integral number written as a float (5.0, 1e3) is a float to the server, which the
# scale subresource's replica paths refuse; a validator reads the same number.
SCALE_FLOAT = "is of the type float64, expected int64"


def allowed_case(case, cause, server, which, errors=()):
    if (cause, server) in ALLOWED:
        return True
    if cause in ("number.integral-float", "number.exponent-integer") and any(SCALE_FLOAT in e for e in errors):
        return True
    return which == "ajv" and double_blind(case)


def definitions(corpus, work):
    """Every CustomResourceDefinition of the corpus, written as JSON for the judge, one
    entry per version."""
    out = []
    for path in sorted(glob.glob(os.path.join(corpus, "*.yaml"))):
        stem = pathlib.Path(path).stem
        for i, crd in enumerate(verdicts.definitions_in(path)):
            crd_file = os.path.join(work, "crds", "%s.%d.json" % (stem, i))
            with open(crd_file, "w", encoding="utf-8") as f:
                json.dump(crd, f, default=str)
            spec = crd["spec"]
            versions = spec.get("versions") or [{"name": spec.get("version")}]
            top = (spec.get("validation") or {}).get("openAPIV3Schema")
            for v in versions:
                schema = ((v.get("schema") or {}).get("openAPIV3Schema")) or top
                out.append({
                    "id": "%s.%d" % (stem, i), "folder": stem, "crd": crd_file,
                    "group": spec["group"], "kind": spec["names"]["kind"], "version": v["name"],
                    "namespaced": spec.get("scope", "Namespaced") != "Cluster",
                    "schema": schema if isinstance(schema, dict) else {},
                })
    return out


def schema_file(work, d):
    return os.path.join(work, "schemas", d["folder"], verdicts.schema_name(d["group"], d["kind"], d["version"]))


class Clock:
    """Seconds per phase, for the report."""

    def __init__(self):
        self.start = self.last = time.monotonic()
        self.laps = []

    def lap(self, name):
        now = time.monotonic()
        self.laps.append("%s %.1f s" % (name, now - self.last))
        self.last = now


def read_expected(path):
    counts = {}
    if os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            line = line.split("#", 1)[0].strip()
            if line:
                key, count = line.rsplit(" ", 1)
                counts[key] = int(count)
    return counts


EXPECTED_HEADER = """\
# Disagreements of the parity test (tests/parity/parity.py) that the schema rewrite does
# not fix yet, counted by CAUSE SERVER-VERDICT VALIDATORS. The test fails when a line is
# missing or its count grows; the list only shrinks (parity.py --update rewrites it), and
# is empty once every disagreement but the allowed ones is gone.
"""


def main():
    ap = argparse.ArgumentParser()
    for name in ("crdforge", "judge", "corpus", "work", "expected", "report"):
        ap.add_argument("--" + name, required=True)
    ap.add_argument("--seed", type=int, default=16)
    ap.add_argument("--per-version", type=int, default=50)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--only")
    args = ap.parse_args()
    if os.environ.get("CRDFORGE_SHARED_DIR"):
        args.corpus = os.path.join(os.environ["CRDFORGE_SHARED_DIR"], "corpus", "crds")
    inputs = sorted(glob.glob(os.path.join(args.corpus, "*.yaml")))
    if not inputs:
        print("no corpus at %s (CRDFORGE_SHARED_DIR): skipped" % args.corpus)
        return 77
    os.makedirs(os.path.join(args.work, "crds"), exist_ok=True)
    clock = Clock()
    verdicts.convert(args.crdforge, [(p, os.path.join(args.work, "schemas", pathlib.Path(p).stem)) for p in inputs])
    clock.lap("crdforge")
    defs = definitions(args.corpus, args.work)
    if args.only:
        defs = [d for d in defs if args.only in d["id"]]
    clock.lap("definitions")
    cases = []
    missing_schemas = 0
    for d in defs:
        schema = schema_file(args.work, d)
        if not os.path.exists(schema):
            schema = None
            missing_schemas += 1
        for cause, path, resource in generate.resources_for(d, args.seed, args.per_version):
            cases.append({"index": len(cases), "crd": d["crd"], "version": d["version"], "id": d["id"],
                          "cause": cause, "path": path, "schema": schema,
                          "text": generate.encode(resource)})
    clock.lap("generation")
    judged = verdicts.server(args.judge, args.work, cases)
    clock.lap("judge and CEL rules")
    checked = verdicts.validators(args.work, cases)
    clock.lap("ajv and jsonschema together")

    totals = collections.Counter()
    groups = collections.defaultdict(list)
    not_judged = collections.Counter()
    for c, j, v in zip(cases, judged, checked):
        if "error" in j:
            not_judged[j["error"][:120]] += 1
            continue
        totals["server-accepts" if j["valid"] else "server-refuses"] += 1
        if v is None:
            continue
        wrong = [t for t in ("jsonschema", "ajv") if v[t] != j["valid"]]
        totals["judged"] += 1
        if not wrong:
            continue
        server = "server-accepts" if j["valid"] else "server-refuses"
        which = "both" if len(wrong) == 2 else wrong[0]
        groups[(c["cause"], server, which)].append((c, j))

    allowed = collections.Counter()
    current = collections.Counter()
    allowed_indices = set()
    for (cause, server, which), items in groups.items():
        for c, j in items:
            if allowed_case(c, cause, server, which, j["errors"]):
                allowed[(cause, server)] += 1
                allowed_indices.add(c["index"])
            else:
                current["%s %s %s" % (cause, server, which)] += 1

    with open(args.report, "w", encoding="utf-8") as f:
        f.write("parity: %d resources from %d definition versions (seed %d); server accepts %d, refuses %d\n"
                % (len(cases), len(defs), args.seed, totals["server-accepts"], totals["server-refuses"]))
        f.write("judged against schemas: %d; version files not written: %d\n"
                % (totals["judged"], missing_schemas))
        f.write("time: %s\n" % ", ".join(clock.laps))
        f.write("disagreements: %d, allowed: %d\n" % (sum(current.values()), sum(allowed.values())))
        families = collections.Counter(c["cause"].split(".")[0] for c in cases)
        f.write("resources by kind of change: %s\n" % ", ".join(
            "%s %d" % kv for kv in sorted(families.items(), key=lambda kv: -kv[1])))
        if not_judged:
            f.write("\nlines the judge could not judge:\n")
            for why, n in not_judged.most_common():
                f.write("  %6d  %s\n" % (n, why))
        f.write("\nby cause (CAUSE SERVER-VERDICT VALIDATORS COUNT), most first:\n")
        for key, n in sorted(current.items(), key=lambda kv: (-kv[1], kv[0])):
            f.write("  %-90s %d\n" % (key, n))
        f.write("\nallowed (no schema can hold them):\n")
        for key, n in sorted(allowed.items()):
            f.write("  %-90s %d\n" % (" ".join(key), n))
        f.write("\nexamples:\n")
        for key in sorted(groups, key=lambda k: -len(groups[k])):
            items = groups[key]
            f.write("\n== %s (%d)\n" % (" ".join(key), len(items)))
            for c, j in items[:3]:
                f.write("  %s version %s at %s\n" % (c["id"], c["version"], ".".join(map(str, c["path"])) or "(root)"))
                f.write("    server: %s %s\n" % ("accepts" if j["valid"] else "refuses", "; ".join(j["errors"])[:400]))
                f.write("    resource: %s\n" % c["text"][:600])

    with open(args.report + ".jsonl", "w", encoding="utf-8") as f:
        for (cause, server, which), items in sorted(groups.items()):
            for c, j in items:
                f.write(json.dumps({
                    "cause": cause, "server": server, "validators": which,
                    "allowed": c["index"] in allowed_indices, "definition": c["id"], "crd": c["crd"],
                    "version": c["version"], "path": list(c["path"]), "schema": c["schema"],
                    "errors": j["errors"], "resource": c["text"],
                }) + "\n")
    if args.only:
        print(open(args.report, encoding="utf-8").read().split("\nexamples:")[0])
        return 0
    expected = read_expected(args.expected)
    if args.update:
        with open(args.expected, "w", encoding="utf-8") as f:
            f.write(EXPECTED_HEADER)
            for key in sorted(current):
                f.write("%s %d\n" % (key, current[key]))
        print("parity: wrote %d causes to %s" % (len(current), args.expected))
        return 0
    grown = {k: (expected.get(k, 0), n) for k, n in current.items() if n > expected.get(k, 0)}
    shrunk = {k: (expected[k], current.get(k, 0)) for k in expected if current.get(k, 0) < expected[k]}
    print(open(args.report, encoding="utf-8").read().split("\nexamples:")[0])
    print("parity: full report with examples in %s" % args.report)
    if shrunk:
        print("parity: %d causes disagree less often than the expected list says; "
              "shrink it with parity.py --update" % len(shrunk))
    if not_judged:
        print("parity: FAILED: the judge could not judge %d lines" % sum(not_judged.values()))
        return 1
    if grown:
        print("parity: FAILED: disagreements beyond the expected list:")
        for k, (was, now) in sorted(grown.items()):
            print("  %s: %d, expected at most %d" % (k, now, was))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
