"""Validates custom resources against schema files written by crdforge, with
python3-jsonschema.

  validate_resources.py SCHEMA.json RESOURCE_JSON...
      prints, per resource and in order, "valid" or "invalid", and exits 0; any other exit
      status means the schema itself could not be used.
  validate_resources.py load DIR
      checks every *.json file below DIR against the dialect its "$schema" declares, every
      pattern compiled as validation compiles it; prints one line per file that fails and
      "loaded N of M files"; exits 1 when any failed.
  validate_resources.py make-jobs RESOURCES SCHEMAS JOBS.json DEFINITIONS
      reads every RESOURCES/FOLDER/*.yaml resource (but FOLDER/crd.yaml) and writes the
      jobs for `jobs`, `judge` and tests/validators/ajv_check.js: each resource as JSON
      with the schema file in SCHEMAS/FOLDER that FILENAME_FORMAT
      "{fullgroup}_{kind}_{version}" gives its apiVersion and kind, and the definition of
      that kind (from FOLDER/crd.yaml, else DEFINITIONS/FOLDER.yaml) written as JSON
      beside the schemas, with the version, for the API-server judge.
      JOBS.json.requests holds the same resources as request lines for the judge
      (tests/judge), and JOBS.json.cel their schema files and definitions for the CEL
      step (tests/validators/cel_verdicts.mjs, which reads the judge's answers beside
      them), in the same order.
  validate_resources.py jobs JOBS.json
      prints "NAME valid" or "NAME invalid" per job, in order.
  validate_resources.py first-errors JOBS.json
      prints per job, in order, one line of JSON: {"name", "error"}, the error being the
      one jsonschema raises for the resource (best_match: {"path", "validator",
      "message"}), or null for a valid resource.
  validate_resources.py patterns PATTERNS.json
      PATTERNS.json holds [{"pattern", "text"}]; prints "match", "no match" or
      "error: WHY" per entry, matching as jsonschema does (re.search). With "-", one
      {"pattern", "text"} a line on standard input, each answered at once.

No format is checked: the schemas spell the checks the API server makes as patterns.
"""
import json
import pathlib
import re
import sys
import warnings

import jsonschema
import yaml


def validator_for(schema):
    cls = jsonschema.validators.validator_for(schema)
    return cls(schema)


def load(root):
    root = pathlib.Path(root)
    files = sorted(p for p in root.rglob("*.json") if p.is_file())
    loaded = 0
    for path in files:
        try:
            with warnings.catch_warnings():
                # A pattern that Python's re only warns about is not read as written.
                warnings.simplefilter("error")
                schema = json.loads(path.read_text(encoding="utf-8"))
                if not isinstance(schema, dict) or "$schema" not in schema:
                    raise ValueError("no $schema")
                cls = jsonschema.validators.validator_for(schema, default=None)
                if cls is None:
                    raise ValueError("unknown $schema " + str(schema["$schema"]))
                # The meta-schema with format checking compiles every pattern.
                meta = cls(cls.META_SCHEMA, format_checker=jsonschema.FormatChecker())
                error = jsonschema.exceptions.best_match(meta.iter_errors(schema))
                if error is not None:
                    raise ValueError(error.message)
            loaded += 1
        except (ValueError, re.error, FutureWarning) as e:
            print("%s: %s" % (path.relative_to(root), e))
    print("loaded %d of %d files" % (loaded, len(files)))
    return 0 if loaded == len(files) else 1


class ResourceLoader(yaml.SafeLoader):
    """Reads resources as the API server does: timestamps stay strings."""


