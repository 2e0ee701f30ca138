"""Resources for the parity test: a typical instance of every version of a definition, and
one-place mutations of it, each named for the kind of change it makes (its cause).

Everything here is a pure function of the definition and the seed, so the same corpus
gives the same resources, in the same order, on every run.
"""
import copy
import random
import re

# A number the JSON text must carry as written: Python's json would write 1e400 as
# Infinity, which no JSON reader takes. encode() puts the text in place.
RAW_MARK = "\u0000raw:"


def raw_number(text):
    return RAW_MARK + text


# Values a string node gets by its format: what the API server accepts for it.
FORMAT_VALUES = {
    "date-time": "2024-05-01T10:00:00Z", "datetime": "2024-05-01T10:00:00Z",
    "date": "2024-05-01", "duration": "1h30m", "byte": "aGVsbG8=",
    "uuid": "123e4567-e89b-12d3-a456-426614174000", "email": "ops@example.com",
    "hostname": "example.com", "ipv4": "10.0.0.1", "ipv6": "fd00::1",
    "cidr": "10.0.0.0/8", "mac": "00:1a:2b:3c:4d:5e", "uri": "https://example.com/a",
    "password": "secret",
}

# Per format, texts on the edge of what a validator and the server read alike.
FORMAT_EDGES = {
    "date-time": ["2024-05-01 10:00:00Z", "2024-05-01T10:00:00+0100", "2024-05-01T10:00:00.Z",
                  "2024-06-30T23:59:60Z", "2024-05-01T10:00:00,5Z", "2024-05-01T10:00:00",
                  "2024-05-01t10:00:00z", "2024-02-30T10:00:00Z", "yesterday"],
    "date": ["2024-02-30", "2024-5-1", "20240501", "2024-05-01T00:00:00Z"],
    "duration": ["1d", "P1D", "-1s", "1.5h", "1h 30m", "300", "1µs", ""],
    "byte": ["", "aGVsbG8", "aGVs bG8=", "aGVsbG8=\n", "_-8="],
    "uuid": ["123E4567-E89B-12D3-A456-426614174000", "123e4567e89b12d3a456426614174000", "x"],
    "email": ["not an email", "a@b"],
    "hostname": ["-bad-", "a_b.example.com", "a." * 130],
    "ipv4": ["010.0.0.1", "256.0.0.1", "1.2.3"],
    "ipv6": ["::ffff:10.0.0.1", "fd00::1::1", "1:2:3:4:5:6:7:8:9"],
    "cidr": ["10.0.0.0/33", "10.0.0.1", "fd00::/64"],
    "mac": ["00-1a-2b-3c-4d-5e", "001a.2b3c.4d5e", "00:1a:2b"],
    "uri": ["relative/path", "https://exa mple.com", "mailto:a@example.com"],
    "int32": [2 ** 31, -(2 ** 31) - 1], "int64": [2 ** 63 - 1, "12"],
    "float": ["1.5"], "double": [1e308], "int-or-string": [8080, "8080"],
}

PATTERN_CANDIDATES = [
    "a", "abc", "example", "demo-1", "1", "10", "80", "v1", "1s", "10m", "1h", "10Gi", "100m",
    "0.5", "example.com", "a.b", "A", "ABC", "https://example.com", "10.0.0.1", "a-b_c",
    "key=value", "*", "/a", "2024-05-01T10:00:00Z", "sha256:" + "a" * 64, "true", "x" * 8,
]


def node_type(node):
    if not isinstance(node, dict):
        return None
    if node.get("x-kubernetes-int-or-string"):
        return "int-or-string"
    t = node.get("type")
    if isinstance(t, str):
        return t
    if "properties" in node or "additionalProperties" in node:
        return "object"
    if "items" in node:
        return "array"
    return None


def child(node, key):
    """The schema of field `key` of an object under `node`: properties, else
    additionalProperties when that is a schema, else None."""
    if not isinstance(node, dict):
        return None
    props = node.get("properties") or {}
    if key in props:
        return props[key]
    ap = node.get("additionalProperties")
    return ap if isinstance(ap, dict) else None


def preserved(node):
    return isinstance(node, dict) and node.get("x-kubernetes-preserve-unknown-fields") is True


def matches(pattern, text):
    try:
        return re.search(pattern, text) is not None
    except (re.error, RecursionError):
        return False


