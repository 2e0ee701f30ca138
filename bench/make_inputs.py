#!/usr/bin/env python3
"""Makes the synthetic inputs of bench/run in a folder, each only when it is missing.

    usage: make_inputs.py CORPUS_DIR OUT_DIR

  noncrd-100mib.yaml   the corpus documents that are not definitions and hold no top-level
                       "items" list, repeated up to 100 MiB: nothing to keep, nothing written
  deep-10000.yaml      a definition whose schema default nests 9990 flow sequences
  scalar-50mib.yaml    a definition whose schema description is one 50 MiB plain scalar
  keys-1m.yaml         a definition whose schema "properties" mapping has 1,000,000 keys
  props-1m.yaml        a definition whose schema declares 1,000,000 properties, each a
                       schema {type: string}
  flow-10mib.yaml      a definition whose schema default is a 10 MiB flow sequence of
                       small integers
  block-50mib.yaml     a definition whose schema description is a 50 MiB literal block
                       scalar of 80-column lines
    usage: make_inputs.py --json IN.yaml OUT.jsonl [IN.yaml OUT.jsonl ...]

  OUT.jsonl            the JSON rendering of each document of IN.yaml, a line each (the
                       input of the simdjson reference)

Every file is written beside its final name and renamed into place, so an interrupted
run leaves nothing half made to be reused.
"""
import glob
import os
import re
import sys

MIB = 1 << 20


def definition(kind, schema_lines):
    head = (
        "apiVersion: apiextensions.k8s.io/v1\n"
        "kind: CustomResourceDefinition\n"
        "metadata:\n"
        f"  name: {kind.lower()}s.bench.example.com\n"
        "spec:\n"
        "  group: bench.example.com\n"
        f"  names: {{kind: {kind}}}\n"
        "  versions:\n"
        "  - name: v1\n"
        "    schema:\n"
        "      openAPIV3Schema:\n"
    )
    return [head] + ["        " + line + "\n" for line in schema_lines]


def non_definitions(corpus):
    docs = []
    for path in sorted(glob.glob(os.path.join(corpus, "*.yaml"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for doc in re.split(r"(?m)^---[^\n]*\n", text):
            if not doc.strip() or "kind: CustomResourceDefinition" in doc:
                continue
            if re.search(r"(?m)^items:", doc):
                continue
            docs.append("---\n" + doc + ("" if doc.endswith("\n") else "\n"))
    body = "".join(docs)
    parts, size = [], 0
    while size < 100 * MIB:
        parts.append(body)
        size += len(body.encode())
    return parts


def deep():
    levels = 9990
    return definition("Deep", ["type: array", "default: " + "[" * levels + "]" * levels])


def scalar():
    return definition("Scalar", ["type: string", "description: " + "x" * (50 * MIB)])


def keys():
    lines = ["type: object", "properties:"]
    lines += [f"  k{i}: {i}" for i in range(1_000_000)]
    return definition("Keys", lines)


def properties():
    lines = ["type: object", "properties:"]
    lines += [f"  p{i}: {{type: string}}" for i in range(1_000_000)]
    return definition("Properties", lines)


def flow():
    numbers, size, i = [], 0, 0
    while size < 10 * MIB:
        text = str(i % 100)
        numbers.append(text)
        size += len(text) + 2
        i += 1
    return definition("Flow", ["type: array", "default: [" + ", ".join(numbers) + "]"])


def block():
    line = "          " + ("lorem ipsum dolor sit amet " * 3)[:70] + "\n"
    return definition("Block", ["type: string", "description: |"]) + [line] * (50 * MIB // len(line))


def json_rendering(path):
    """One JSON text per YAML document of `path`, a line each. Timestamps become strings."""
    import json
    import yaml

    class Loader(getattr(yaml, "CSafeLoader", yaml.SafeLoader)):
        pass

    # Tags the safe loader does not know (the YAML 1.1 "=" value key among them) keep the
    # plain value of their node.
    def untyped(loader, node):
        if isinstance(node, yaml.MappingNode):
            return loader.construct_mapping(node)
        if isinstance(node, yaml.SequenceNode):
            return loader.construct_sequence(node)
        return loader.construct_scalar(node)

    Loader.add_constructor(None, untyped)
    Loader.add_constructor("tag:yaml.org,2002:value", untyped)
    with open(path, encoding="utf-8") as f:
        for doc in yaml.load_all(f, Loader=Loader):
            yield json.dumps(doc, default=str, separators=(",", ":")) + "\n"


def write(path, make):
    if os.path.exists(path):
        return
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.writelines(make())
    os.replace(partial, path)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "--json" and len(sys.argv) % 2 == 0:
        pairs = sys.argv[2:]
        for source, target in zip(pairs[::2], pairs[1::2]):
            write(target, lambda: json_rendering(source))
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "noncrd-100mib.yaml"), lambda: non_definitions(corpus))
    write(os.path.join(out, "deep-10000.yaml"), deep)
    write(os.path.join(out, "scalar-50mib.yaml"), scalar)
    write(os.path.join(out, "keys-1m.yaml"), keys)
    write(os.path.join(out, "props-1m.yaml"), properties)
    write(os.path.join(out, "flow-10mib.yaml"), flow)
    write(os.path.join(out, "block-50mib.yaml"), block)


if __name__ == "__main__":
    main()
