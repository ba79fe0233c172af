"""keldrun_ai from 8 threads at once: components, validation, compilation, graph runs and
prebuilt runs against a local server give exactly the results they give one after another.
run_component and graph runs let other threads run while they work, so these calls really do
overlap."""

import json
import random
import sys
import threading
from pathlib import Path

import pytest

import keldrun_ai
from keldrun_ai import Graph, KeldrunError
from provider_env import PROVIDER_VARIABLES

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "servers"))
from fixture_server import FixtureServer  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "graphs"
THREADS = 8
ROUNDS = 3

WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa".split()
DOCS = [
    {"id": f"d{i}", "content": " ".join(WORDS[(i * j) % len(WORDS)] for j in range(1, 40)) + f" w{i}."}
    for i in range(200)
]
TEXT = " ".join(f"Sentence {i} has <b>Some</b> words &amp; more. Is it {WORDS[i % 10]}?" for i in range(300))
ITEMS = [{"id": i % 37, "content": WORDS[i % 10], "score": (i * 7) % 11, "m": {"n": i}} for i in range(300)]

# One call of every kind, each with the channels it reads.
COMPONENTS = [
    ("promptBuilder", {"template": "Q: {{ q }} / {{ t }}", "into": "p",
                       "capsule": {"into": "cap", "chunksFrom": "items", "queryFrom": "q"}},
     {"q": "why", "t": TEXT, "items": ITEMS}),
    ("jsonValidator", {"from": "x", "okInto": "ok", "errorsInto": "e", "expectType": "object",
                       "requiredKeys": ["a", "b", "zz"]}, {"x": {"a": 1, "b": None}}),
    ("outputParser", {"from": "t", "into": "v"}, {"t": 'Result: {"a": [1, 2], "b": "}"} trailing'}),
    ("router", {"from": "t", "into": "r", "defaultRoute": "d",
                "rules": [{"route": "x", "equals": "no"}, {"route": "hit", "contains": "gamma"}]}, {"t": TEXT}),
    ("retriever", {"query": "alpha beta", "into": "h", "k": 20, "docs": DOCS}, {}),
    ("semanticRetriever", {"queryEmbeddingFrom": "q", "chunksFrom": "c", "into": "o", "k": 50},
     {"q": [1, 2, 3], "c": [{"id": str(i), "content": "x", "embedding": [i % 5, 1, i % 3]} for i in range(300)]}),
    ("reranker", {"from": "items", "into": "o", "query": "q"}, {"items": ITEMS, "q": "alpha"}),
    ("textCleaner", {"from": "t", "into": "o", "lowercase": True, "stripHtml": True,
                     "collapseWhitespace": True, "trim": True}, {"t": TEXT}),
    ("documentSplitter", {"from": "t", "into": "c", "by": "sentences", "size": 3, "overlap": 1}, {"t": TEXT}),
    ("htmlToText", {"from": "t", "into": "o"}, {"t": TEXT}),
    ("csvParser", {"from": "t", "into": "rows"},
     {"t": "z,y,x,y\n" + "\n".join(f"{i}, {i * 2},{i * 3}" for i in range(300))}),
    ("documentJoiner", {"into": "o", "dedupeBy": "id", "fromChannels": ["a", "b"]}, {"a": ITEMS, "b": ITEMS[::-1]}),
    ("deduplicator", {"from": "items", "into": "o", "key": "id"}, {"items": ITEMS}),
    ("truncator", {"from": "t", "into": "o", "maxChars": 500}, {"t": TEXT}),
    ("regexExtractor", {"from": "t", "into": "m", "pattern": "words", "all": True}, {"t": TEXT}),
    ("answerBuilder", {"from": "a", "into": "o", "contextFrom": "items"}, {"a": "42", "items": ITEMS[:50]}),
    ("fieldMapper", {"from": "s", "into": "o", "mapping": {"n": "m.n", "c": "content", "none": "x.y"}},
     {"s": ITEMS[5]}),
    ("fieldExtractor", {"from": "t", "into": "v", "finalOnly": True}, {"t": "thought: x\nfinal:  42 "}),
    ("bm25Retriever", {"query": "alpha w7 gamma", "into": "r", "k": 300, "docs": DOCS}, {}),
    ("keywordRetriever", {"query": "beta w12", "into": "r", "k": 10, "docs": DOCS}, {}),
    ("sentenceWindowSplitter", {"from": "t", "into": "w", "windowSize": 4, "stride": 2}, {"t": TEXT}),
    ("languageDetector", {"from": "t", "into": "l", "confidenceInto": "c"}, {"t": "la casa de la playa y el mar"}),
    ("metadataFilter", {"from": "items", "into": "o", "field": "m.n", "op": "gte", "value": 150}, {"items": ITEMS}),
    ("listJoiner", {"into": "o", "mode": "interleave", "fromChannels": ["a", "b", "c"]},
     {"a": list(range(200)), "b": WORDS, "c": ITEMS[:20]}),
    ("mergeRanker", {"into": "o", "fromChannels": ["a", "b"]}, {"a": ITEMS[:100], "b": ITEMS[50:200]}),
    ("evaluator", {"expectedFrom": "e", "actualFrom": "a", "into": "s", "metric": "tokenF1", "passInto": "ok"},
     {"e": TEXT, "a": TEXT[::2]}),
    ("chatMessageBuilder", {"into": "m", "systemFrom": "s",
                            "messages": [{"role": "user", "content": "Q {{ q }}"}, {"role": "assistant", "contentFrom": "a"}]},
     {"s": "be brief", "q": "why", "a": "because"}),
    ("conditionalRouter", {"into": "r", "defaultRoute": "d",
                           "branches": [{"route": "adult", "when": {"field": "user.age", "op": "gte", "value": 18}}]},
     {"user": {"age": 21}}),
    ("documentWriter", {"from": "new", "into": "docs", "dedupeBy": "id"}, {"docs": ITEMS[:100], "new": ITEMS[80:]}),
    ("councilAnonymize", {"into": "c", "seed": "s", "fromChannels": [f"m{i}" for i in range(40)]},
     {f"m{i}": {"content": f"answer {i}"} for i in range(40)}),
    ("councilAggregate", {"into": "rank", "fieldFrom": "e", "reviewsFrom": ["r1", "r2"]},
     {"e": [{"label": c} for c in "ABCDEFG"], "r1": "B > A > G", "r2": "Response A is best"}),
]

