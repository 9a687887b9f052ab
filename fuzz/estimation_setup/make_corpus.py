#!/usr/bin/python3
"""Seeds the estimation set-up fuzz target's corpus from the Estimations of the tests and the
examples: one entry per Estimation and its first data file, the model file's text with that
Estimation named E (the one the target builds, an Estimation already named E renamed) and its
data files named "data.dat", then a line "%%" and the data file's text. Run from the repository
root:
    /usr/bin/python3 fuzz/estimation_setup/make_corpus.py
"""
import glob
import os
import re

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
corpus = os.path.join(root, "fuzz", "estimation_setup", "corpus")
os.makedirs(corpus, exist_ok=True)
files = sorted(glob.glob(os.path.join(root, "tests", "data", "estimation", "**", "*.ktl"), recursive=True) +
               glob.glob(os.path.join(root, "examples", "*", "*.ktl")))
entity = re.compile(r"^(\s*Estimation\s+)(\w+)(.*?)^end\b", re.M | re.S)
dataFile = re.compile(r'"([^"/]+\.dat)"')
count = 0
for path in files:
    with open(path, encoding="latin-1") as f:
        text = f.read()
    relative = os.path.relpath(path, root).replace(os.sep, "_")[:-4]
    for m in entity.finditer(text):
        name = m.group(2)
        files_named = dataFile.findall(m.group(3))
        if not files_named:
            continue
        # The data file itself, or, where a test copies one of several files to its name
        # (name.dat from name_*.dat), each of those.
        data_path = os.path.join(os.path.dirname(path), files_named[0])
        candidates = [data_path] if os.path.exists(data_path) else sorted(glob.glob(data_path[:-4] + "_*.dat"))
        def rename(e, name=name):
            if e.group(2) == name:
                return e.group(1) + "E" + dataFile.sub('"data.dat"', e.group(3)) + "end"
            if e.group(2) == "E":
                return e.group(1) + "E_" + e.group(3) + "end"
            return e.group(0)
        model = entity.sub(rename, text)
        for candidate in candidates:
            with open(candidate, encoding="latin-1") as f:
                data = f.read()
            suffix = "" if candidate == data_path else "_" + os.path.basename(candidate)[:-4]
            with open(os.path.join(corpus, "%s_%s%s" % (relative, name, suffix)), "w", encoding="latin-1") as f:
                f.write(model.rstrip("\n") + "\n%%\n" + data)
            count += 1
print("%d corpus entries in %s" % (count, corpus))
