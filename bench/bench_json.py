"""JSON read + compact write round trip: the engine against Python's json and orjson.

A corpus of at least 20 MB (documents with ids, text, metadata and numbers) is generated once;
each side reads the text into values and writes them back compactly with sorted keys.
"""

import json
import os
import random
import subprocess
import tempfile
import time
from pathlib import Path

WORDS = ("graph agent channel reducer retrieval ranking token vector prompt schema council "
         "checkpoint signal timer branch merge append replace node edge model tier provider "
         "ünïcödé 東京 données").split()


def corpus(target_bytes=22_000_000, seed=1):
    rng = random.Random(seed)
    docs = []
    size = 0
    i = 0
    while size < target_bytes:
        doc = {
            "id": f"doc-{i:07d}",
            "text": " ".join(rng.choice(WORDS) for _ in range(rng.randint(20, 80))),
            "metadata": {
                "source": rng.choice(["web", "pdf", "email", "chat"]),
                "lang": rng.choice(["en", "de", "fr", "ja"]),
                "tags": [rng.choice(WORDS) for _ in range(rng.randint(0, 5))],
                "published": rng.random() < 0.5,
                "rank": None,
            },
            "score": rng.random() * 100,
            "counts": [rng.randint(0, 1 << 40) for _ in range(rng.randint(1, 6))],
        }
        docs.append(doc)
        size += 250 + len(doc["text"])
        i += 1
    return json.dumps(docs, ensure_ascii=False)


def best(fn, rounds=3):
    times = []
    for _ in range(rounds):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def row(task, size, ours, peer, ratio):
    print(json.dumps({"task": task, "size": size, "ours": ours, "peer": peer, "ratio": ratio}))


def main():
    text = corpus()
    data = text.encode()
    mb = len(data) / 1e6
    tool = Path(os.environ.get("KELDRUN_BENCH_TOOLS", "build/bench/bench")) / "tool_json_roundtrip"
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([str(tool), path, "5"], capture_output=True, text=True, check=True)
        ours = json.loads(out.stdout)["seconds"]
    finally:
        os.unlink(path)

    py = best(lambda: json.dumps(json.loads(text), separators=(",", ":"), sort_keys=True,
                                 ensure_ascii=False))
    size = f"{mb:.1f} MB"
    row("json read+write round trip", size, f"{mb / ours:.0f} MB/s",
        f"python json {mb / py:.0f} MB/s", f"{py / ours:.2f}")
    try:
        import orjson
    except ImportError:
        row("json read+write round trip", size, f"{mb / ours:.0f} MB/s", "orjson not installed", "-")
        return
    oj = best(lambda: orjson.dumps(orjson.loads(data), option=orjson.OPT_SORT_KEYS))
    row("json read+write round trip", size, f"{mb / ours:.0f} MB/s",
        f"orjson {mb / oj:.0f} MB/s", f"{oj / ours:.2f}")


if __name__ == "__main__":
    main()