ResourceLoader.yaml_implicit_resolvers = {
    first: [(tag, regexp) for tag, regexp in resolvers if tag != "tag:yaml.org,2002:timestamp"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()
}
# A plain "=" (an enum value of some definitions) is YAML 1.1's value key: text here.
ResourceLoader.add_constructor("tag:yaml.org,2002:value",
                               lambda loader, node: loader.construct_scalar(node))


def definitions_in(path):
    """Every CustomResourceDefinition of a YAML file, lists' items included."""
    with open(path, encoding="utf-8") as f:
        for doc in yaml.load_all(f, Loader=ResourceLoader):
            if not isinstance(doc, dict):
                continue
            for item in doc.get("items") or []:
                if isinstance(item, dict) and item.get("kind") == "CustomResourceDefinition":
                    yield item
            if doc.get("kind") == "CustomResourceDefinition":
                yield doc


def definition_file(definition_path, group, kind, out_dir):
    """The definition of GROUP's KIND from DEFINITION_PATH, written as JSON in OUT_DIR."""
    out = out_dir / ("crd_%s_%s.json" % (group, kind)).lower()
    if not out.exists():
        for d in definitions_in(definition_path):
            spec = d.get("spec") or {}
            kind_of = str((spec.get("names") or {}).get("kind", ""))
            if spec.get("group") == group and kind_of.lower() == kind.lower():
                out.write_text(json.dumps(d), encoding="utf-8")
                break
        else:
            raise ValueError("%s defines no %s in %s" % (definition_path, kind, group))
    return str(out)


def make_jobs(resources, schemas, out, definitions):
    resources = pathlib.Path(resources)
    jobs = []
    for path in sorted(resources.rglob("*.yaml")):
        if path.name == "crd.yaml":
            continue
        with open(path, encoding="utf-8") as f:
            resource = yaml.load(f, Loader=ResourceLoader)
        group, _, version = resource["apiVersion"].rpartition("/")
        name = ("%s_%s_%s.json" % (group, resource["kind"], version)).lower()
        folder = path.parent.relative_to(resources)
        own = path.parent / "crd.yaml"
        source = own if own.exists() else pathlib.Path(definitions) / (str(folder) + ".yaml")
        crd = definition_file(source, group, resource["kind"], pathlib.Path(schemas) / folder)
        jobs.append({"name": str(path.relative_to(resources)), "file": str(path),
                     "schema": str(pathlib.Path(schemas) / folder / name), "resource": resource,
                     "crd": crd, "version": version})
    with open(out, "w", encoding="utf-8") as f:
        json.dump(jobs, f)
    with open(out + ".requests", "w", encoding="utf-8") as f:
        for j in jobs:
            f.write(json.dumps({"crd": j["crd"], "version": j["version"],
                                "object": j["resource"]}) + "\n")
    with open(out + ".cel", "w", encoding="utf-8") as f:
        for j in jobs:
            f.write(json.dumps({"schema": j["schema"], "crd": j["crd"], "version": j["version"]}) + "\n")
    return 0


def run_jobs(path, answer):
    with open(path, encoding="utf-8") as f:
        jobs = json.load(f)
    validators = {}
    for job in jobs:
        if job["schema"] not in validators:
            with open(job["schema"], encoding="utf-8") as f:
                validators[job["schema"]] = validator_for(json.load(f))
        print(answer(job, validators[job["schema"]]))
    return 0


def verdict(job, validator):
    return "%s %s" % (job["name"], "valid" if validator.is_valid(job["resource"]) else "invalid")


def first_error(job, validator):
    e = jsonschema.exceptions.best_match(validator.iter_errors(job["resource"]))
    error = e and {"path": list(e.absolute_path), "validator": e.validator, "message": e.message}
    return json.dumps({"name": job["name"], "error": error})


def pattern_verdict(case):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            found = re.search(case["pattern"], case["text"])
        return "match" if found else "no match"
    except (re.error, FutureWarning) as e:
        return "error: %s" % e


def patterns(path):
    if path == "-":
        # One case a line on standard input, one verdict a line as soon as it is known.
        for line in sys.stdin:
            print(pattern_verdict(json.loads(line)), flush=True)
        return 0
    with open(path, encoding="utf-8") as f:
        cases = json.load(f)
    for case in cases:
        print(pattern_verdict(case))
    return 0


def validate(schema_path, resources):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    validator = cls(schema)
    for text in resources:
        print("valid" if validator.is_valid(json.loads(text)) else "invalid")
    return 0


def main():
    args = sys.argv[1:]
    if args[:1] == ["load"] and len(args) == 2:
        return load(args[1])
    if args[:1] == ["make-jobs"] and len(args) == 5:
        return make_jobs(*args[1:])
    if args[:1] == ["jobs"] and len(args) == 2:
        return run_jobs(args[1], verdict)
    if args[:1] == ["first-errors"] and len(args) == 2:
        return run_jobs(args[1], first_error)
    if args[:1] == ["patterns"] and len(args) == 2:
        return patterns(args[1])
    return validate(args[0], args[1:])


if __name__ == "__main__":
    sys.exit(main())