def fit_length(text, node):
    lo, hi = node.get("minLength"), node.get("maxLength")
    if isinstance(lo, int) and len(text) < lo:
        text = text + "a" * (lo - len(text))
    if isinstance(hi, int) and len(text) > hi:
        text = text[:hi]
    return text


def typical_string(node):
    if node.get("enum"):
        return node["enum"][0]
    fmt = node.get("format")
    if fmt in FORMAT_VALUES:
        return FORMAT_VALUES[fmt]
    pattern = node.get("pattern")
    if isinstance(pattern, str):
        for text in PATTERN_CANDIDATES:
            text = fit_length(text, node)
            if matches(pattern, text):
                return text
    return fit_length("example", node)


def typical_number(node, integer):
    lo, hi = node.get("minimum"), node.get("maximum")
    value = 1 if integer else 0.5
    if isinstance(lo, (int, float)):
        value = lo + (1 if node.get("exclusiveMinimum") else 0)
    elif isinstance(hi, (int, float)):
        value = hi - (1 if node.get("exclusiveMaximum") else 0)
    step = node.get("multipleOf")
    if isinstance(step, (int, float)) and step > 0:
        value = step * max(1, round(value / step))
    if integer:
        value = int(value)
    return value


class Builder:
    """Builds the typical instance of one schema: required fields always, some optional
    ones (chosen by the seeded generator), not deeper than a few levels."""

    def __init__(self, rng, depth_limit=6, optional_share=0.35):
        self.rng = rng
        self.depth_limit = depth_limit
        self.optional_share = optional_share

    def value(self, node, depth=0, force=()):
        """A typical value of `node`; with `force` (a path below it) the value holds
        that path, whatever the chances say."""
        if force:
            return self.forced(node, depth, force)
        if not isinstance(node, dict):
            return "example"
        if "default" in node and node["default"] is not None and self.rng.random() < 0.5:
            return copy.deepcopy(node["default"])
        t = node_type(node)
        if t == "int-or-string":
            return 8080
        if t == "string":
            return typical_string(node)
        if t == "integer":
            return typical_number(node, True)
        if t == "number":
            return typical_number(node, False)
        if t == "boolean":
            return True
        if t == "array":
            item = node.get("items") if isinstance(node.get("items"), dict) else {}
            n = max(1, node.get("minItems") or 0) if depth < self.depth_limit else (node.get("minItems") or 0)
            return [self.value(item, depth + 1) for _ in range(n)]
        if t == "object":
            return self.object(node, depth)
        for key in ("anyOf", "oneOf"):
            for branch in node.get(key) or []:
                if node_type(branch):
                    return self.value(branch, depth)
        return "example"

    def forced(self, node, depth, force):
        head, rest = force[0], force[1:]
        if isinstance(head, int):
            item = node.get("items") if isinstance(node.get("items"), dict) else {}
            n = max(1, node.get("minItems") or 0)
            values = [self.value(item, depth + 1) for _ in range(n)]
            values[0] = self.value(item, depth + 1, rest)
            return values
        out = self.object(node, depth)
        out[head] = self.value(child(node, head) or {}, depth + 1, rest)
        return out

    def object(self, node, depth):
        out = {}
        props = node.get("properties") or {}
        required = [k for k in node.get("required") or [] if isinstance(k, str)]
        for key in sorted(props):
            if key in required or (depth < self.depth_limit and self.rng.random() < self.optional_share / (1 + depth)):
                out[key] = self.value(props[key], depth + 1)
        # A oneOf/anyOf needs one branch met, an allOf all of them: the fields they
        # require come in (the first branch's for oneOf and anyOf).
        for key in ("oneOf", "anyOf", "allOf"):
            branches = [b for b in node.get(key) or [] if isinstance(b, dict)]
            if key != "allOf":
                branches = branches[:1]
            for b in branches:
                required += [k for k in b.get("required") or [] if isinstance(k, str)]
        if node.get("oneOf"):
            # Fields only the other branches require would meet a second branch.
            for b in node["oneOf"][1:]:
                for k in b.get("required") or [] if isinstance(b, dict) else []:
                    if k not in required:
                        out.pop(k, None)
        for key in required:
            if key not in out:
                out[key] = self.value(props.get(key, {}), depth + 1)
        ap = node.get("additionalProperties")
        if isinstance(ap, dict) and not props and depth < self.depth_limit:
            out["key1"] = self.value(ap, depth + 1)
        return out