BROKEN_GRAPH = {
    "id": "g", "version": "1", "name": "g", "entryNodeId": "nowhere", "channels": {},
    "nodes": [{"id": "a", "type": "action", "label": "a"}, {"id": "a", "type": "action", "label": "again"}],
    "edges": [{"id": "e", "from": "a", "to": "b", "type": "conditional", "condition": " "}],
}


# A loop of a Python node and a component node, run to its end.
LOOP = {
    "id": "loop", "version": "1", "name": "loop", "entryNodeId": "count", "recursionLimit": 200,
    "channels": {"n": {"type": "number", "reducer": "replace", "default": 0},
                 "text": {"type": "string", "reducer": "replace"}},
    "nodes": [{"id": "count", "type": "action", "label": "count"},
              {"id": "clean", "type": "action", "label": "clean",
               "metadata": {"component": {"kind": "textCleaner",
                                          "params": {"from": "raw", "into": "text", "collapseWhitespace": True}}}}],
    "edges": [{"id": "e1", "from": "count", "to": "clean", "type": "default"},
              {"id": "e2", "from": "clean", "to": "count", "type": "conditional", "condition": "more"}],
}


def loop_graph():
    return Graph(LOOP, nodes={"count": lambda s: {"n": s["n"] + 1, "raw": f"  step   {s['n']}  " + TEXT[:200]}},
                 conditions={"more": lambda s: s["n"] < 60})


