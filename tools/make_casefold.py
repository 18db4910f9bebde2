#!/usr/bin/env python3
"""Writes src/store/casefold_table.inc: every code point whose full case
folding differs from itself, with the UTF-8 bytes it folds to.

The folding is Python's str.casefold(), Unicode's full case folding (the C
and F lines of CaseFolding.txt), but for U+0130 (capital I with a dot),
which folds to a plain "i": the default mapping puts a combining dot
between the i and the letter after it, and "istanbul" would not find
"İstanbul".
    tools/make_casefold.py > src/store/casefold_table.inc
"""
import sys
import unicodedata

out = sys.stdout
out.write("// Made by tools/make_casefold.py from the Unicode %s data of Python %d.%d:\n"
          % (unicodedata.unidata_version, sys.version_info.major, sys.version_info.minor))
out.write("// { code point, bytes of its folding, their UTF-8 }, by code point.\n")
for cp in range(0x110000):
    if 0xD800 <= cp < 0xE000:
        continue
    ch = chr(cp)
    folded = "i" if cp == 0x130 else ch.casefold()
    if folded == ch:
        continue
    data = folded.encode("utf-8")
    assert len(data) <= 6
    text = "".join("\\x%02x" % b for b in data)
    out.write('{0x%04X, %d, "%s"},\n' % (cp, len(data), text))
