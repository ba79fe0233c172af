"""Graphs run from Python (keldrun_ai.Graph) against LangGraph, both in this same run.

Every figure comes from a child process of its own, so that peak memory (maximum resident set)
is the case's alone. Both sides keep their checkpoints in a SQLite file (ours:
SqliteCheckpointer; LangGraph: its SqliteSaver) unless the row says "memory" (ours: the default
in-memory checkpoints; LangGraph: InMemorySaver).

- chain: 1,000 nodes, each a Python handler that adds one to a counter (or, "component", our
  textCleaner named in the node's metadata against a Python function doing the same trim).
- loop: one Python node looping on itself through a conditional edge, 10,000 steps.
- map: a map node (LangGraph: Send fan-out) over 1,000 items, each run through a one-node graph.
- "+1KB/step": every step also appends 1 KB to a list channel (an appending reducer on both
  sides); checkpoint bytes are the SQLite file's size at the end, beside the bytes appended.
- state size: the loop with a 1 KB and with a 10 MB channel that no step changes (10,000 steps
  on our side, so that storing the 10 MB once is spread as it would be in a long run).

LangGraph stores every channel's whole value again when it changes, so its growing-list rows
run fewer steps (the size column says how many); per-step figures stay comparable.
Ratios are peer time / our time (higher is better for us).
"""

import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

KB = "x" * 1024


# ---- our side ----


def ours(case, steps, grow, store, big=0, component=False):
    from keldrun_ai import Graph, SqliteCheckpointer

    channels = {
        "n": {"type": "int", "reducer": "replace", "default": 0},
        "items": {"type": "list", "reducer": "append", "default": []},
        "text": {"type": "string", "reducer": "replace", "default": "  hello  "},
    }

    def step(state):
        update = {"n": state["n"] + 1}
        if grow:
            update["items"] = [KB]
        return update

    checkpointer = SqliteCheckpointer(store) if store else None
    if case == "chain":
        meta = {"component": {"kind": "textCleaner", "params": {"from": "text", "into": "text", "trim": True}}}
        nodes = [{"id": f"n{i}", "type": "action", "label": "", **({"metadata": meta} if component else {})} for i in range(steps)]
        edges = [{"id": f"e{i}", "from": f"n{i}", "to": f"n{i + 1}", "type": "default"} for i in range(steps - 1)]
        definition = {"id": "chain", "version": "1", "name": "", "channels": channels, "nodes": nodes, "edges": edges,
                      "entryNodeId": "n0", "recursionLimit": steps + 10}
        graph = Graph(definition, nodes={} if component else {f"n{i}": step for i in range(steps)}, checkpointer=checkpointer)
    elif case == "loop":
        definition = {"id": "loop", "version": "1", "name": "", "channels": channels,
                      "nodes": [{"id": "s", "type": "action", "label": ""}],
                      "edges": [{"id": "again", "from": "s", "to": "s", "type": "conditional", "condition": "more"}],
                      "entryNodeId": "s", "recursionLimit": steps + 10}
        graph = Graph(definition, nodes={"s": step}, conditions={"more": lambda s: s["n"] < steps}, checkpointer=checkpointer)
    else:  # map
        child = Graph({"id": "each", "version": "1", "name": "", "channels": {},
                       "nodes": [{"id": "w", "type": "action", "label": ""}], "edges": [], "entryNodeId": "w"},
                      nodes={"w": lambda s: {"out": KB if grow else s["item"] + 1}}, checkpointer=checkpointer)
        definition = {"id": "map", "version": "1", "name": "", "channels": channels,
                      "nodes": [{"id": "m", "type": "subgraph", "label": "", "subgraphId": "each", "inputMapping": {},
                                 "outputMapping": {"out": "out"}, "mapSubgraph": {"overChannel": "list", "joinAt": "results"}}],
                      "edges": [], "entryNodeId": "m"}
        graph = Graph(definition, subgraphs={"each": child}, checkpointer=checkpointer)
    start = {"list": [{"item": i} for i in range(steps)]} if case == "map" else {}
    if big:
        start["big"] = "y" * big
    t0 = time.perf_counter()
    result = graph.run(start, run_id="bench")
    elapsed = time.perf_counter() - t0
    assert result.status == "completed", result.status
    return elapsed


# ---- LangGraph ----


def peer(case, steps, grow, store, big=0, component=False):
    import operator
    import sqlite3
    from typing import Annotated, TypedDict

    from langgraph.graph import END, START, StateGraph
    from langgraph.types import Send

    class State(TypedDict, total=False):
        n: int
        items: Annotated[list, operator.add]
        text: str
        big: str
        list: list
        results: Annotated[list, operator.add]
        item: int

    def step(state):
        update = {"n": state.get("n", 0) + 1}
        if grow:
            update["items"] = [KB]
        return update

    def trim(state):
        return {"text": state.get("text", "  hello  ").strip()}

    builder = StateGraph(State)
    if case == "chain":
        for i in range(steps):
            builder.add_node(f"n{i}", trim if component else step)
        builder.add_edge(START, "n0")
        for i in range(steps - 1):
            builder.add_edge(f"n{i}", f"n{i + 1}")
        builder.add_edge(f"n{steps - 1}", END)
    elif case == "loop":
        builder.add_node("s", step)
        builder.add_edge(START, "s")
        builder.add_conditional_edges("s", lambda s: "s" if s["n"] < steps else END, ["s", END])
    else:
        builder.add_node("fan", lambda s: {})
        builder.add_node("w", lambda s: {"results": [{"out": KB if grow else s["item"] + 1}]})
        builder.add_edge(START, "fan")
        builder.add_conditional_edges("fan", lambda s: [Send("w", {"item": x["item"]}) for x in s["list"]], ["w"])
        builder.add_edge("w", END)
    if store:
        from langgraph.checkpoint.sqlite import SqliteSaver

        saver = SqliteSaver(sqlite3.connect(store, check_same_thread=False))
    else:
        from langgraph.checkpoint.memory import InMemorySaver

        saver = InMemorySaver()
    graph = builder.compile(checkpointer=saver)
    start = {"n": 0, "items": [], "text": "  hello  "}
    if case == "map":
        start = {"list": [{"item": i} for i in range(steps)], "results": []}
    if big:
        start["big"] = "y" * big
    t0 = time.perf_counter()
    graph.invoke(start, {"configurable": {"thread_id": "bench"}, "recursion_limit": steps * 2 + 10})
    return time.perf_counter() - t0


