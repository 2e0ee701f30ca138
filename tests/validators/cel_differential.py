"""The python3-jsonschema half of the CEL differential test (see cel_differential.mjs).

  cel_differential.py CASES.json

CASES.json holds the schemas (each rule's node without and with the rule's keywords) and
the cases [BASE, RULE, HOLDS, VALUE], HOLDS being the CEL evaluator's verdict on the rule.
RULE must accept VALUE exactly when BASE does and the rule holds. Prints
"pairs N jsonschema-disagreements D" and the first disagreements; exits 0.
"""
import json
import pathlib
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "cli"))
from validate_resources import validator_for  # noqa: E402


def main(path):
    data = json.loads(pathlib.Path(path).read_text(encoding="utf-8"))
    schemas = data["schemas"]
    validators = {}

    def valid(i, value):
        v = validators.get(i)
        if v is None:
            v = validators[i] = validator_for(dict(schemas[i], **{
                "$schema": "http://json-schema.org/draft-07/schema#"}))
        return v.is_valid(value)

    pairs = disagreements = 0
    shown = []
    for base, rule, holds, value in data["cases"]:
        pairs += 1
        expected = holds and valid(base, value)
        if valid(rule, value) != expected:
            disagreements += 1
            if len(shown) < 10:
                shown.append("%s: rule %s, value %s" % (
                    schemas[rule]["x-kubernetes-validations"], holds, json.dumps(value)))
    print("pairs %d jsonschema-disagreements %d" % (pairs, disagreements))
    for s in shown:
        print(s)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
