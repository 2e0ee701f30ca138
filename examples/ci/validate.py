#!/usr/bin/env python3
"""Validates every resource of Kubernetes manifests against a crdforge catalog, with
python3-jsonschema; reads the manifests as kubectl does (to_json.py, beside this file).

  validate.py [--skip-missing] TEMPLATE FILE...     FILE "-": standard input

TEMPLATE names the schema of a resource, as build-catalog.sh lays the catalog out:
'schemas/{group}/{kind}_{version}.json', with {group} and {version} the parts of the
resource's apiVersion before and after its "/" and {kind} its kind, all in lower case.
Each refusal is one line, "FILE:LINE: document N: KIND/NAME: FIELD: WHY". A kind whose
schema is not in the catalog (a built-in kind such as apps/v1 Deployment, or a
misspelt apiVersion) is named once at the end and fails the run, unless --skip-missing
is given. The last line counts the resources. Exit status 0 when every resource passed,
1 when any was refused, could not be read or (without --skip-missing) has no schema, 2
when a schema file cannot be used.
"""
import argparse
import json
import os
import re
import sys

import jsonschema

sys.dont_write_bytecode = True  # the recipes may be run from a folder that is not ours
from to_json import Fault, read_files  # noqa: E402

_API_VERSION = re.compile(r"(?:([a-z0-9]([-a-z0-9.]*[a-z0-9])?)/)?([a-z0-9]+)\Z")
_KIND = re.compile(r"[a-z][a-z0-9]*\Z")


def schema_file(template, api_version, kind):
    """The catalog file for a resource, None where the catalog holds none (the core
    group, v1, has no group to name a folder), or a Fault for fields no resource has."""
    if not isinstance(api_version, str) or not isinstance(kind, str) or not api_version or not kind:
        return Fault("a resource needs apiVersion and kind")
    group_version = _API_VERSION.match(api_version.lower())
    if not group_version or not _KIND.match(kind.lower()):
        return Fault("apiVersion %s and kind %s name no API group, version and kind"
                     % (json.dumps(api_version), json.dumps(kind)))
    group, _, version = group_version.groups()
    if not group:
        return None
    return template.replace("{group}", group).replace("{kind}", kind.lower()).replace(
        "{version}", version)


def pointer(path):
    """A JSON pointer (RFC 6901) to the field an error is about."""
    if not path:
        return "(root)"
    return "".join("/" + str(p).replace("~", "~0").replace("/", "~1") for p in path)


def label(resource):
    name = (resource.get("metadata") or {}).get("name") if isinstance(
        resource.get("metadata"), dict) else None
    return "%s/%s" % (resource["kind"], name) if isinstance(name, str) else str(resource["kind"])


class Catalog:
    def __init__(self, template):
        self.template = template
        self.validators = {}

    def validator(self, path):
        """The validator of a schema file, None when the file is missing."""
        if path not in self.validators:
            if not os.path.isfile(path):
                self.validators[path] = None
            else:
                with open(path, encoding="utf-8") as f:
                    schema = json.load(f)
                cls = jsonschema.validators.validator_for(schema)
                cls.check_schema(schema)
                # No format checker: a KUBERNETES_SEMANTICS schema spells the formats the
                # API server checks as patterns.
                self.validators[path] = cls(schema)
        return self.validators[path]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--skip-missing", action="store_true",
                        help="pass resources whose kind has no schema in the catalog")
    parser.add_argument("template")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    catalog = Catalog(args.template)
    valid = invalid = 0
    missing = {}  # (apiVersion, kind) -> [schema file, count]
    for where, resource in read_files(args.files):
        if isinstance(resource, Fault):
            print("%s: %s" % (where, resource))
            invalid += 1
            continue
        path = schema_file(args.template, resource.get("apiVersion"), resource.get("kind"))
        if isinstance(path, Fault):
            print("%s: %s" % (where, path))
            invalid += 1
            continue
        try:
            validator = catalog.validator(path) if path else None
        except (OSError, ValueError, jsonschema.exceptions.SchemaError) as e:
            print("%s: the schema %s cannot be used: %s" % (where, path, e), file=sys.stderr)
            return 2
        if validator is None:
            entry = missing.setdefault((resource["apiVersion"], resource["kind"]), [path, 0])
            entry[1] += 1
            if not args.skip_missing:
                print("%s: %s: no schema for %s %s in the catalog"
                      % (where, label(resource), resource["apiVersion"], resource["kind"]))
            continue
        errors = sorted(validator.iter_errors(resource),
                        key=lambda e: ([str(p) for p in e.absolute_path], e.message))
        for error in errors:
            print("%s: %s: %s: %s" % (where, label(resource), pointer(error.absolute_path),
                                      error.message))
        if errors:
            invalid += 1
        else:
            valid += 1
    skipped = sum(count for _, count in missing.values())
    for (api_version, kind), (path, count) in sorted(missing.items()):
        print("no schema for %s %s (%d resource%s)%s: %s"
              % (api_version, kind, count, "" if count == 1 else "s",
                 " at " + path if path else "", "skipped" if args.skip_missing else "failed"))
    total = valid + invalid + skipped
    print("%d resource%s: %d valid, %d invalid, %d without a schema"
          % (total, "" if total == 1 else "s", valid, invalid, skipped))
    return 1 if invalid or (skipped and not args.skip_missing) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
