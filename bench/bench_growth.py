"""Resident memory over 100,000 calls of keldrun.run_component through the module, all 31 kinds
in turn: after the first 1,000 calls and after the last. Flat memory means neither the engine
nor the binding keeps anything of a call (a leaked reference or buffer would add up here).
"""

import ctypes
import json
import os

import keldrun

CALLS = 100_000
PAGE = os.sysconf("SC_PAGE_SIZE")
LIBC = ctypes.CDLL(None)

# One small call of every kind.
ITEMS = [{"id": i % 3, "content": "alpha beta", "score": i, "m": {"n": i}} for i in range(6)]
DOCS = [{"id": f"d{i}", "content": f"alpha beta w{i}"} for i in range(6)]
TEXT = "A <b>first</b> sentence &amp; more. A second one? The end!"
CASES = [
    ("promptBuilder", {"template": "Q {{ t }}", "into": "p"}, {"t": TEXT}),
    ("jsonValidator", {"from": "x", "okInto": "ok", "errorsInto": "e", "requiredKeys": ["a"]}, {"x": {}}),
    ("outputParser", {"from": "t", "into": "v"}, {"t": 'x {"a": [1]} y'}),
    ("router", {"from": "t", "into": "r", "defaultRoute": "d", "rules": [{"route": "a", "contains": "end"}]}, {"t": TEXT}),
    ("retriever", {"query": "alpha", "into": "h", "docs": DOCS}, {}),
    ("semanticRetriever", {"queryEmbeddingFrom": "q", "chunksFrom": "c", "into": "o"},
     {"q": [1, 2], "c": [{"id": "a", "embedding": [2, 1]}]}),
    ("reranker", {"from": "i", "into": "o"}, {"i": ITEMS}),
    ("textCleaner", {"from": "t", "into": "o", "lowercase": True, "stripHtml": True}, {"t": TEXT}),
    ("documentSplitter", {"from": "t", "into": "c", "by": "sentences", "size": 2}, {"t": TEXT}),
    ("htmlToText", {"from": "t", "into": "o"}, {"t": TEXT}),
    ("csvParser", {"from": "t", "into": "r"}, {"t": "b,a,b\n1,2,3\n4"}),
    ("documentJoiner", {"into": "o", "dedupeBy": "id", "fromChannels": ["i", "i"]}, {"i": ITEMS}),
    ("deduplicator", {"from": "i", "into": "o", "key": "id"}, {"i": ITEMS}),
    ("truncator", {"from": "t", "into": "o", "maxChars": 10}, {"t": TEXT}),
    ("regexExtractor", {"from": "t", "into": "m", "pattern": "e", "all": True}, {"t": TEXT}),
    ("answerBuilder", {"from": "a", "into": "o", "contextFrom": "i"}, {"a": "42", "i": ITEMS}),
    ("fieldMapper", {"from": "s", "into": "o", "mapping": {"n": "m.n"}}, {"s": ITEMS[1]}),
    ("fieldExtractor", {"from": "t", "into": "v", "finalOnly": True}, {"t": "final: x"}),
    ("bm25Retriever", {"query": "alpha w2", "into": "r", "k": 2, "docs": DOCS}, {}),
    ("keywordRetriever", {"query": "w3", "into": "r", "docs": DOCS}, {}),
    ("sentenceWindowSplitter", {"from": "t", "into": "w"}, {"t": TEXT}),
    ("languageDetector", {"from": "t", "into": "l"}, {"t": "the cat and the dog"}),
    ("metadataFilter", {"from": "i", "into": "o", "field": "m.n", "op": "gt", "value": 2}, {"i": ITEMS}),
    ("listJoiner", {"into": "o", "mode": "interleave", "fromChannels": ["a", "b"]}, {"a": [1, 2, 3], "b": ["x"]}),
    ("mergeRanker", {"into": "o", "k": 2, "fromChannels": ["a", "b"]}, {"a": ITEMS, "b": ITEMS[::-1]}),
    ("evaluator", {"expectedFrom": "e", "actualFrom": "a", "into": "s", "metric": "tokenF1"}, {"e": TEXT, "a": "the end"}),
    ("chatMessageBuilder", {"into": "m", "messages": [{"role": "user", "content": "{{ t }}"}]}, {"t": "hi"}),
    ("conditionalRouter", {"into": "r", "defaultRoute": "d",
                           "branches": [{"route": "y", "when": {"field": "a", "op": "exists"}}]}, {"a": 1}),
    ("documentWriter", {"from": "n", "into": "d"}, {"d": ITEMS, "n": ITEMS}),
    ("councilAnonymize", {"into": "c", "fromChannels": ["x", "y"]}, {"x": "one", "y": "two"}),
    ("councilAggregate", {"into": "r", "fieldFrom": "e", "reviewsFrom": ["v"]},
     {"e": [{"label": "A"}, {"label": "B"}], "v": "B > A"}),
]


def rss_mb():
    LIBC.malloc_trim(0)  # count what is live, not what the allocator keeps for later
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def main():
    calls = [(kind, json.dumps(p), json.dumps(c)) for kind, p, c in CASES]
    assert len(calls) == len(json.loads(keldrun.list_components()))
    first = 0.0
    for i in range(CALLS):
        kind, params, channels = calls[i % len(calls)]
        keldrun.run_component(kind, params, channels)
        if i + 1 == 1000:
            first = rss_mb()
    last = rss_mb()
    print(json.dumps({
        "task": "no growth: keldrun.run_component from Python, all 31 kinds in turn",
        "size": f"{CALLS:,} calls",
        "ours": f"RSS {first:.1f} MB after 1,000, {last:.1f} MB after {CALLS:,}",
        "peer": "-",
        "ratio": f"{last / first:.2f}",
    }), flush=True)


if __name__ == "__main__":
    main()