def wrong_type_value(t):
    return {"string": 12345, "integer": "12345", "number": "1.5", "boolean": "yes",
            "object": ["x"], "array": {"a": "b"}, "int-or-string": True}.get(t, ["x"])


def places(value, node, path=()):
    """Every (path, schema node, value) of the instance, depth first, root first."""
    yield path, node, value
    if isinstance(value, dict):
        for key in sorted(value):
            sub = child(node, key)
            if key == "metadata" and not path:
                continue
            yield from places(value[key], sub, path + (key,))
    elif isinstance(value, list):
        items = node.get("items") if isinstance(node, dict) else None
        for i, item in enumerate(value):
            yield from places(item, items if isinstance(items, dict) else None, path + (i,))


def set_at(obj, path, value):
    target = obj
    for part in path[:-1]:
        target = target[part]
    target[path[-1]] = value


def delete_at(obj, path):
    target = obj
    for part in path[:-1]:
        target = target[part]
    del target[path[-1]]


def number_mutations(node, t):
    out = []
    integer = t == "integer"
    lo, hi = node.get("minimum"), node.get("maximum")
    if isinstance(lo, (int, float)):
        out += [("number.minimum", lo), ("number.below-minimum", lo - (1 if integer else 0.001))]
    if isinstance(hi, (int, float)):
        out += [("number.maximum", hi), ("number.above-maximum", hi + (1 if integer else 0.001))]
    step = node.get("multipleOf")
    if isinstance(step, (int, float)) and step > 0:
        out.append(("number.not-multiple", step * 1.5 if not integer else step + 1))
    if integer:
        out += [("number.integral-float", 5.0), ("number.fraction", 5.5),
                ("number.exponent-integer", raw_number("1e3")), ("number.2^53", 2 ** 53),
                ("number.2^53+1", 2 ** 53 + 1), ("number.2^63", 2 ** 63),
                ("number.-2^63", -(2 ** 63)), ("number.2^64", 2 ** 64),
                # Within 1e-9 of an integer: the server's validator takes it for one.
                ("number.near-integer", 5.0000000001),
                ("number.past-double", raw_number("1e400"))]
    elif t == "number":
        out += [("number.integer", 3), ("number.big", 2 ** 70),
                ("number.past-double", raw_number("1e400"))]
    for fmt_value in FORMAT_EDGES.get(node.get("format"), []):
        out.append(("format.%s" % node.get("format"), fmt_value))
    return out


def string_mutations(node):
    out = []
    lo, hi = node.get("minLength"), node.get("maxLength")
    base = typical_string(node)
    if isinstance(lo, int) and lo > 0:
        out.append(("length.below-minLength", base[:lo - 1] if len(base) >= lo else "a" * (lo - 1)))
    if isinstance(hi, int):
        out.append(("length.maxLength", "a" * hi))
        out.append(("length.above-maxLength", "a" * (hi + 1)))
    if node.get("enum"):
        out.append(("enum.miss", "not-in-enum"))
        if isinstance(node["enum"][0], str):
            out.append(("enum.case", node["enum"][0].upper() if node["enum"][0] != node["enum"][0].upper() else node["enum"][0].lower()))
    if isinstance(node.get("pattern"), str):
        out.append(("pattern.miss", "!! no match ~"))
        out.append(("pattern.empty", ""))
    fmt = node.get("format")
    if isinstance(fmt, str):
        for text in FORMAT_EDGES.get(fmt, ["x"]):
            out.append(("format.%s" % fmt, text))
    out.append(("string.unicode", "\u00e9t\u00e9-\U0001F600"))
    return out


