"""Validates custom resources against a schema file written by crdforge.

Usage: validate_resources.py SCHEMA.json RESOURCE_JSON...
Prints, per resource and in order, "valid" or "invalid", and exits 0; any other exit
status means the schema itself could not be used.
"""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    validator = cls(schema)
    for text in sys.argv[2:]:
        print("valid" if validator.is_valid(json.loads(text)) else "invalid")
    return 0


if __name__ == "__main__":
    sys.exit(main())
