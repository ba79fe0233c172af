"""Components through keldrun.run_component against Python peers in the same process.

- bm25Retriever over 10,000 generated documents of about 100 words: one run_component call
  (parse the parameters, build the index, score one query, write every ranked document) against
  bm25s (same BM25 variant, tokenized in Python) and rank_bm25's BM25Okapi, each indexing the
  same documents and scoring the same query.
- documentSplitter by sentences and sentenceWindowSplitter over a 10 MB text, against a
  plain-Python implementation of the same algorithm, once walking the characters as the
  algorithm is written and once scanning with the re module (the engine's call includes
  reading the text out of its JSON channels and writing the chunks back as JSON; the peers'
  does not). No library splitter implements this sentence rule, so none is compared.

Figures are the best of several rounds; ratios are peer time / our time.
"""

import json
import random
import re
import time

import keldrun

WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
TOKEN = re.compile(r"[a-z0-9]+")
SENTENCE = re.compile(r"[^.!?]*[.!?]|[^.!?]+\Z", re.S)


def row(task, size, ours, peer, ratio):
    print(json.dumps({"task": task, "size": size, "ours": ours, "peer": peer, "ratio": ratio}), flush=True)


def best(fn, rounds):
    times = []
    result = None
    for _ in range(rounds):
        t0 = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t0)
    return min(times), result


def vocabulary(rng, count):
    syllables = ["ka", "to", "ri", "mo", "sen", "ta", "lu", "ver", "an", "dor", "qui", "pel", "os", "ne", "bra"]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(1, 4))))
    # As in natural language, the most frequent words (the front, under Zipf weights) are short.
    return sorted(words, key=lambda w: (len(w), w))


def documents(rng, count, words_per_doc):
    vocab = vocabulary(rng, 20_000)
    weights = [1.0 / (i + 1) for i in range(len(vocab))]  # Zipf-like, as in real text
    docs = []
    for i in range(count):
        words = rng.choices(vocab, weights, k=words_per_doc + rng.randint(-10, 10))
        words[0] = words[0].capitalize()
        docs.append({"id": f"doc-{i}", "content": " ".join(words) + "."})
    return docs, vocab


def python_tokens(text):
    return TOKEN.findall(text.lower())


def bench_bm25():
    rng = random.Random(42)
    docs, vocab = documents(rng, 10_000, 100)
    query = " ".join(vocab[i] for i in (3, 40, 700, 9000))
    params_json = json.dumps({"query": "q", "into": "hits", "k": 10, "docs": docs})
    channels_json = json.dumps({"q": query})
    size = "10,000 docs x ~100 words"

    ours, out = best(lambda: keldrun.run_component("bm25Retriever", params_json, channels_json), 7)
    update = json.loads(out)
    assert len(update["hits"]) == 10 and len(update["hitsDiscarded"]) == 9_990
    ours_text = f"{len(docs) / ours:,.0f} docs/s ({ours * 1e3:.0f} ms)"
    contents = [d["content"] for d in docs]

    try:
        import bm25s
    except ImportError:
        row("bm25Retriever via run_component", size, ours_text, "bm25s not installed", "-")
    else:
        def run_bm25s():
            retriever = bm25s.BM25(method="atire", idf_method="lucene", k1=1.2, b=0.75, dtype="float64")
            retriever.index([python_tokens(c) for c in contents], show_progress=False)
            return retriever.get_scores(python_tokens(query))

        peer, scores = best(run_bm25s, 3)
        top = max(range(len(docs)), key=lambda i: (scores[i], -i))
        assert update["hits"][0]["id"] == docs[top]["id"]  # both rank the same document first
        row("bm25Retriever via run_component", size, ours_text,
            f"bm25s {len(docs) / peer:,.0f} docs/s ({peer * 1e3:.0f} ms)", f"{peer / ours:.2f}")

    try:
        from rank_bm25 import BM25Okapi
    except ImportError:
        row("bm25Retriever via run_component", size, ours_text, "rank_bm25 not installed", "-")
    else:
        def run_rank_bm25():
            return BM25Okapi([python_tokens(c) for c in contents], k1=1.2, b=0.75).get_scores(python_tokens(query))

        peer, _ = best(run_rank_bm25, 3)
        row("bm25Retriever via run_component", size, ours_text,
            f"rank_bm25 BM25Okapi {len(docs) / peer:,.0f} docs/s ({peer * 1e3:.0f} ms)", f"{peer / ours:.2f}")


