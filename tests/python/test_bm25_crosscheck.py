"""bm25Retriever's scores against an independent BM25 implementation (the bm25s package).

bm25s configured as method "atire" with Lucene's idf computes the same formula, given the same
token lists. Its average document length has no lower clamp of 1, so every corpus here keeps an
average length of at least 1 (where the clamp changes nothing).
"""

import json
import random
import re

import pytest

import keldrun

bm25s = pytest.importorskip("bm25s")

VOCABULARY = [f"w{i}" for i in range(120)] + ["cat", "dog", "Bird", "fish", "x1", "2024"]
TOKEN = re.compile(r"[a-z0-9]+")


def tokens(text):
    # The engine's tokenizer on ASCII text: lower-cased runs of letters and digits.
    return TOKEN.findall(text.lower())


def make_corpus(rng, count):
    weights = [1.0 / (i + 1) for i in range(len(VOCABULARY))]
    docs = []
    for i in range(count):
        words = rng.choices(VOCABULARY, weights, k=rng.randint(0, 30))
        # Punctuation and case that the tokenizer must see through.
        text = " ".join(w if rng.random() < 0.8 else w.upper() + rng.choice([",", ".", "!", "-", "_"]) for w in words)
        docs.append({"id": f"d{i}", "content": text})
    return docs


def make_query(rng):
    words = rng.choices(VOCABULARY + ["unseen", "zzz"], k=rng.randint(1, 6))
    if rng.random() < 0.3:
        words.append(words[0])  # a repeated term counts again
    return " ".join(words)


def engine_scores(docs, query, k1, b):
    params = {"query": "q", "into": "r", "k": len(docs), "k1": k1, "b": b, "docs": docs}
    update = json.loads(keldrun.run_component("bm25Retriever", json.dumps(params), json.dumps({"q": query})))
    assert update["rDiscarded"] == []
    return {item["id"]: item["score"] for item in update["r"]}


@pytest.mark.parametrize("k1, b", [(1.2, 0.75), (2.0, 0.3), (0.5, 1.0), (1.5, 0.0)])
def test_scores_match_bm25s(k1, b):
    rng = random.Random(f"{k1}-{b}")
    docs = make_corpus(rng, 300)
    corpus_tokens = [tokens(d["content"]) for d in docs]
    assert sum(map(len, corpus_tokens)) / len(docs) >= 1
    peer = bm25s.BM25(method="atire", idf_method="lucene", k1=k1, b=b, dtype="float64")
    peer.index(corpus_tokens, show_progress=False)
    compared = 0
    for _ in range(60):
        query = make_query(rng)
        ours = engine_scores(docs, query, k1, b)
        theirs = peer.get_scores(tokens(query))
        for doc, expected in zip(docs, theirs):
            assert ours[doc["id"]] == pytest.approx(float(expected), rel=1e-9, abs=1e-12), (query, doc)
            compared += expected > 0
    assert compared > 1000  # the comparison covered many matching documents


def test_ranking_follows_the_scores():
    rng = random.Random(7)
    docs = make_corpus(rng, 200)
    params = {"query": "cat dog w3", "into": "r", "k": 10, "docs": docs}
    update = json.loads(keldrun.run_component("bm25Retriever", json.dumps(params), "{}"))
    ranked = update["r"] + update["rDiscarded"]
    assert len(update["r"]) == 10 and len(ranked) == 200
    scores = [item["score"] for item in ranked]
    assert scores == sorted(scores, reverse=True)
    # Equal scores keep the configured order.
    position = {d["id"]: i for i, d in enumerate(docs)}
    for a, b in zip(ranked, ranked[1:]):
        if a["score"] == b["score"]:
            assert position[a["id"]] < position[b["id"]]
