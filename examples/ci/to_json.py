#!/usr/bin/env python3
"""Kubernetes manifests as JSON, read as kubectl reads them (python3-yaml).

  to_json.py [FILE...]        no FILE, or "-": standard input

Prints one line per resource: {"where": "FILE:LINE: document N", "object": {...}}.
Documents are counted from 1 and empty ones are skipped; a document with an `items`
field is a List (`kubectl get -o yaml` prints one), whose items are the resources,
"FILE:LINE: document N, item M". A fault is printed on standard error as
"FILE:LINE: document N: WHY", the other documents are still printed, and the exit status
is then 1.

kubectl reads YAML 1.1 through go-yaml v2 and sigs.k8s.io/yaml, and so does this:
  - a file splits into documents at each line that starts with `---`, which only a
    comment may follow; a file that starts with `{` is a stream of JSON objects;
  - y, yes, on, true are true and n, no, off, false false (each also capitalised or in
    capitals); ~, null and nothing are null;
  - integers as Go reads them, `_` left out: 0x1F, 0o17, 0b101, 017 (octal); 1e3, 08
    and 1. are numbers with a fraction, written as JSON without one when they have none;
  - everything else is a string: timestamps, 1:20 (there is no base 60), `=`;
  - `<<` merges in the order it stands, so a key before it is overridden;
  - a key that is a number or a boolean becomes its text; a null key, NaN and the
    infinities are faults.
"""
import base64
import binascii
import decimal
import json
import math
import re
import struct
import sys

import yaml

# The tag a plain (unquoted, untagged) scalar gets from the composer below, so that it is
# resolved by go-yaml's rules rather than PyYAML's.
_PLAIN = "tag:crdforge.example,2026:plain"
_YAML = "tag:yaml.org,2002:"

_WORDS = {}
for _spellings, _value in (("y Y yes Yes YES true True TRUE on On ON", True),
                           ("n N no No NO false False FALSE off Off OFF", False),
                           ("~ null Null NULL", None),
                           (".nan .NaN .NAN", math.nan),
                           (".inf .Inf .INF +.inf +.Inf +.INF", math.inf),
                           ("-.inf -.Inf -.INF", -math.inf)):
    for _word in _spellings.split():
        _WORDS[_word] = _value
_WORDS[""] = None

_GO_INT = re.compile(r"([-+]?)(0[xX][0-9a-fA-F]+|0[oO][0-7]+|0[bB][01]+|0[0-7]*|[1-9][0-9]*)\Z")
_GO_FLOAT = re.compile(r"[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?\Z")
# Go's ParseFloat, given a text that starts with ".": `_` only between digits.
_DOT_FLOAT = re.compile(r"\.[0-9](_?[0-9])*([eE][-+]?[0-9](_?[0-9])*)?\Z")
_INT64 = range(-2**63, 2**63)


class Fault(Exception):
    """A document kubectl would not read; `line` counts from the document's first."""

    def __init__(self, message, line=0):
        super().__init__(message)
        self.line = line


class _Composer(yaml.SafeLoader):
    """Composes nodes only. A plain scalar without a tag gets a tag of its own, to be
    resolved by go-yaml's rules; one with the tag "!" is text, as go-yaml keeps it."""

    def compose_scalar_node(self, anchor):
        event = self.get_event()
        tag = event.tag
        if tag is None and event.implicit[0]:
            tag = _PLAIN
        elif tag is None or tag == "!":
            tag = _YAML + "str"
        node = yaml.ScalarNode(tag, event.value, event.start_mark, event.end_mark,
                               style=event.style)
        if anchor is not None:
            self.anchors[anchor] = node
        return node


def _go_int(plain):
    """The value of Go's strconv.ParseInt(plain, 0, 0) without its range check, or None."""
    m = _GO_INT.match(plain)
    if not m:
        return None
    sign, body = m.groups()
    if body[:2].lower() in ("0x", "0o", "0b"):
        value = int(body[2:], {"x": 16, "o": 8, "b": 2}[body[1].lower()])
    else:
        value = int(body, 8 if body.startswith("0") else 10)
    return -value if sign == "-" else value


def resolve_plain(text):
    """A plain scalar as go-yaml v2 resolves it."""
    if text in _WORDS:
        return _WORDS[text]
    if text[0] == ".":
        if _DOT_FLOAT.match(text) and not math.isinf(float(text.replace("_", ""))):
            return float(text.replace("_", ""))
        return text
    if text[0] not in "+-0123456789":
        return text
    plain = text.replace("_", "")
    number = _go_int(plain)
    if number is not None:
        if number in _INT64 or (plain[0] != "+" and 0 <= number < 2**64):
            return number
    if _GO_FLOAT.match(plain) and not math.isinf(float(plain)):
        return float(plain)
    if number is not None and plain[0] != "+" and number >= 2**64:
        return number  # go-yaml keeps a big integer in other bases whole
    return text


def _tag_name(value):
    if value is None:
        return "null"
    return {bool: "bool", int: "int", float: "float", str: "str"}[type(value)]