def child(args):
    side, case, steps, grow, store_kind, big, component = args
    with tempfile.TemporaryDirectory() as tmp:
        store = os.path.join(tmp, "runs.db") if store_kind == "sqlite" else None
        run = ours if side == "ours" else peer
        elapsed = run(case, int(steps), grow == "1", store, int(big), component == "1")
        gc.collect()  # closes the files: what is left is the database itself
        size = 0
        if store:
            size = sum(os.path.getsize(store + s) for s in ("", "-wal") if os.path.exists(store + s))
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(json.dumps({"seconds": elapsed, "bytes": size, "peak_mb": peak}))


def measure(side, case, steps, grow=False, store="sqlite", big=0, component=False):
    args = [side, case, str(steps), "1" if grow else "0", store, str(big), "1" if component else "0"]
    proc = subprocess.run([sys.executable, __file__, "--child", *args], capture_output=True, text=True, timeout=1800)
    if proc.returncode != 0:
        raise RuntimeError(proc.stderr.strip().splitlines()[-1] if proc.stderr.strip() else "failed")
    return json.loads(proc.stdout.strip().splitlines()[-1])


def row(task, size, ours_text, peer_text, ratio):
    print(json.dumps({"task": task, "size": size, "ours": ours_text, "peer": peer_text, "ratio": ratio}), flush=True)


def us(result, steps):
    return result["seconds"] * 1e6 / steps


def compare(task, case, steps, peer_steps=None, **kw):
    peer_steps = peer_steps or steps
    a = measure("ours", case, steps, **kw)
    b = measure("peer", case, peer_steps, **kw)
    size = f"{steps} steps" if peer_steps == steps else f"{steps} (LangGraph {peer_steps}) steps"
    row(f"graph {task}: us/step", size, f"{us(a, steps):.1f} us", f"{us(b, peer_steps):.1f} us",
        f"{us(b, peer_steps) / us(a, steps):.0f}x")
    row(f"graph {task}: peak memory", size, f"{a['peak_mb']:.0f} MB", f"{b['peak_mb']:.0f} MB",
        f"{b['peak_mb'] / a['peak_mb']:.1f}x")
    if kw.get("store", "sqlite") == "sqlite":
        row(f"graph {task}: checkpoint file", size, f"{a['bytes'] / 1e6:.2f} MB", f"{b['bytes'] / 1e6:.2f} MB",
            f"{(b['bytes'] / peer_steps) / (a['bytes'] / steps):.0f}x per step")
    return a, b


def main():
    compare("chain of Python nodes", "chain", 1000)
    compare("chain of Python nodes, memory", "chain", 1000, store="memory")
    compare("chain of component nodes", "chain", 1000, component=True)
    compare("chain of component nodes, memory", "chain", 1000, component=True, store="memory")
    compare("loop", "loop", 10_000, peer_steps=2000)
    compare("loop, memory", "loop", 10_000, peer_steps=2000, store="memory")
    a, _ = compare("loop +1KB/step", "loop", 10_000, peer_steps=500, grow=True)
    appended = 10_000 * (len(json.dumps(KB)) + 1)
    row("graph loop +1KB/step: checkpoint file / data appended", "10000 steps",
        f"{a['bytes'] / appended:.2f}x", "-", "-")
    compare("chain +1KB/step", "chain", 1000, peer_steps=300, grow=True)
    compare("map over items", "map", 1000)
    compare("map over items +1KB each", "map", 1000, grow=True)
    # The 10 MB channel is stored once; over enough steps the figure is the cost of a step.
    for store in ("sqlite", "memory"):
        small = measure("ours", "loop", 10_000, big=1024, store=store)
        large = measure("ours", "loop", 10_000, big=10 * 1024 * 1024, store=store)
        psmall = measure("peer", "loop", 200, big=1024, store=store)
        plarge = measure("peer", "loop", 200, big=10 * 1024 * 1024, store=store)
        row(f"graph loop, {store}: us/step with a 10 MB vs 1 KB state", "10000 (LangGraph 200) steps",
            f"{us(large, 10_000):.1f} / {us(small, 10_000):.1f} us = {us(large, 10_000) / us(small, 10_000):.2f}x",
            f"{us(plarge, 200):.0f} / {us(psmall, 200):.0f} us = {us(plarge, 200) / us(psmall, 200):.2f}x",
            f"{us(plarge, 200) / us(large, 10_000):.0f}x at 10 MB")

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2:])
    else:
        main()