def segment_sentences_loop(text):
    # The engine's sentence rule in plain Python, as the algorithm reads: walk the characters
    # into a buffer; after ".", "!" or "?" the trimmed buffer, when not empty, is a sentence.
    out = []
    buf = []
    for ch in text:
        buf.append(ch)
        if ch in ".!?":
            sentence = "".join(buf).strip(WHITE_SPACE)
            if sentence:
                out.append(sentence)
            buf.clear()
    sentence = "".join(buf).strip(WHITE_SPACE)
    if sentence:
        out.append(sentence)
    return out


def segment_sentences_re(text):
    # The same rule with the scanning done by Python's regular-expression engine (in C).
    out = []
    for piece in SENTENCE.findall(text):
        piece = piece.strip(WHITE_SPACE)
        if piece:
            out.append(piece)
    return out


def python_document_splitter(segment, text, size, overlap):
    s = segment(text)
    chunks = []
    start = 0
    while s:
        chunks.append(" ".join(s[start:start + size]))
        if start + size >= len(s):
            break
        start += size - overlap
    return chunks


def python_window_splitter(segment, text, window, stride):
    s = segment(text)
    windows = []
    start = 0
    while s:
        end = min(start + window, len(s))
        windows.append(" ".join(s[start:end]))
        if end == len(s):
            break
        start += stride
    return windows


def long_text(rng, target_bytes):
    vocab = vocabulary(rng, 5_000)
    parts = []
    size = 0
    while size < target_bytes:
        words = rng.choices(vocab, k=rng.randint(4, 25))
        words[0] = words[0].capitalize()
        sentence = " ".join(words) + rng.choice([".", ".", ".", "!", "?", "..."])
        sentence += rng.choice([" ", " ", " ", "\n", "\n\n", "  "])
        parts.append(sentence)
        size += len(sentence)
    return "".join(parts)


def registered(kind):
    try:
        keldrun.run_component(kind, "{}", "{}")
    except ValueError as error:
        return "unknown component kind" not in str(error)
    return True


def bench_splitters():
    rng = random.Random(7)
    text = long_text(rng, 10_000_000)
    mb = len(text.encode()) / 1e6
    channels_json = json.dumps({"text": text}, ensure_ascii=False)
    size = f"{mb:.1f} MB"
    cases = [
        ("documentSplitter by sentences", "documentSplitter",
         {"from": "text", "into": "chunks", "by": "sentences", "size": 5, "overlap": 1},
         lambda segment: python_document_splitter(segment, text, 5, 1)),
        ("sentenceWindowSplitter", "sentenceWindowSplitter",
         {"from": "text", "into": "chunks", "windowSize": 3, "stride": 1},
         lambda segment: python_window_splitter(segment, text, 3, 1)),
    ]
    peers = [("plain Python, character loop", segment_sentences_loop, 2),
             ("Python with the re module", segment_sentences_re, 3)]
    for task, kind, params, peer_fn in cases:
        if not registered(kind):
            row(task, size, "-", f"skipped: {kind} is not registered yet", "-")
            continue
        params_json = json.dumps(params)
        ours, out = best(lambda: keldrun.run_component(kind, params_json, channels_json), 3)
        chunks = json.loads(out)["chunks"]
        for name, segment, rounds in peers:
            peer, expected = best(lambda: peer_fn(segment), rounds)
            assert chunks == expected, f"{kind} and the Python peer disagree"
            row(task, size, f"{mb / ours:.0f} MB/s", f"{name} {mb / peer:.1f} MB/s", f"{peer / ours:.2f}")


def main():
    bench_bm25()
    bench_splitters()


if __name__ == "__main__":
    main()
