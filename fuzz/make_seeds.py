#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into DIR/<target>/: the shared corpus and
the YAML test suite (when SHARED is given and present) plus hostile shapes made here."""
import os
import sys


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def hostile_yaml():
    """Shapes that blow up memory, time or depth unless a limit holds."""
    laughs = ["a0: &a0 [x, x, x, x, x, x, x, x, x]"]
    for i in range(1, 9):
        prev = f"*a{i - 1}"
        laughs.append(f"a{i}: &a{i} [{', '.join([prev] * 9)}]")
    long_alias = ["s: &s " + "y" * 4096]
    for i in range(1, 7):
        prev = "*s" if i == 1 else f"*l{i - 1}"
        long_alias.append(f"l{i}: &l{i} [{prev}, {prev}, {prev}]")
    shared = ["kind: List", "items:", "- kind: CustomResourceDefinition",
              "  spec: &spec {names: {kind: A}, versions: [{name: v1, schema: "
              "{openAPIV3Schema: {properties: {p: {type: string, description: "
              + "d" * 2000 + "}}}}}]}"]
    for i in range(40):
        shared.append(f"- {{kind: CustomResourceDefinition, spec: *spec}}")
    return {
        "billion-laughs.yaml": "\n".join(laughs) + "\n",
        "long-scalar-aliases.yaml": "\n".join(long_alias) + "\n",
        "shared-anchor-items.yaml": "\n".join(shared) + "\n",
        "deep-flow.yaml": "[" * 10000 + "]" * 10000 + "\n",
        "deep-block.yaml": "".join(" " * i + "- \n" for i in range(0, 400, 1)),
        "deep-mapping.yaml": "".join(" " * i + "k:\n" for i in range(400)),
        "long-plain.yaml": "k: " + "p" * 16000 + "\n",
        "long-double-quoted.yaml": 'k: "' + "\\u00e9\\x41\\t" * 1000 + '"\n',
        "many-keys.yaml": "".join(f"k{i}: {i}\n" for i in range(1500)),
        "many-documents.yaml": "--- a\n" * 2000,
        "control-kind.yaml": "kind: CustomResourceDefinition\nspec:\n  names: {kind: \"a\\nb\\e\"}\n"
        "  versions: [{name: v1, schema: {openAPIV3Schema: {type: object}}}]\n",
    }


def scalars():
    """Style-and-tag byte, then the scalar text (see resolve_scalar_fuzz.cpp)."""
    texts = ["", "~", "null", "true", "False", "0x1F", "0o17", "-0b101", "1_000", "+12e3",
             ".inf", "-.Inf", ".nan", "3.14", "2001-12-14t21:59:43.10-05:00", "2002-12-14",
             "1:20:30", "<<", "=", "9223372036854775808", "-9223372036854775809",
             "18446744073709551616", "1e400", "0.", "SGVsbG8=", "R0lG\nODlh"]
    out = {}
    for i, text in enumerate(texts):
        for selector in (0, 1, 10, 15, 30, 40, 60):
            out[f"s{i:02}-{selector:02}"] = bytes([selector]) + text.encode()
    out["own-tag"] = bytes([5 * 12]) + b"tag:yaml.org,2002:int\n42"
    return out


def urls():
    bases = ["http://user:pass@example.com:8080/a/b/c;p?q#f", "https://[::1]:443/x",
             "http://h/%zz", "http://%41:%42@h/", "HTTP://Example.COM", "http:opaque",
             "http://h:99999/", "http://a b/", "https://h/p a t h?q r#f g"]
    refs = ["g", "./g", "../g", "../../../../g", "//other/x", "?y", "#s", "/./a/../b/.",
            "g;x=1/../y", "http:g", "", "\\\\evil", "mailto:x"]
    out = {}
    for i, b in enumerate(bases):
        for j, r in enumerate(refs):
            out[f"u{i}-{j:02}"] = f"{b}\n{r}"
    return out


def proxies():
    cases = [
        ("http://example.com/", "proxy:3128", "", ""),
        ("https://example.com/", "", "http://u:p@proxy:8080", "example.com"),
        ("http://a.example.com/", "p", "p", ".example.com, other"),
        ("http://127.0.0.1/", "p", "p", ""),
        ("http://[::1]:80/", "p", "p", "*"),
        ("http://host:8080/", "p", "p", "host:8080,10.0.0.0/8"),
        ("http://10.1.2.3/", "socks5://p", "", "10.0.0.0/8"),
        ("http://localhost./", "p", "", ""),
    ]
    return {f"p{i}": "\n".join(c) for i, c in enumerate(cases)}


def http_responses():
    """A mode byte (see http_framing_fuzz.cpp), then one response as sent."""
    import gzip
    crd = (b"kind: CustomResourceDefinition\nspec:\n  names: {kind: A}\n"
           b"  versions: [{name: v1, schema: {openAPIV3Schema: {type: object}}}]\n")
    packed = gzip.compress(crd)
    twice = gzip.compress(packed)
    chunked = b"".join(b"%x\r\n%s\r\n" % (len(crd[i:i + 40]), crd[i:i + 40])
                       for i in range(0, len(crd), 40))
    responses = {
        "length": b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(crd), crd),
        "close-delimited": b"HTTP/1.0 200 OK\r\n\r\n" + crd,
        "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked
        + b"0\r\nX-Trailer: t\r\n\r\n",
        "gzip": b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n%s"
        % (len(packed), packed),
        "gzip-twice": b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\n"
        b"Content-Length: %d\r\n\r\n%s" % (len(twice), twice),
        "two-lengths": b"HTTP/1.1 200 OK\r\nContent-Length: 20\r\nContent-Length: %d\r\n\r\n%s"
        % (len(crd), crd),
        "length-list": b"HTTP/1.1 200 OK\r\nContent-Length: %d, %d\r\n\r\n%s"
        % (len(crd), len(crd), crd),
        "length-and-chunked": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n" + chunked + b"0\r\n\r\n",
        "continue": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
        b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na: b",
        "redirect": b"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
        "redirect-away": b"HTTP/1.1 301 Moved\r\nLocation: http://u:p@example.com:8080/x\r\n"
        b"Content-Length: 0\r\n\r\n",
        "folded": b"HTTP/1.1 200 OK\r\nX-Long: a\r\n b\r\nLocation : x\r\nContent-Length: 2\r\n\r\nok",
        "not-found": b"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
        "cut": b"HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n" + crd,
    }
    out = {}
    for name, response in responses.items():
        for mode in (0, 1, 2, 8, 12):
            out[f"{name}-{mode}"] = bytes([mode]) + response
    return out


def patterns():
    """An odd first byte, a pattern and texts, one a line; an even one, generator bytes."""
    raw = [
        "^[a-z]+$\nabc\nabc\n",
        "(?i)^(abort|warn)?$\nWARN\nab",
        "^\\d{1,3}(\\.\\d{1,3}){3}$\n10.0.0.1\n1.2.3",
        "(?m)^b$\na\nb\nab",
        "\\bfoo\\B\nfoox\nfoo",
        "[[:alpha:]\\-]{2,}\\z\nab-\na",
        "a{01}|\\Q.*\\E+|(?s:.)\na{01}\n.**",
        "(?i)[k\\x{17F}]\n\u212a\nS",
    ]
    out = {"raw-%d" % i: b"\x01" + p.encode() for i, p in enumerate(raw)}
    for i in range(8):
        out["generated-%d" % i] = bytes([0]) + bytes((i * 37 + k * 11) % 256 for k in range(64))
    return out


def shared_yaml(shared):
    out = {}
    corpus = os.path.join(shared, "corpus", "crds")
    if os.path.isdir(corpus):
        for name in sorted(os.listdir(corpus)):
            with open(os.path.join(corpus, name), "rb") as f:
                out["corpus-" + name] = f.read()
    suite = os.path.join(shared, "yaml-test-suite")
    if os.path.isdir(suite):
        for case in sorted(os.listdir(suite)):
            path = os.path.join(suite, case, "in.yaml")
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    out["suite-" + case] = f.read()
    return out


def cel_rules(shared):
    """Every rule text of the shared corpus after a byte that picks the node (see
    cel_rule_fuzz.cpp), plus texts that probe the scanner's corners."""
    texts = set()
    corpus = os.path.join(shared, "corpus", "crds") if shared else ""
    if os.path.isdir(corpus):
        for name in sorted(os.listdir(corpus)):
            with open(os.path.join(corpus, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    text = line.strip()
                    if text.startswith("- rule: ") or text.startswith("rule: "):
                        texts.add(text.split("rule: ", 1)[1].strip("'\""))
    texts.update([
        "self.all(k, k.matches('^[a-z]+$') && size(k) < 63)",
        "'''a'b''' + r\"\\d\" + b'\\xff' + \"\\u00e9\\U0001F600\\101\"",
        "-9223372036854775808 < 0x7fffffffffffffff && 1u < 2.5e3 && .5 > 1e-3",
        "{'a': [1, 2.0, null]}.a[0] // a comment",
        "(has(self.a) ? 1 : 0) + (has(self.b) ? 1 : 0) == 1",
        "self.a.substring(1, 3) == 'bc' && self.b.startsWith('x')",
        "(" * 300 + "x" + ")" * 300,
    ])
    return {"rule-%04d" % i: bytes([i % 5]) + t.encode() for i, t in enumerate(sorted(texts))}


def main():
    out = sys.argv[1]
    shared = sys.argv[2] if len(sys.argv) > 2 else ""
    yaml = {k: v.encode() for k, v in hostile_yaml().items()}
    yaml.update(shared_yaml(shared) if shared else {})
    for name, data in yaml.items():
        write(os.path.join(out, "yaml_reader_fuzz"), name, data)
        # The first byte picks the template and the root flag.
        write(os.path.join(out, "convert_input_fuzz"), name, b"\x04" + data)
    for name, data in scalars().items():
        write(os.path.join(out, "resolve_scalar_fuzz"), name, data)
    for name, data in urls().items():
        write(os.path.join(out, "url_fuzz"), name, data)
    for name, data in proxies().items():
        write(os.path.join(out, "proxy_env_fuzz"), name, data)
    for name, data in cel_rules(shared).items():
        write(os.path.join(out, "cel_rule_fuzz"), name, data)
    for name, data in http_responses().items():
        write(os.path.join(out, "http_framing_fuzz"), name, data)
    for name, data in patterns().items():
        write(os.path.join(out, "pattern_translate_fuzz"), name, data)
    # Its bytes only steer a grammar: a few fixed byte runs start it anywhere.
    for n, data in enumerate([b"", bytes(range(256)), bytes(range(255, -1, -1)) * 2,
                              b"\x07\x03" * 200, b"\x01\x00\x02" * 300]):
        write(os.path.join(out, "kubernetes_grammar_fuzz"), f"steer-{n}", data)


if __name__ == "__main__":
    main()
