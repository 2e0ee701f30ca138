"""Finds the schema of each custom resource in a schema catalog through a schema-location
template, as a validator in a CI job does.

  catalog_lookup.py RESOURCES CATALOG TEMPLATE JOBS.json [LOG]
      reads every RESOURCES/FOLDER/*.yaml resource and writes JOBS.json for
      `validate_resources.py jobs` and `ajv_check.js jobs`: each resource, as the API
      server reads it, with the file of CATALOG that TEMPLATE names for it. In TEMPLATE,
      {group} and {version} are the parts of the resource's apiVersion before and after
      its "/", {kind} is its kind in lower case. A resource whose file is missing is
      printed as "NAME: no schema at PATH", and the exit status is then 1. A folder
      whose definitions are not the catalog's is left out: one with its own crd.yaml,
      and, with LOG (the catalog run's error output), one whose corpus file FOLDER.yaml
      LOG names (an input with a fault writes nothing).
"""
import json
import pathlib
import sys

import yaml

# The verdict driver's reader is imported from the source tree, which a test run leaves
# as it found it.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from verdicts import Loader  # noqa: E402


def main(resources, catalog, template, out, log=None):
    resources = pathlib.Path(resources)
    faulty = set()
    if log:
        for line in pathlib.Path(log).read_text(encoding="utf-8").splitlines():
            faulty.add(pathlib.Path(line.split(": ", 1)[0]).stem)
    jobs, missing = [], 0
    for path in sorted(resources.rglob("*.yaml")):
        folder = path.parent
        if (folder / "crd.yaml").exists() or folder.name in faulty:
            continue
        with open(path, encoding="utf-8") as f:
            resource = yaml.load(f, Loader=Loader)
        group, _, version = resource["apiVersion"].rpartition("/")
        schema = pathlib.Path(catalog) / template.format(
            group=group, version=version, kind=resource["kind"].lower())
        name = str(path.relative_to(resources))
        if not schema.is_file():
            print("%s: no schema at %s" % (name, schema))
            missing += 1
        jobs.append({"name": name, "schema": str(schema), "resource": resource})
    with open(out, "w", encoding="utf-8") as f:
        json.dump(jobs, f)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
