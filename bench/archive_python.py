"""The same archive work in plain Python, as a yardstick: load, then save with
two-space indentation and non-ASCII characters as they are."""
import json
import sys
import time

source, target = sys.argv[1], sys.argv[2]
start = time.perf_counter()
with open(source, encoding="utf-8") as handle:
    runs = json.load(handle)
loaded = time.perf_counter() - start
with open(target, "w", encoding="utf-8") as handle:
    json.dump(runs, handle, indent=2, ensure_ascii=False)
    handle.write("\n")
total = time.perf_counter() - start
print(f"python runs={len(runs)} load={loaded:.3f}s save={total - loaded:.3f}s total={total:.3f}s")
