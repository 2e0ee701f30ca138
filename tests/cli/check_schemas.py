"""Checks every *.json file below the given folder as a crdforge schema file.

Each file must hold exactly one JSON value (no NaN or Infinity spellings); every mapping
below the root that declares "properties" must also have "additionalProperties"; and no
mapping that is the value of an entry may still carry "format": "int-or-string" (list
elements keep theirs by design). Prints one line per problem and a summary; the exit
status is 1 when anything was found.
"""
import json
import pathlib
import sys


def reject_constant(name):
    raise ValueError("not JSON: " + name)


def problems_in(value):
    # Explicit stack: schemas can nest deeper than Python's recursion limit.
    stack = [(value, "$", True, False)]
    while stack:
        node, path, is_root, is_entry = stack.pop()
        if isinstance(node, dict):
            if not is_root and "properties" in node and "additionalProperties" not in node:
                yield path + ": properties without additionalProperties"
            if is_entry and node.get("format") == "int-or-string":
                yield path + ": int-or-string format left"
            for key, child in node.items():
                stack.append((child, path + "." + key, False, True))
        elif isinstance(node, list):
            for i, child in enumerate(node):
                stack.append((child, "%s[%d]" % (path, i), False, False))


def main():
    root = pathlib.Path(sys.argv[1])
    files = sorted(p for p in root.rglob("*.json") if p.is_file())
    bad = 0
    for path in files:
        try:
            value = json.loads(path.read_bytes().decode("utf-8"), parse_constant=reject_constant)
        except (ValueError, UnicodeDecodeError) as e:
            print("%s: %s" % (path.relative_to(root), e))
            bad += 1
            continue
        for problem in problems_in(value):
            print("%s: %s" % (path.relative_to(root), problem))
            bad += 1
    print("checked %d files, %d problems" % (len(files), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
