"""Graphs run from Python: node sources, conditions, failures, suspension and resume across
processes, streamed events, subgraphs and maps, checkpoint storage, threads."""

import asyncio
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

import keldrun_ai
from keldrun_ai import Graph, KeldrunError, NodeOutput, SqliteCheckpointer

ROOT = pathlib.Path(__file__).resolve().parents[2]


def graph(nodes, edges=(), channels=None, entry=None, **extra):
    """A definition from short node specs: "id" or ("id", type) or ("id", type, {fields})."""
    out = []
    for spec in nodes:
        spec = (spec,) if isinstance(spec, str) else spec
        node = {"id": spec[0], "type": spec[1] if len(spec) > 1 else "action", "label": spec[0]}
        node.update(spec[2] if len(spec) > 2 else {})
        out.append(node)
    edge_list = []
    for i, e in enumerate(edges):
        edge = {"id": f"e{i + 1}", "from": e[0], "to": e[1], "type": "default"}
        if len(e) > 2:
            edge.update(e[2])
        edge_list.append(edge)
    return {
        "id": extra.pop("id", "g"),
        "version": "1",
        "name": "test",
        "channels": channels or {},
        "nodes": out,
        "edges": edge_list,
        "entryNodeId": entry or out[0]["id"],
        **extra,
    }


def types(events):
    return [(e["type"], e.get("nodeId")) for e in events]


def test_each_node_source_and_yaml_metadata():
    definition = graph(
        ["py", ("clean", "action", {"metadata": {"component": {"kind": "textCleaner", "params": {"from": "raw", "into": "text", "collapseWhitespace": True, "trim": True}}}})],
        [("py", "clean")],
    )
    g = Graph(definition, nodes={"py": lambda s: {"raw": f"  hello   {s['who']}  "}})
    result = g.run({"who": "world"}, run_id="r")
    assert (result.status, result.node_id, result.run_id) == ("completed", "clean", "r")
    assert result.channels["text"] == "hello world"
    assert result.checkpoint_id == "r:2"

    # The same graph in the YAML language, the component named right on the node.
    yaml = textwrap.dedent(
        """
        id: g
        version: "1"
        name: test
        entryNodeId: py
        nodes:
          - {id: py}
          - id: clean
            component: {kind: textCleaner, params: {from: raw, into: text, trim: true}}
        edges:
          - {id: e1, from: py, to: clean}
        """
    )
    g = Graph(yaml, nodes={"py": lambda s: {"raw": " x "}})
    assert g.definition["nodes"][1]["metadata"]["component"]["kind"] == "textCleaner"
    assert g.run().channels["text"] == "x"
    # The module's compiler keeps its exact output.
    assert "metadata" not in keldrun_ai.compile_graph_yaml(yaml)["nodes"][1]


@pytest.mark.parametrize(
    "definition, kwargs, message",
    [
        (graph(["a"]), {}, "node 'a' has no handler: pass one in nodes= or name a component, prebuilt or agent in its metadata"),
        (graph(["a"]), {"nodes": {"a": dict, "b": dict}}, "nodes: 'b' is not a node of graph 'g'"),
        (graph(["a", "b"], [("a", "b", {"type": "conditional", "condition": "ok"})]), {"nodes": {"a": dict, "b": dict}},
         "condition 'ok' of edge 'e1' is not given: pass it in conditions= or write a `when` predicate in the edge's metadata"),
        (graph([("a", "action", {"metadata": {"component": {"kind": "nope"}}})]), {}, "node 'a': component 'nope': unknown component kind: nope"),
        (graph(["a"], entry="z"), {"nodes": {"a": dict}}, "graph structural validation failed: Entry node 'z' is not declared in the graph."),
        (graph(["a", "b"], [("a", "b", {"type": "conditional", "condition": "ok", "metadata": {"when": {"field": "x", "op": "like"}}})]),
         {"nodes": {"a": dict, "b": dict}}, "edge 'e1': condition 'ok': component conditionalRouter: param `branches` is invalid: branch 0 `when` has unknown op `like`"),
    ],
)
def test_graph_errors_before_any_run(definition, kwargs, message):
    with pytest.raises(KeldrunError) as error:
        Graph(definition, **kwargs)
    assert str(error.value) == message