def junctor_mutations(node, value):
    """Values built to meet each branch of a node's allOf/anyOf/oneOf/not on its own, and
    every two branches together, from the node's own properties."""
    out = []
    if not isinstance(value, dict):
        return out
    props = node.get("properties") or {}
    b = Builder(random.Random(0), depth_limit=2, optional_share=0)
    for key in ("oneOf", "anyOf", "allOf", "not"):
        branches = node.get(key)
        if isinstance(branches, dict):
            branches = [branches]
        if not isinstance(branches, list):
            continue
        needs = []
        for branch in branches:
            if isinstance(branch, dict):
                needs.append([k for k in branch.get("required") or [] if isinstance(k, str)])
        for i, req in enumerate(needs):
            others = {r for j, n in enumerate(needs) if j != i for r in n} - set(req)
            v = {k: x for k, x in value.items() if k not in others}
            for k in req:
                v.setdefault(k, b.value(props.get(k, {}), 1))
            out.append(("junctor.%s.one-branch" % key, v))
            # The branch's fields and every other declared one it does not exclude.
            full = dict(v)
            for k in sorted(props):
                if k not in others:
                    full.setdefault(k, b.value(props[k], 1))
            out.append(("junctor.%s.one-branch-with-the-rest" % key, full))
        if len(needs) >= 2:
            v = dict(value)
            for k in needs[0] + needs[1]:
                v.setdefault(k, b.value(props.get(k, {}), 1))
            out.append(("junctor.%s.two-branches" % key, v))
        out.append(("junctor.%s.none" % key, {k: x for k, x in value.items() if k not in {r for n in needs for r in n}}))
    return out


def object_mutations(node, value, root_closed):
    out = []
    if preserved(node):
        out.append(("unknown.preserved", dict(value, unknownField="x")))
    elif node_type(node) == "object" and not (node.get("properties") or isinstance(node.get("additionalProperties"), dict)):
        if node.get("additionalProperties") is True:
            out.append(("unknown.additional-true", dict(value, unknownField={"a": 1})))
        else:
            out.append(("unknown.empty-object", dict(value, unknownField="x")))
    elif isinstance(node, dict) and node.get("properties") and not isinstance(node.get("additionalProperties"), dict):
        out.append(("unknown.declared", dict(value, unknownField="x")))
    if isinstance(node, dict):
        for key in node.get("required") or []:
            if key in value:
                sub = child(node, key)
                kind = "required.missing-with-default" if isinstance(sub, dict) and "default" in sub else "required.missing"
                v = dict(value)
                del v[key]
                out.append((kind, v))
        for k in ("minProperties", "maxProperties"):
            if isinstance(node.get(k), int):
                out.append(("properties.%s" % k, {} if k == "minProperties" else {("k%d" % i): value.get("k", "x") for i in range(node[k] + 1)}))
    return out


def array_mutations(node, value):
    out = []
    lo, hi = node.get("minItems"), node.get("maxItems")
    if isinstance(lo, int) and lo > 0:
        out.append(("items.below-minItems", value[:lo - 1]))
    if isinstance(hi, int) and value:
        out.append(("items.above-maxItems", [copy.deepcopy(value[0]) for _ in range(hi + 1)]))
    if value:
        out.append(("items.null-item", [None] + value[1:]))
    out.append(("items.empty", []))
    if node.get("uniqueItems") and value:
        out.append(("items.duplicate", [value[0], copy.deepcopy(value[0])]))
    list_type = node.get("x-kubernetes-list-type")
    if list_type in ("set", "map") and value:
        out.append(("list.%s-repeated-item" % list_type, value + [copy.deepcopy(value[0])]))
    keys = node.get("x-kubernetes-list-map-keys") or []
    if list_type == "map" and value and isinstance(value[0], dict):
        # The same key fields with another field dropped or added: a different item with a
        # repeated key.
        items = node.get("items") or {}
        required = items.get("required") or []
        others = [k for k in value[0] if k not in keys and k not in required]
        plain = [k for k, s in sorted((items.get("properties") or {}).items())
                 if k not in value[0] and isinstance(s, dict) and s.get("type") == "string"
                 and not (set(s) & {"pattern", "enum", "format", "minLength", "maxLength", "x-kubernetes-validations"})]
        if others:
            out.append(("list.map-repeated-key", value + [{k: v for k, v in value[0].items() if k != others[0]}]))
        elif plain:
            out.append(("list.map-repeated-key", value + [dict(value[0], **{plain[0]: "x"})]))
    return out


