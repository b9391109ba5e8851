#!/usr/bin/env python3
"""Writes the state loader's seed corpus: saved states and every case the loader must refuse."""
import struct
import sys
from pathlib import Path

MAGIC = 0x21324356
GOOD = [("shape", "2"), ("rate", "5"), ("volume", "0.25"), ("pan", "0.5"), ("filter", "0.75"),
        ("cutoff", "1234.0"), ("mix", "0.5"), ("host", "0"), ("tempo", "97.5")]
DEFAULTS = [("shape", "0.0"), ("rate", "2.0"), ("volume", "0.8500000238418579"), ("pan", "0.0"),
            ("filter", "0.0"), ("cutoff", "20000.0"), ("mix", "1.0"), ("host", "1.0"),
            ("tempo", "120.0")]


def xml(params=GOOD, root="QUARN_STATE", tag="PARAM", root_attrs="", extra=""):
    children = "".join(f'<{tag} id="{i}" value="{v}"/>' for i, v in params)
    return (f'<?xml version="1.0" encoding="UTF-8"?> <{root}{root_attrs}>{children}{extra}</{root}>')


def block(text, length=None, magic=MAGIC):
    data = text.encode("utf-8") if isinstance(text, str) else text
    n = len(data) + 1 if length is None else length
    return struct.pack("<Ii", magic, n) + data + b"\0"


def with_value(ident, value, params=GOOD):
    return [(i, value if i == ident else v) for i, v in params]


def cases():
    yield "valid", block(xml())
    yield "defaults", block(xml(DEFAULTS))
    yield "empty", b""
    yield "short", block(xml())[:8]
    yield "magic-only", struct.pack("<I", MAGIC)
    yield "wrong-magic", block(xml(), magic=0x21324357)
    yield "length-zero", block(xml(), length=0)
    yield "length-negative", block(xml(), length=-5)
    yield "length-past-end", block(xml(), length=100000)
    yield "length-cuts-xml", block(xml(), length=60)
    yield "root-lower-case", block(xml(root="quarn_state"))
    yield "root-other", block(xml(root="OTHER_STATE"))
    yield "eight-children", block(xml(GOOD[:8]))
    yield "ten-children", block(xml(GOOD + [("mix", "0.5")]))
    yield "child-lower-case", block(xml(GOOD[:8]).replace("</QUARN_STATE>", '<param id="tempo" value="97.5"/></QUARN_STATE>'))
    yield "id-capital", block(xml([("Volume", "0.25") if i == "volume" else (i, v) for i, v in GOOD]))
    yield "id-unknown", block(xml([("loudness", "0.25") if i == "volume" else (i, v) for i, v in GOOD]))
    yield "id-twice", block(xml([("pan", "0.5") if i == "volume" else (i, v) for i, v in GOOD]))
    for name, value in [("space-before", " 0.5"), ("space-after", "0.5 "), ("letter-after", "0.5x"),
                        ("empty", ""), ("no-digits", "abc"), ("nan", "nan"), ("inf", "inf"),
                        ("hex", "0x1p-1"), ("tab-before", "\t0.25"), ("plus", "+0.5"),
                        ("comma", "0,5"), ("exponent", "5e-1")]:
        yield f"pan-{name}", block(xml(with_value("pan", value)))
    yield "cutoff-1e3", block(xml(with_value("cutoff", "1e3")))
    yield "cutoff-39.9", block(xml(with_value("cutoff", "39.9")))
    yield "cutoff-20000.5", block(xml(with_value("cutoff", "20000.5")))
    yield "cutoff-fraction", block(xml(with_value("cutoff", "1000.5")))
    yield "tempo-29", block(xml(with_value("tempo", "29")))
    yield "shape-6", block(xml(with_value("shape", "6")))
    yield "shape-5", block(xml(with_value("shape", "5")))
    yield "shape-half", block(xml(with_value("shape", "2.5")))
    yield "host-1", block(xml(with_value("host", "1")))
    yield "host-0.7", block(xml(with_value("host", "0.7")))
    yield "bad-ninth", block(xml(with_value("tempo", "301")))
    yield "shuffled", block(xml(list(reversed(GOOD))))
    yield "extra-attributes", block(xml(root_attrs=' note="kept"').replace('id="pan"', 'id="pan" x="1"'))
    yield "nested-in-param", block(xml().replace('<PARAM id="mix" value="0.5"/>', '<PARAM id="mix" value="0.5"><X a="b"/></PARAM>'))
    yield "text-in-root", block(xml(extra="stray text"))
    yield "comment-and-cdata", block(xml(extra="<!-- c --><![CDATA[x]]>"))
    yield "missing-value", block(xml().replace(' value="0.5"/><PARAM id="filter"', '/><PARAM id="filter"'))
    yield "missing-id", block(xml().replace('id="pan" ', ''))
    yield "base64-value", block(xml().replace('<PARAM id="pan" value="0.5"/>', '<PARAM id="pan" base64:value="0."/>'))
    yield "entity-value", block(xml(with_value("pan", "&#48;.5")))
    yield "doctype", block(xml().replace("?> ", '?> <!DOCTYPE QUARN_STATE [<!ENTITY e "0.5">]>'))
    yield "bom", block("\ufeff" + xml())
    yield "no-declaration", block(xml().split("?> ", 1)[1])
    yield "not-xml", block("this is not xml at all")
    yield "unclosed", block(xml()[:-5])
    yield "non-utf8", block(xml().encode("utf-8").replace(b"97.5", b"9\xff.5"))
    pad = 65536 - len(block(xml()))
    yield "nested-deep", block(xml(extra="<a>" * 300 + "</a>" * 300))
    yield "base64-huge", block(xml(root_attrs=' base64:x="-1.AAAA"'))
    yield "base64-fits", block(xml(root_attrs=' base64:x="3.AAAA"'))
    yield "instruction-then-text", block(xml(extra="<?app x?>text"))
    yield "reference-cut-short", block(xml().replace("</QUARN_STATE>", "&#x"))
    # Padding inside the root's start tag keeps the document valid at any size.
    pad = 65536 - len(block(xml()))
    yield "largest", block(xml(root_attrs=" " * pad))
    yield "too-large", block(xml(root_attrs=" " * (pad + 1)))


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    for name, data in cases():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent / "corpus" / "StateLoader")