def test_conditions_as_callables_and_predicates():
    definition = graph(
        ["start", "big", "small", "named"],
        [
            ("start", "big", {"type": "conditional", "condition": "isBig", "metadata": {"when": {"field": "n", "op": "gte", "value": 10}}}),
            ("start", "named", {"type": "conditional", "condition": "hasName"}),
            ("start", "small", {"type": "conditional", "condition": "always"}),
        ],
    )
    nodes = {n: (lambda n: lambda s: {"went": n})(n) for n in ["big", "small", "named"]}
    nodes["start"] = lambda s: None
    seen = []

    def has_name(state):
        seen.append((dict(state), state.node_id, isinstance(state, keldrun_ai.State)))
        return "name" in state

    g = Graph(definition, nodes=nodes, conditions={"hasName": has_name, "always": {"field": "n", "op": "exists"}})
    assert g.run({"n": 12}).channels["went"] == "big"
    assert g.run({"n": 1, "name": "x"}).channels["went"] == "named"
    assert g.run({"n": 1}).channels["went"] == "small"
    assert seen[0] == ({"n": 1, "name": "x"}, "start", True)


def test_failing_python_handler_retries_then_follows_the_error_edge():
    calls = []

    def flaky(state):
        calls.append(state.version)
        raise KeyError("missing")

    definition = graph(
        [("a", "action", {"retryPolicy": {"maxAttempts": 3, "backoffMs": 0}}), "fix"],
        [("a", "fix", {"type": "error"})],
    )
    g = Graph(definition, nodes={"a": flaky, "fix": lambda s: {"fixed": s["__lastError"]["message"]}})
    stream = g.stream(run_id="r")
    events = list(stream)
    result = stream.result()
    assert len(calls) == 3
    assert result.status == "completed"
    assert result.channels["fixed"] == "KeyError: 'missing'"
    assert [e["attempt"] for e in events if e["type"] == "nodeFailed"] == [1, 2, 3]
    routed = [e for e in events if e["type"] == "errorRouted"]
    assert routed == [{"type": "errorRouted", "runId": "r", "timestamp": routed[0]["timestamp"], "nodeId": "a",
                       "edgeId": "e1", "target": "fix", "error": "KeyError: 'missing'", "category": "unknown"}]

    # A NodeOutput error without an error edge fails the run; a bad return value is a failure.
    g = Graph(graph(["a"]), nodes={"a": lambda s: NodeOutput(error="no luck", category="permanent")})
    assert g.run().status == "failed"
    g = Graph(graph(["a"]), nodes={"a": lambda s: {"x": object()}})
    events = list(g.stream())
    assert events[1]["error"] == "node 'a' returned a dict whose values are not JSON: its update is not JSON: a object is not a JSON value"


GATE_GRAPH = graph(
    ["ask", ("review", "human-gate"), "yes", "no"],
    [("ask", "review"), ("review", "yes", {"type": "conditional", "condition": "approved", "metadata": {"when": {"field": "decision", "op": "equals", "value": "ok"}}}),
     ("review", "no")],
    channels={"log": {"type": "list", "reducer": "append"}},
)