def mutations_at(node, value, path):
    """Every one-place change of `value` (at `path`) the generator knows, as (cause,
    replacement); a replacement of None deletes nothing: nulls are their own cause."""
    t = node_type(node)
    out = []
    if path:
        if t:
            out.append(("type.%s" % t, wrong_type_value(t)))
        nullable = isinstance(node, dict) and node.get("nullable") is True
        has_default = isinstance(node, dict) and "default" in node
        out.append(("null.%s" % ("nullable" if nullable else "with-default" if has_default else "plain"), None))
    if not isinstance(node, dict):
        if isinstance(value, dict) and path:
            out.append(("unknown.undeclared-object", dict(value, unknownField="x")))
        return out
    if t == "int-or-string":
        out += [("int-or-string.string", "80%"), ("int-or-string.float", 1.5), ("int-or-string.integer", 8080)]
    if t in ("integer", "number") or (t is None and isinstance(value, (int, float)) and not isinstance(value, bool)):
        out += number_mutations(node, t)
    if t == "string":
        out += string_mutations(node)
        if node.get("format") == "int-or-string":
            out.append(("format.int-or-string", 8080))
    if isinstance(value, dict):
        out += object_mutations(node, value, False)
        out += junctor_mutations(node, value)
    if isinstance(value, list):
        out += array_mutations(node, value)
    return out


ROOT_MUTATIONS = [
    # (cause, what to do): each is applied to a copy of the typical instance.
    ("root.unknown-field", lambda r, d: r.__setitem__("unknownRootField", "x")),
    ("root.status-unknown-field", lambda r, d: r.__setitem__("status", {"unknownStatusField": 1})),
    ("root.status-wrong-type", lambda r, d: r.__setitem__("status", "ready")),
    ("root.no-spec", lambda r, d: r.pop("spec", None)),
    ("root.apiVersion-other-version", lambda r, d: r.__setitem__("apiVersion", d["group"] + "/v999")),
    ("root.apiVersion-no-group", lambda r, d: r.__setitem__("apiVersion", d["version"])),
    ("root.kind-other", lambda r, d: r.__setitem__("kind", "Other" + d["kind"])),
    ("root.kind-missing", lambda r, d: r.pop("kind")),
    ("root.apiVersion-number", lambda r, d: r.__setitem__("apiVersion", 1)),
    ("metadata.missing", lambda r, d: r.pop("metadata")),
    ("metadata.generateName", lambda r, d: r.__setitem__("metadata", {"generateName": "sample-"})),
    ("metadata.name-invalid", lambda r, d: r["metadata"].__setitem__("name", "Bad_Name")),
    ("metadata.name-long", lambda r, d: r["metadata"].__setitem__("name", "a" * 254)),
    ("metadata.name-dots", lambda r, d: r["metadata"].__setitem__("name", "a.b.c")),
    ("metadata.unknown-field", lambda r, d: r["metadata"].__setitem__("label", {"a": "b"})),
    ("metadata.namespace-invalid", lambda r, d: r["metadata"].__setitem__("namespace", "Bad.NS")),
    ("metadata.labels-number", lambda r, d: r["metadata"].__setitem__("labels", {"a": 1})),
    ("metadata.labels-null-value", lambda r, d: r["metadata"].__setitem__("labels", {"a": None})),
    ("metadata.label-key-invalid", lambda r, d: r["metadata"].__setitem__("labels", {"a/b/c": "x"})),
    ("metadata.label-value-invalid", lambda r, d: r["metadata"].__setitem__("labels", {"a": "-x-"})),
    ("metadata.label-value-long", lambda r, d: r["metadata"].__setitem__("labels", {"a": "x" * 64})),
    ("metadata.annotation-key-invalid", lambda r, d: r["metadata"].__setitem__("annotations", {"not a key": "x"})),
    ("metadata.annotations-list", lambda r, d: r["metadata"].__setitem__("annotations", ["x"])),
    ("metadata.creationTimestamp-null", lambda r, d: r["metadata"].__setitem__("creationTimestamp", None)),
    ("metadata.creationTimestamp-text", lambda r, d: r["metadata"].__setitem__("creationTimestamp", "2024-05-01T10:00:00Z")),
    ("metadata.creationTimestamp-invalid", lambda r, d: r["metadata"].__setitem__("creationTimestamp", "yesterday")),
    ("metadata.finalizers-number", lambda r, d: r["metadata"].__setitem__("finalizers", [1])),
    ("metadata.finalizer-invalid", lambda r, d: r["metadata"].__setitem__("finalizers", ["a b"])),
    ("metadata.ownerReference-no-uid", lambda r, d: r["metadata"].__setitem__("ownerReferences", [{"apiVersion": "v1", "kind": "Pod", "name": "p"}])),
    ("metadata.ownerReference-complete", lambda r, d: r["metadata"].__setitem__("ownerReferences", [{"apiVersion": "v1", "kind": "Pod", "name": "p", "uid": "u"}])),
    ("metadata.resourceVersion", lambda r, d: r["metadata"].__setitem__("resourceVersion", "12345")),
    ("metadata.generation-float", lambda r, d: r["metadata"].__setitem__("generation", 1.5)),
    ("metadata.null", lambda r, d: r.__setitem__("metadata", None)),
]