def _scalar(node):
    tag, text = node.tag, node.value
    if tag == _PLAIN:
        return resolve_plain(text)
    if tag in (_YAML + "int", _YAML + "float", _YAML + "bool", _YAML + "null"):
        value, wanted = resolve_plain(text), tag[len(_YAML):]
        if wanted == "float" and type(value) is int:
            return float(value)
        if _tag_name(value) != wanted:
            raise Fault("yaml: cannot decode !!%s `%s` as a !!%s"
                        % (_tag_name(value), text, wanted), node.start_mark.line)
        return value
    if tag == _YAML + "binary":
        try:
            data = base64.b64decode(re.sub("[\r\n]", "", text), validate=True)
        except binascii.Error:
            raise Fault("yaml: !!binary value contains invalid base64 data", node.start_mark.line)
        return data.decode("utf-8", "replace")
    return text  # !!str, and every tag go-yaml does not resolve, keep the text


def _float32_text(f):
    """strconv.FormatFloat(f, 'g', -1, 32), as sigs.k8s.io/yaml writes a number key."""
    if math.isnan(f):
        return ".nan"
    try:
        f32 = struct.unpack("f", struct.pack("f", f))[0]
    except OverflowError:
        f32 = math.copysign(math.inf, f)
    if math.isinf(f32):
        return ".inf" if f32 > 0 else "-.inf"
    sign = "-" if math.copysign(1, f32) < 0 else ""
    if f32 == 0:
        return sign + "0"
    for precision in range(1, 10):
        text = "%.*e" % (precision - 1, abs(f32))
        if struct.unpack("f", struct.pack("f", float(text)))[0] == abs(f32):
            break
    mantissa, exponent = text.split("e")
    digits, exp = mantissa.replace(".", "").rstrip("0") or "0", int(exponent)
    if exp < -4 or exp >= 6:
        rest = "." + digits[1:] if len(digits) > 1 else ""
        return "%s%s%se%s%02d" % (sign, digits[0], rest, "-" if exp < 0 else "+", abs(exp))
    point = exp + 1
    if point <= 0:
        return sign + "0." + "0" * -point + digits
    whole = digits[:point].ljust(point, "0")
    return sign + whole + ("." + digits[point:] if len(digits) > point else "")


def _key(value, node):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    if isinstance(value, int) and value in _INT64:
        return str(value)
    if isinstance(value, float):
        return _float32_text(value)
    what = "null" if value is None else "integer" if isinstance(value, int) else "collection"
    raise Fault("yaml: unsupported map key: %s" % what, node.start_mark.line)


def _json_value(value, node):
    """A value as kubectl's JSON holds it: Go writes a whole float as an integer, with the
    shortest digits that give the float back, so 2**64 is 18446744073709552000."""
    if isinstance(value, float):
        if not math.isfinite(value):
            raise Fault("json: unsupported value: %s"
                        % ("NaN" if math.isnan(value) else "+Inf" if value > 0 else "-Inf"),
                        node.start_mark.line)
        if value.is_integer() and abs(value) < 1e21:
            return int(decimal.Decimal(repr(value)))
    return value


def _is_merge(node):
    return isinstance(node, yaml.ScalarNode) and node.value == "<<" and node.tag in (
        _PLAIN, _YAML + "merge")


def _collection(node):
    """Converts one collection: yields each child node and is sent its value back."""
    if isinstance(node, yaml.SequenceNode):
        items = []
        for child in node.value:
            items.append(_json_value((yield child), child))
        return items
    out = {}
    for key_node, value_node in node.value:
        if _is_merge(key_node):
            merged = yield value_node
            # A list of maps is merged from its last to its first, so the first wins.
            maps = reversed(merged) if isinstance(merged, list) else [merged]
            for m in maps:
                if not isinstance(m, dict):
                    raise Fault("yaml: map merge requires map or sequence of maps as the value",
                                value_node.start_mark.line)
                out.update(m)
            continue
        key = _key((yield key_node), key_node)
        out[key] = _json_value((yield value_node), value_node)
    return out


def node_value(root, limit):
    """The JSON value of a composed document, walked without recursion; aliases may
    expand it to at most `limit` nodes (a document that holds itself never ends)."""
    visited = 0

    def start(node):
        nonlocal visited
        visited += 1
        if visited > limit:
            raise Fault("yaml: document contains excessive aliasing", node.start_mark.line)
        if isinstance(node, yaml.ScalarNode):
            return None, _scalar(node)
        return _collection(node), None

    walker, value = start(root)
    stack, sent = ([walker], None) if walker else ([], value)
    while stack:
        try:
            child = stack[-1].send(sent)
        except StopIteration as done:
            stack.pop()
            sent = done.value
            continue
        walker, sent = start(child)
        if walker:
            stack.append(walker)
    return _json_value(sent, root)


def _split(text):
    """(first line, text) of each document, as apimachinery's YAMLReader splits them."""
    lines = text.split("\n")
    start, buf = 1, []
    for number, line in enumerate(lines, 1):
        if line.startswith("---"):
            rest = line[3:].strip()
            if rest and not rest.startswith("#"):
                raise Fault("invalid YAML document separator: %s" % rest, number)
            if buf:
                yield start, "".join(buf)
            start, buf = number + 1, []
            continue
        buf.append(line + "\n" if number < len(lines) else line)
    if "".join(buf):
        yield start, "".join(buf)


