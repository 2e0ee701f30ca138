"""Holds examples/ci/to_json.py's reading of manifests to kubectl's own (kubectl_yaml.go).

  compare_with_kubectl.py ORACLE FILE...
      reads each FILE with to_json.read_documents and with ORACLE, and prints one line per
      document where they differ: a value against another value (compared as JSON, an
      integer apart from a number with a fraction), or a value against a fault. Prints
      "compared N documents (F faults) in M files", F those both refuse, and exits 1 when
      any differed.
"""
import json
import pathlib
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "ci"))
import to_json  # noqa: E402


def canonical(value):
    return json.dumps(value, sort_keys=True)


def main(oracle, paths):
    compared = differed = faults = 0
    for path in paths:
        run = subprocess.run([oracle, path], capture_output=True, text=True, check=True)
        theirs = [json.loads(line) for line in run.stdout.splitlines()]
        with open(path, "rb") as f:
            ours = [(line, value) for line, value, _ in to_json.read_documents(f.read())]
        if len(ours) != len(theirs):
            print("%s: %d documents, kubectl reads %d" % (path, len(ours), len(theirs)))
            differed += 1
            continue
        for (line, value), other in zip(ours, theirs):
            compared += 1
            if isinstance(value, to_json.Fault) and "error" in other:
                faults += 1
                continue
            mine = "fault: %s" % value if isinstance(value, to_json.Fault) else canonical(value)
            kubectl = "error: %s" % other["error"] if "error" in other else canonical(other["json"])
            if mine != kubectl:
                print("%s:%d: %s\n  kubectl: %s" % (path, line, mine, kubectl))
                differed += 1
    print("compared %d documents (%d faults) in %d files" % (compared, faults, len(paths)))
    return 1 if differed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