def test_human_gate_resumed_in_a_second_process(tmp_path):
    path = tmp_path / "runs.db"
    g = Graph(GATE_GRAPH, nodes={"ask": lambda s: {"log": "asked"}, "yes": lambda s: {"log": "yes"}, "no": lambda s: {"log": "no"}},
              checkpointer=SqliteCheckpointer(path))
    first = g.run(run_id="run-1")
    assert (first.status, first.node_id) == ("suspended", "review")

    script = textwrap.dedent(
        f"""
        import json, sys
        from keldrun_ai import Graph, SqliteCheckpointer
        store = SqliteCheckpointer({str(path)!r})
        g = Graph.from_checkpoints("run-1", store, nodes={{n: (lambda n: lambda s: {{"log": n}})(n) for n in ["ask", "yes", "no"]}})
        r = g.resume("run-1", inject={{"decision": "ok"}})
        print(json.dumps([r.status, r.channels["log"], [c["checkpointId"] for c in g.history("run-1")]]))
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    status, log, ids = json.loads(out)
    assert (status, log) == ("completed", ["asked", "yes"])
    assert ids == ["run-1:0", "run-1:1", "run-1:2", "run-1:3", "run-1:4"]
    # Back in this process: the same file shows the whole history, and an earlier checkpoint
    # can be resumed with another decision.
    history = g.history("run-1")
    assert [c["steps"] for c in history] == [0, 1, 2, 2, 3]
    again = g.resume("run-1", checkpoint_id="run-1:2", inject={"decision": "later"})
    assert again.channels["log"] == ["asked", "no"]
    with pytest.raises(KeldrunError, match="runtime error: checkpoint 'run-1:99' not found for run 'run-1'"):
        g.resume("run-1", checkpoint_id="run-1:99")
    with pytest.raises(KeldrunError, match="runtime error: no checkpoint found for run 'nope'"):
        g.resume("nope")


def test_interrupts_timers_signals_and_approvals_resume():
    outputs = {
        "interrupt": NodeOutput(update={"draft": 1}, interrupt="review"),
        "timer": NodeOutput(update={"t": 1}, wake_at="1700000000000"),
        "signal": NodeOutput(awaiting_signal="paid", wake_at="1700000000000"),
    }
    for kind, output in outputs.items():
        calls = []

        def first(state, output=output):
            calls.append(dict(state))
            return output if len(calls) == 1 else {"again": True}

        g = Graph(graph(["first", "next"], [("first", "next")]), nodes={"first": first, "next": lambda s: {"after": True}})
        stopped = g.run(run_id=kind)
        assert (stopped.status, stopped.node_id) == ("suspended", "first"), kind
        if kind == "signal":
            assert stopped.channels["__suspend"] == {"reason": "signal", "awaitingSignal": "paid", "wakeAt": "1700000000000"}
        done = g.resume(kind, approve=["refund", "refund", "email"])
        assert done.status == "completed", kind
        assert done.channels["__approvedTools"] == ["refund", "email"]
        assert "__suspend" not in done.channels
        # Timers and signals move past the node; an interrupt executes it again.
        assert len(calls) == (2 if kind == "interrupt" else 1), kind
    again = g.resume("signal", approve=["email", "sms"])
    assert again.channels["__approvedTools"] == ["refund", "email", "sms"]


def test_events_arrive_while_the_run_goes_on():
    release = threading.Event()
    seen_before_release = []

    def wait(state):
        assert release.wait(10)
        return {"done": True}

    g = Graph(graph(["first", "wait"], [("first", "wait")]), nodes={"first": lambda s: {"x": 1}, "wait": wait})
    stream = g.stream()
    for event in stream:
        seen_before_release.append(event["type"])
        if event == {**event, "type": "nodeStarted", "nodeId": "wait"}:
            release.set()  # the run is still going: its last node waits for us
    assert seen_before_release[:4] == ["nodeStarted", "nodeCompleted", "nodeStarted", "nodeCompleted"]
    assert stream.result().channels["done"] is True

    async def collect():
        return [e["type"] async for e in Graph(graph(["a"]), nodes={"a": dict}).astream()]

    assert asyncio.run(collect()) == ["nodeStarted", "nodeCompleted", "runCompleted"]
    result = asyncio.run(Graph(graph(["a"]), nodes={"a": lambda s: {"y": 2}}).arun({"x": 1}))
    assert result.channels == {"x": 1, "y": 2}


def test_subgraph_and_map_nodes_with_their_own_handlers():
    child = Graph(graph(["a"], id="child"), nodes={"a": lambda s: {"doubled": s["n"] * 2}})
    parent = graph(
        [("one", "subgraph", {"subgraphId": "child", "inputMapping": {"n": "seed"}, "outputMapping": {"single": "doubled"}}),
         ("many", "subgraph", {"subgraphId": "child", "mapSubgraph": {"overChannel": "items", "joinAt": "results"},
                               "inputMapping": {}, "outputMapping": {"value": "doubled"}}),
         "a"],
        [("one", "many"), ("many", "a")],
    )
    # The parent's node "a" and the child's node "a" keep their own handlers.
    g = Graph(parent, nodes={"a": lambda s: {"parent_a": True}}, subgraphs={"child": child})
    result = g.run({"seed": 5, "items": [{"n": 1}, {"n": 2}, {"m": 0}]})
    assert result.status == "completed"
    assert result.channels["single"] == 10
    assert result.channels["results"][:2] == [{"value": 2}, {"value": 4}]
    assert result.channels["results"][2]["error"].startswith("subgraph 'child' failed")
    assert result.channels["parent_a"] is True


def test_a_suspended_subgraph_resumes_from_the_file(tmp_path):
    store = SqliteCheckpointer(tmp_path / "sub.db")
    child = Graph(graph([("wait", "human-gate"), "after"], [("wait", "after")], id="child"),
                  nodes={"after": lambda s: {"approved_by": s["who"]}}, checkpointer=store)
    parent = graph([("sub", "subgraph", {"subgraphId": "child", "outputMapping": {"approved_by": "approved_by"}}), "done"],
                   [("sub", "done")])
    g = Graph(parent, nodes={"done": lambda s: {"finished": True}}, subgraphs={"child": child}, checkpointer=store)
    first = g.run(run_id="p")
    assert (first.status, first.node_id) == ("suspended", "sub")
    assert first.channels["__subgraphRuns"] == {"sub": "p:sub"}

    later = Graph.from_checkpoints("p", store, nodes={"done": lambda s: {"finished": True}},
                                   subgraphs={"child": Graph(child.definition, nodes={"after": lambda s: {"approved_by": "later"}})})
    result = later.resume("p")
    assert result.status == "completed"
    assert (result.channels["approved_by"], result.channels["finished"]) == ("later", True)
    with pytest.raises(KeldrunError, match="node 'after' has no handler"):
        Graph.from_checkpoints("p", store)


def test_storage_of_a_growing_list_stays_linear(tmp_path):
    store = SqliteCheckpointer(tmp_path / "loop.db")
    definition = graph(
        ["step"],
        [("step", "step", {"type": "conditional", "condition": "more"})],
        channels={"items": {"type": "list", "reducer": "append"}, "n": {"type": "int", "reducer": "replace", "default": 0}},
        recursionLimit=2000,
    )
    chunk = "x" * 100
    g = Graph(definition, nodes={"step": lambda s: {"items": [chunk], "n": s["n"] + 1}},
              conditions={"more": lambda s: s["n"] < 1000}, checkpointer=store)
    result = g.run({"big": "y" * 100_000})
    assert result.channels["n"] == 1000
    appended = 1000 * len(json.dumps(chunk))
    # Every step's new element once, the unchanged 100 KB channel once, and small counters.
    assert store.stored_value_bytes() < 2 * appended + 100_000 + 20_000
    assert len(g.history(result.run_id)) == 1001
    assert g.history(result.run_id)[-1]["state"]["channels"]["items"] == [chunk] * 1000


def test_eight_threads_give_the_results_of_one_after_another(tmp_path):
    definition = graph(
        ["count", ("bm25", "action", {"metadata": {"component": {"kind": "bm25Retriever", "params": {
            "docs": [{"id": str(i), "content": f"doc {i} about {'cats' if i % 3 else 'dogs'}"} for i in range(300)],
            "query": "q", "into": "hits", "k": 3}}}})],
        [("count", "count", {"type": "conditional", "condition": "more"}), ("count", "bm25")],
        channels={"n": {"type": "int", "reducer": "replace", "default": 0}},
    )
    g = Graph(definition, nodes={"count": lambda s: {"n": s["n"] + 1}}, conditions={"more": lambda s: s["n"] < 50},
              checkpointer=SqliteCheckpointer(tmp_path / "threads.db"))
    queries = [f"dogs {i}" if i % 2 else f"cats {i}" for i in range(8)]

    def channels(q, run_id):
        out = g.run({"q": q}, run_id=run_id).channels
        del out["hitsDiscarded"]  # stamped with the time it was made
        return out

    expected = {q: channels(q, f"seq-{q}") for q in queries}
    results = {}

    def work(q):
        results[q] = channels(q, f"par-{q}")

    threads = [threading.Thread(target=work, args=(q,)) for q in queries]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected
    assert [len(g.history(f"par-{q}")) for q in queries] == [52] * 8


def test_run_component_lets_other_threads_run():
    docs = [{"id": str(i), "content": f"document number {i} " * 20} for i in range(20000)]
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.001)

    t = threading.Thread(target=tick)
    t.start()
    before = len(ticks)
    keldrun_ai.run_component("bm25Retriever", {"docs": docs, "query": "q", "into": "hits"}, {"q": "number 7"})
    during = len(ticks) - before
    stop.set()
    t.join()
    assert during > 3


def test_engine_stub_matches_the_module():
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "keldrun_ai._engine", "--mypy-config-file", os.devnull],
        capture_output=True,
        text=True,
        env={**os.environ, "MYPY_CACHE_DIR": str(ROOT / "build" / "mypy-cache")},
    )
    assert result.returncode == 0, result.stdout + result.stderr
