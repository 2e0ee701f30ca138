"""The definitions' own schemas for the CEL differential test (see cel_differential.mjs).

  cel_sources.py CORPUS OUT.json

The written schema alone cannot tell what the server does with a null (a nullable field
and one whose null the server removes look alike there), so the test needs the schema
each file was written from. OUT.json maps every file crdforge writes with FILENAME_FORMAT
"{fullgroup}_{kind}_{version}" for a corpus file that has validation rules, as
"CORPUS-FILE-STEM/FILE.json" (each corpus file is converted into its own folder), to that
version's openAPIV3Schema. The definitions are read as the verdict driver reads them
(tests/support/verdicts.py).
"""
import json
import pathlib
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import verdicts  # noqa: E402


def main(corpus, out):
    sources = {}
    for path in sorted(pathlib.Path(corpus).glob("*.yaml")):
        # Only the rules need their sources; reading the rest of the corpus would double
        # the time.
        if "x-kubernetes-validations" not in path.read_text(encoding="utf-8"):
            continue
        for crd in verdicts.definitions_in(path):
            spec = crd["spec"]
            top = (spec.get("validation") or {}).get("openAPIV3Schema")
            for v in spec.get("versions") or [{"name": spec.get("version")}]:
                schema = ((v.get("schema") or {}).get("openAPIV3Schema")) or top
                name = path.stem + "/" + verdicts.schema_name(spec["group"], spec["names"]["kind"], v["name"])
                sources[name] = schema if isinstance(schema, dict) else {}
    with open(out, "w", encoding="utf-8") as f:
        f.write(json.dumps(sources, default=str))  # at once: json.dump encodes piecewise, far slower
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: cel_sources.py CORPUS OUT.json")
    sys.exit(main(sys.argv[1], sys.argv[2]))