PREBUILT_ANSWER = json.dumps({
    "choices": [{"message": {"role": "assistant", "content": "FINAL: short"}, "finish_reason": "stop"}],
    "usage": {"prompt_tokens": 5, "completion_tokens": 2},
})


def calls():
    """Every call as a (name, thunk) pair."""
    out = [(f"run_component {kind}", lambda k=kind, p=params, c=channels: keldrun_ai.run_component(k, p, c))
           for kind, params, channels in COMPONENTS]
    out.append(("run_component bad params",
                lambda: keldrun_ai.run_component("truncator", {"from": "a", "into": "b", "maxChars": -1}, {"a": ""})))
    yaml_text = (EXAMPLES / "support_triage.yaml").read_text()
    json_text = (EXAMPLES / "review_loop.json").read_text()
    out += [
        ("compile example", lambda: keldrun_ai.compile_graph_yaml(yaml_text)),
        ("compile broken", lambda: keldrun_ai.compile_graph_yaml("id: x\nnodes: [\n")),
        ("validate example", lambda: keldrun_ai.validate_graph(json_text)),
        ("validate broken", lambda: keldrun_ai.validate_graph(BROKEN_GRAPH)),
        ("validate compiled", lambda: keldrun_ai.validate_graph(keldrun_ai.compile_graph_yaml(yaml_text))),
        ("graph run", lambda: vars(loop_graph().run({"raw": "x"}, run_id="r"))),
        ("prebuilt run", lambda: keldrun_ai.run_prebuilt("summarizer", {"text": TEXT[:300]}, provider="openai")),
    ]
    return out


def without_times(value):
    """The value with the time of the call left out of discarded items."""
    if isinstance(value, dict):
        return {k: without_times(v) for k, v in value.items() if k != "discardedAt"}
    if isinstance(value, list):
        return [without_times(v) for v in value]
    return value


def outcome(thunk):
    try:
        return ("ok", without_times(thunk()))
    except KeldrunError as error:
        return ("error", str(error))


@pytest.fixture
def server(monkeypatch):
    """The provider the prebuilt runs talk to, answering every request alike."""
    with FixtureServer() as fixture:
        for name in PROVIDER_VARIABLES:
            monkeypatch.delenv(name, raising=False)
        monkeypatch.setenv("OPENAI_API_KEY", "k-1")
        monkeypatch.setenv("OPENAI_BASE_URL", fixture.url + "/v1")
        fixture.script([{"body": PREBUILT_ANSWER}] * (1 + THREADS * ROUNDS))
        yield fixture


@pytest.mark.filterwarnings("error::keldrun_ai.KeldrunWarning")
def test_calls_from_eight_threads_match_the_calls_one_after_another(server):
    work = calls()
    expected = {name: outcome(thunk) for name, thunk in work}
    # Every kind really ran, and the calls meant to fail did.
    assert sorted(name for name, (status, _) in expected.items() if status == "error") == [
        "compile broken", "run_component bad params"]
    assert expected["validate broken"][1] and expected["validate example"] == ("ok", [])
    assert expected["graph run"][1]["status"] == "completed" and expected["graph run"][1]["channels"]["n"] == 60
    assert expected["prebuilt run"][1]["channels"]["summary"]["reasoning"].endswith("final:short")

    start = threading.Barrier(THREADS)
    results = [[] for _ in range(THREADS)]
    failures = []

    def worker(index):
        order = [item for _ in range(ROUNDS) for item in work]
        random.Random(index).shuffle(order)
        try:
            start.wait()
            for name, thunk in order:
                results[index].append((name, outcome(thunk)))
        except BaseException as error:  # reported below, from the main thread
            failures.append(repr(error))

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    assert failures == []
    assert len(server.requests()) == 1 + THREADS * ROUNDS
    for index, got in enumerate(results):
        assert len(got) == ROUNDS * len(work)
        for name, result in got:
            assert result == expected[name], f"thread {index}: {name}"
