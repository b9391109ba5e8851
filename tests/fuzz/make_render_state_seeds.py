#!/usr/bin/env python3
"""Writes the renderer's state seed corpus: the state loader's seeds, and blocks a renderer and the
plug-in have been seen to read differently (hangs, states taken by one and refused by the other,
values and extra content saved back in another form)."""
import sys
from pathlib import Path

from make_state_seeds import GOOD, DEFAULTS, block, cases as loader_cases, with_value, xml

# Without the declaration, as a state a person writes by hand.
BARE = xml().split("?> ", 1)[1]


def cases():
    yield from loader_cases()
    yield "instruction-in-root", block(BARE.replace("<QUARN_STATE>", "<QUARN_STATE><?app x?>text"))
    yield "ampersand-after-root", block(BARE + "&")
    yield "extra-content", block(xml(root_attrs=' note="kept" base64:blob="3.AAAA"', extra="<!-- c -->text")
                                 .replace('<PARAM id="mix" value="0.5"/>',
                                          '<PARAM id="mix" value="0.5" x="&amp;&#233;"><X a="b">t<Y/></X></PARAM>'))
    # Values no float holds exactly, next to and far from the value held before the load.
    yield "values-between-floats", block(xml([("shape", "4"), ("rate", "6"), ("volume", "0.37000000001"),
                                              ("pan", "0.851"), ("filter", "0.5000000001"),
                                              ("cutoff", "1234.4"), ("mix", "0.3"), ("host", "0.0"),
                                              ("tempo", "120.0000000001")]))
    yield "defaults-as-typed", block(xml([(i, v.split(".")[0] if v.endswith(".0") else v) for i, v in DEFAULTS]))
    yield "base64-not-canonical", block(xml(root_attrs=' base64:x="2.AAAA"'))
    yield "base64-not-base64", block(xml(root_attrs=' base64:x="A.AAAA" base64:y="nodot"'))


def main(out):
    out = Path(out)
    out.mkdir(parents=True, exist_ok=True)
    for name, data in cases():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent / "corpus" / "RenderState")