def typical_resource(definition, rng, force=()):
    """A resource of the definition with typical content; with `force`, one that holds
    that path."""
    schema = definition["schema"] or {}
    body = Builder(rng).value(schema, 0, force) if isinstance(schema, dict) and force else (
        Builder(rng).object(schema, 0) if isinstance(schema, dict) else {})
    if not force or force[0] != "status":
        body.pop("status", None)
    metadata = {"name": "sample", "labels": {"app": "demo"}}
    if definition["namespaced"]:
        metadata["namespace"] = "default"
    resource = {"apiVersion": definition["group"] + "/" + definition["version"],
                "kind": definition["kind"], "metadata": metadata}
    for k, v in body.items():
        if k not in resource:
            resource[k] = v
    return resource


def schema_targets(node, path=(), limit=4000, depth_limit=12):
    """Every place of the schema's structural tree a resource can reach: (path, node),
    an array's place being its first item and an additionalProperties place the key
    "key1"."""
    out = []
    pending = [(path, node)]
    while pending and len(out) < limit:
        path, node = pending.pop(0)
        if not isinstance(node, dict):
            continue
        out.append((path, node))
        if len(path) >= depth_limit:
            continue
        for key in sorted(node.get("properties") or {}):
            if path or key not in ("apiVersion", "kind", "metadata"):
                pending.append((path + (key,), node["properties"][key]))
        if isinstance(node.get("additionalProperties"), dict):
            pending.append((path + ("key1",), node["additionalProperties"]))
        if isinstance(node.get("items"), dict):
            pending.append((path + (0,), node["items"]))
    return out


def value_at(obj, path):
    for part in path:
        obj = obj[part]
    return obj


def resources_for(definition, seed, per_version):
    """The typical instance (cause "typical"), every root mutation, and up to
    `per_version` one-place mutations at places anywhere in the schema (each in a
    typical instance that reaches the place), sampled evenly over the causes."""
    rng = random.Random("%s:%s:%s" % (seed, definition["id"], definition["version"]))
    base = typical_resource(definition, rng)
    out = [("typical", (), base)]
    for cause, change in ROOT_MUTATIONS:
        r = copy.deepcopy(base)
        change(r, definition)
        out.append((cause, (), r))
    schema = definition["schema"] if isinstance(definition["schema"], dict) else {}
    by_cause = {}
    plain = Builder(random.Random(0), depth_limit=1, optional_share=0)
    for path, node in schema_targets(schema):
        for cause, _ in mutations_at(node, plain.value(node) if path else base, path):
            by_cause.setdefault(cause, []).append((path, node))
    chosen = []
    # The rarest causes first, so a version's few junctor nodes or empty objects are
    # never crowded out by its many strings; ties in the seeded generator's order.
    causes = sorted(by_cause)
    rng.shuffle(causes)
    causes.sort(key=lambda c: len(by_cause[c]))
    while len(chosen) < per_version and causes:
        for cause in list(causes):
            pool = by_cause[cause]
            if not pool:
                causes.remove(cause)
                continue
            path, node = pool.pop(rng.randrange(len(pool)))
            chosen.append((cause, path, node))
            if len(chosen) >= per_version:
                break
    for cause, path, node in chosen:
        r = typical_resource(definition, random.Random("%s:%s" % (seed, path)), path)
        value = value_at(r, path) if path else r
        replacement = next((v for c, v in mutations_at(node, value, path) if c == cause), _MISSING)
        if replacement is _MISSING:
            continue
        if path:
            set_at(r, path, copy.deepcopy(replacement))
        else:
            for k in list(r):
                if k not in ("apiVersion", "kind", "metadata"):
                    del r[k]
            r.update(copy.deepcopy(replacement))
        out.append((cause, path, r))
    return out


_MISSING = object()


def encode(value):
    """JSON text of a resource, with raw numbers written as they are."""
    import json
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return re.sub(r'"\\u0000raw:([^"]*)"', r"\1", text)