def _yaml_documents(text):
    """(line, value, items' lines) of each document; a Fault as the value of a bad one.
    A bad separator ends the file, as it ends kubectl's reading."""
    pieces = _split(text)
    while True:
        try:
            start, piece = next(pieces)
        except StopIteration:
            return
        except Fault as fault:
            yield fault.line, fault, None
            return
        loader = _Composer(piece)
        try:
            root = loader.get_single_node()
            if root is None:
                continue
            value = node_value(root, 4 * len(piece) + 100000)
        except yaml.MarkedYAMLError as e:
            mark = e.problem_mark or e.context_mark
            yield start + (mark.line if mark else 0), Fault("yaml: %s" % e.problem), None
            continue
        except Fault as fault:
            yield start + fault.line, fault, None
            continue
        except RecursionError:
            yield start, Fault("yaml: the document nests too deeply"), None
            continue
        finally:
            loader.dispose()
        if value is None:
            continue
        yield start + root.start_mark.line, value, _item_lines(root, start)


def _item_lines(root, start):
    """The line of each item of a top-level `items` list, as far as the nodes tell."""
    if isinstance(root, yaml.MappingNode):
        for key, value in root.value:
            if key.value == "items" and isinstance(value, yaml.SequenceNode):
                return [start + item.start_mark.line for item in value.value]
    return []


def _json_documents(text):
    """Each object of a stream of JSON objects, as kubectl reads a file that starts with {."""
    decoder = json.JSONDecoder(parse_constant=_refuse, parse_float=_finite)
    at = 0
    while True:
        while at < len(text) and text[at] in " \t\r\n":
            at += 1
        if at == len(text):
            return
        line = text.count("\n", 0, at) + 1
        try:
            value, at = decoder.raw_decode(text, at)
        except (ValueError, RecursionError) as e:
            yield line, Fault("json: %s" % e), None
            return
        if value is not None:
            yield line, value, []


def _refuse(name):
    raise ValueError("unsupported value: %s" % name)


def _finite(text):
    value = float(text)
    if math.isinf(value):
        raise ValueError("the number %s is beyond a float64" % text)
    return value


def _decode(data):
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        return data.decode("utf-16")
    return data.decode("utf-8-sig")


def read_documents(data):
    """(line, value, lines of its items) of each document of a manifest file's bytes, a
    Fault as the value of one kubectl would not read."""
    try:
        text = _decode(data)
    except UnicodeDecodeError as e:
        return iter([(1, Fault("yaml: the file is not UTF-8 or UTF-16: %s" % e), None)])
    return _json_documents(text) if text.lstrip().startswith("{") else _yaml_documents(text)


def read_resources(name, data):
    """Yields (where, object) for each resource of the manifest file `name` whose bytes are
    `data`, and (where, Fault) for each fault."""
    for number, (line, value, item_lines) in enumerate(read_documents(data), 1):
        where = "%s:%d: document %d" % (name, line, number)
        if isinstance(value, Fault):
            yield where, value
        elif not isinstance(value, dict):
            yield where, Fault("a resource is a mapping, this document is not")
        elif "items" in value and not isinstance(value["items"], (list, type(None))):
            yield where, Fault("items is not a list")
        elif "items" in value:
            for index, item in _list_items(value):
                item_line = item_lines[index] if index < len(item_lines) else line
                yield "%s:%d: document %d, item %d" % (name, item_line, number, index + 1), item
        else:
            yield where, value


def _list_items(doc):
    """(index, item) of each item of a List, or (index, Fault). As kubectl takes it, an
    item without apiVersion and kind has the List's, its kind without "List" (a WidgetList
    holds Widgets)."""
    kind, api_version = _text(doc.get("kind")), _text(doc.get("apiVersion"))
    for index, item in enumerate(doc["items"] or []):
        if not isinstance(item, dict):
            yield index, Fault("a resource is a mapping, this item is not")
            continue
        if not _text(item.get("kind")) and not _text(item.get("apiVersion")):
            item["kind"] = kind[:-len("List")] if kind.endswith("List") else kind
            item["apiVersion"] = api_version
        yield index, item


def _text(value):
    """A field as kubectl's unstructured objects read it: text, or else nothing."""
    return value if isinstance(value, str) else ""


def read_files(paths):
    """read_resources over each path ("-" is standard input); an unreadable file is a
    fault of its own."""
    for path in paths or ["-"]:
        if path == "-":
            yield from read_resources("<stdin>", sys.stdin.buffer.read())
            continue
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            yield path, Fault("cannot be read: %s" % (e.strerror or e))
            continue
        yield from read_resources(path, data)


def main(paths):
    failed = False
    for where, value in read_files(paths):
        if isinstance(value, Fault):
            print("%s: %s" % (where, value), file=sys.stderr)
            failed = True
        else:
            print(json.dumps({"where": where, "object": value}))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
