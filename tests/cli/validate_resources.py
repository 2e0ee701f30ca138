"""Validates custom resources against schema files written by crdforge, with
python3-jsonschema.

  validate_resources.py SCHEMA.json RESOURCE_JSON...
      prints, per resource and in order, "valid" or "invalid", and exits 0; any other exit
      status means the schema itself could not be used.
  validate_resources.py load DIR
      checks every *.json file below DIR against the dialect its "$schema" declares, every
      pattern compiled as validation compiles it; prints one line per file that fails and
      "loaded N of M files"; exits 1 when any failed.
  validate_resources.py jobs JOBS.json
      JOBS.json holds [{"name", "schema", "resource"}], "schema" a schema file's path;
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
    if args[:1] == ["jobs"] and len(args) == 2:
        return run_jobs(args[1], verdict)
    if args[:1] == ["first-errors"] and len(args) == 2:
        return run_jobs(args[1], first_error)
    if args[:1] == ["patterns"] and len(args) == 2:
        return patterns(args[1])
    return validate(args[0], args[1:])


if __name__ == "__main__":
    sys.exit(main())
