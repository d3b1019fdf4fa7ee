#!/usr/bin/env python3
"""Chooses the inputs a fuzz target keeps: at most LIMIT files, picked one by
one by the coverage edges they add to those already picked (smaller files
first among equals), from the control file of a libFuzzer merge.

  FUZZER -merge=1 -merge_control_file=ctl -use_counters=0 EMPTY_DIR INPUTS...
  tests/fuzz/keep_corpus.py ctl tests/fuzz/corpus/TARGET 48

Files are written under the SHA-1 of their bytes, as libFuzzer names them."""

import hashlib
import os
import sys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    control, destination, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    lines = open(control, encoding="utf-8").read().split("\n")
    count = int(lines[0])
    files = lines[2 : 2 + count]
    edges = {}
    for line in lines[2 + count :]:
        if line.startswith("COV "):
            parts = line.split()
            edges[int(parts[1])] = set(parts[2:])
    everything = set().union(*edges.values()) if edges else set()
    chosen, covered = [], set()
    while len(chosen) < limit and edges:
        best = max(edges, key=lambda i: (len(edges[i] - covered), -os.path.getsize(files[i])))
        if not edges[best] - covered:
            break
        chosen.append(best)
        covered |= edges.pop(best)
    os.makedirs(destination, exist_ok=True)
    for index in chosen:
        data = open(files[index], "rb").read()
        with open(os.path.join(destination, hashlib.sha1(data).hexdigest()), "wb") as out:
            out.write(data)
    print(f"{len(chosen)} Dateien mit {len(covered)} von {len(everything)} Kanten")


if __name__ == "__main__":
    main()
