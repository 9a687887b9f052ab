#!/usr/bin/python3
"""Seeds the flowsheet fuzz target's corpus from the model files of the tests and the
examples: one entry per FlowSheet, the file's text with that FlowSheet named F (the one
the target builds) and a FlowSheet already named F renamed. Run from the repository root:
    /usr/bin/python3 fuzz/flowsheet/make_corpus.py
"""
import glob
import os
import re

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
corpus = os.path.join(root, "fuzz", "flowsheet", "corpus")
os.makedirs(corpus, exist_ok=True)
files = sorted(glob.glob(os.path.join(root, "tests", "data", "**", "*.ktl"), recursive=True) +
               glob.glob(os.path.join(root, "examples", "*", "*.ktl")))
declaration = re.compile(r"^(\s*FlowSheet\s+)(\w+)", re.M)
count = 0
for path in files:
    with open(path, encoding="latin-1") as f:
        text = f.read()
    names = [m.group(2) for m in declaration.finditer(text)]
    relative = os.path.relpath(path, root).replace(os.sep, "_")[:-4]
    for name in names:
        def rename(m, name=name):
            if m.group(2) == name:
                return m.group(1) + "F"
            if m.group(2) == "F":
                return m.group(1) + "F_"
            return m.group(0)
        entry = declaration.sub(rename, text)
        with open(os.path.join(corpus, "%s_%s.ktl" % (relative, name)), "w", encoding="latin-1") as f:
            f.write(entry)
        count += 1
print("%d corpus entries in %s" % (count, corpus))
