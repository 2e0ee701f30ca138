"""Validates custom resources against schema files written by crdforge, with
python3-jsonschema.

  validate_resources.py SCHEMA.json RESOURCE_JSON...
      prints, per resource and in order, "valid" or "invalid", and exits 0; any other exit
      status means the schema itself could not be used.
  validate_resources.py load DIR
      checks every *.json file below DIR against the dialect its "$schema" declares, every
      pattern compiled as validation compiles it; prints one line per file that fails and
      "loaded N of M files"; exits 1 when any failed.
  validate_resources.py make-jobs RESOURCES SCHEMAS JOBS.json
      reads every RESOURCES/FOLDER/*.yaml resource and writes the jobs for `jobs` (and for
      tests/validators/ajv_check.js): each resource as JSON with the schema file in
      SCHEMAS/FOLDER that FILENAME_FORMAT "{fullgroup}_{kind}_{version}" gives its
      apiVersion and kind.
  validate_resources.py jobs JOBS.json
      prints "NAME valid" or "NAME invalid" per job, in order.
  validate_resources.py patterns PATTERNS.json
      PATTERNS.json holds [{"pattern", "text"}]; prints "match", "no match" or
      "error: WHY" per entry, matching as jsonschema does (re.search). With "-", one
      {"pattern", "text"} a line on standard input, each answered at once.

The OpenAPI format names are checked as ajv-formats checks them, so both validators give
the same verdicts.
"""
import base64
import json
import pathlib
import re
import sys
import warnings

import jsonschema
import yaml


def openapi_format_checker():
    checker = jsonschema.FormatChecker(formats=())

    def is_number(v):
        return isinstance(v, (int, float)) and not isinstance(v, bool)

    def integral(v):
        return isinstance(v, int) or (isinstance(v, float) and v.is_integer())

    @checker.checks("int32")
    def int32(v):
        return not is_number(v) or (integral(v) and -(2**31) <= v <= 2**31 - 1)

    @checker.checks("int64")
    def int64(v):
        return not is_number(v) or integral(v)

    byte_text = re.compile(r"(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?")

    @checker.checks("byte")
    def byte(v):
        # ajv-formats tests its base64 expression line by line: one good line passes.
        return not isinstance(v, str) or any(
            byte_text.fullmatch(line) for line in re.split("[\n\r\u2028\u2029]", v))

    date_text = re.compile(r"(\d\d\d\d)-(\d\d)-(\d\d)", re.ASCII)
    time_text = re.compile(r"(\d\d):(\d\d):(\d\d(?:\.\d+)?)(z|([+-])(\d\d)(?::?(\d\d))?)?",
                           re.ASCII | re.IGNORECASE)

    def valid_date(s):
        m = date_text.fullmatch(s)
        if not m:
            return False
        year, month, day = (int(g) for g in m.groups())
        leap = year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)
        days = [0, 31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
        return 1 <= month <= 12 and 1 <= day <= days[month]

    def valid_time(s):
        m = time_text.fullmatch(s)
        if not m or not m.group(4):
            return False
        hour, minute, second = int(m.group(1)), int(m.group(2)), float(m.group(3))
        tz_h, tz_m = int(m.group(6) or 0), int(m.group(7) or 0)
        if tz_h > 23 or tz_m > 59:
            return False
        if hour <= 23 and minute <= 59 and second < 60:
            return True
        sign = -1 if m.group(5) == "-" else 1
        utc_min = minute - tz_m * sign
        utc_hour = hour - tz_h * sign - (1 if utc_min < 0 else 0)
        return utc_hour in (23, -1) and utc_min in (59, -1) and second < 61

    @checker.checks("date")
    def date(v):
        return not isinstance(v, str) or valid_date(v)

    @checker.checks("date-time")
    def date_time(v):
        if not isinstance(v, str):
            return True
        parts = re.split(r"[tT\s]", v)
        return len(parts) == 2 and valid_date(parts[0]) and valid_time(parts[1])

    return checker


def validator_for(schema):
    cls = jsonschema.validators.validator_for(schema)
    return cls(schema, format_checker=openapi_format_checker())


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


def make_jobs(resources, schemas, out):
    resources = pathlib.Path(resources)
    jobs = []
    for path in sorted(resources.rglob("*.yaml")):
        with open(path, encoding="utf-8") as f:
            resource = yaml.load(f, Loader=ResourceLoader)
        group, _, version = resource["apiVersion"].rpartition("/")
        name = ("%s_%s_%s.json" % (group, resource["kind"], version)).lower()
        folder = path.parent.relative_to(resources)
        jobs.append({"name": str(path.relative_to(resources)),
                     "schema": str(pathlib.Path(schemas) / folder / name), "resource": resource})
    with open(out, "w", encoding="utf-8") as f:
        json.dump(jobs, f)
    return 0


def run_jobs(path):
    with open(path, encoding="utf-8") as f:
        jobs = json.load(f)
    validators = {}
    for job in jobs:
        if job["schema"] not in validators:
            with open(job["schema"], encoding="utf-8") as f:
                validators[job["schema"]] = validator_for(json.load(f))
        verdict = "valid" if validators[job["schema"]].is_valid(job["resource"]) else "invalid"
        print(job["name"], verdict)
    return 0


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
    if args[:1] == ["make-jobs"] and len(args) == 4:
        return make_jobs(*args[1:])
    if args[:1] == ["jobs"] and len(args) == 2:
        return run_jobs(args[1])
    if args[:1] == ["patterns"] and len(args) == 2:
        return patterns(args[1])
    return validate(args[0], args[1:])


if __name__ == "__main__":
    sys.exit(main())
