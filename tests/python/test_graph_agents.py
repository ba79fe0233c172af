"""Agent and prebuilt nodes in graphs: a model served by a scripted server on 127.0.0.1 (a
chat-completions endpoint), Python tools, streamed text pieces, approvals across a suspension,
the interpreter lock released while the model is awaited, and the scripted model without keys."""

import json
import pathlib
import sys
import threading

import pytest

from keldrun_ai import Graph
from provider_env import PROVIDER_VARIABLES

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "servers"))
from fixture_server import FixtureServer  # noqa: E402


def sse(*pieces, delay=0):
    chunks = [f"data: {json.dumps({'choices': [{'index': 0, 'delta': {'content': p}}]})}\n\n" for p in pieces]
    chunks += ['data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}\n\n', "data: [DONE]\n\n"]
    return {"status": 200, "headers": {"content-type": "text/event-stream"}, "chunks": chunks, "delay": delay}


def answer(text, delay=0):
    body = {"choices": [{"index": 0, "message": {"role": "assistant", "content": text}, "finish_reason": "stop"}],
            "model": "m", "usage": {"prompt_tokens": 1, "completion_tokens": 1}}
    return {"status": 200, "headers": {"content-type": "application/json"}, "body": json.dumps(body), "delay": delay}


def agent_graph(**agent):
    return {"id": "g", "version": "1", "name": "", "channels": {}, "entryNodeId": "ask", "edges": [],
            "nodes": [{"id": "ask", "type": "agent", "label": "", "metadata": {"agent": {"provider": "openai", **agent}}}]}


@pytest.fixture
def server(monkeypatch):
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    with FixtureServer() as fixture:
        # A streamed piece ending in what could start the key is held back until the next one,
        # so a key starting "t" would move the cut after "sen" in the pieces asserted below.
        monkeypatch.setenv("OPENAI_API_KEY", "sk-test")
        monkeypatch.setenv("OPENAI_BASE_URL", fixture.url + "/v1")
        yield fixture


def test_agent_with_a_python_tool_streams_its_pieces(server):
    server.script([sse("ACTION: lookup ", '{"order": 12}'), sse("FINAL: refund ", "sent")])
    calls = []

    def lookup(arguments):
        """Look an order up by its number."""
        calls.append(arguments)
        return {"total": 49.5}

    g = Graph(agent_graph(tools=["lookup"], stream=True, systemPrompt="Be brief."), tools={"lookup": lookup})
    stream = g.stream({"question": "refund order 12"}, run_id="r")
    events = list(stream)
    assert [e["delta"] for e in events if e["type"] == "textDelta"] == ["ACTION: lookup ", '{"order": 12}', "FINAL: refund ", "sent"]
    assert [(e["type"], e["turn"]) for e in events if e["type"] == "textDelta"][2] == ("textDelta", 1)
    assert calls == [{"order": 12}]
    result = stream.result()
    assert result.channels["ask"]["reasoning"].endswith('observation:{"total":49.5}\nthought:FINAL: refund sent\nfinal:refund sent')
    request = json.loads(server.requests()[0]["body"])
    assert request["tools"][0]["function"]["description"] == "Look an order up by its number."
    assert request["messages"][0] == {"role": "system", "content": "Be brief."}


def test_approval_suspends_the_run_until_granted(server):
    refunds = []
    g = Graph(agent_graph(tools=["refund"], requireApproval=["refund"]), tools={"refund": lambda a: refunds.append(a) or "done"})
    server.script([answer('ACTION: refund {"order": 12}')])
    first = g.run(run_id="r")
    assert (first.status, first.node_id) == ("suspended", "ask")
    assert first.channels["ask"]["requiresHumanReview"] is True
    assert refunds == []
    # Granted: the agent runs again from the start and this time the tool runs.
    server.script([answer('ACTION: refund {"order": 12}'), answer("FINAL: refunded")])
    done = g.resume("r", approve=["refund"])
    assert done.status == "completed"
    assert refunds == [{"order": 12}]
    assert done.channels["__approvedTools"] == ["refund"]


def test_other_threads_run_while_the_model_is_awaited(server):
    server.script([answer("FINAL: slow", delay=0.5)])
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.wait(0.01):
            ticks.append(1)

    ticker = threading.Thread(target=tick)
    ticker.start()
    result = Graph(agent_graph()).run()
    stop.set()
    ticker.join()
    assert result.channels["ask"]["reasoning"].endswith("final:slow")
    assert len(ticks) >= 20


def test_without_keys_agents_and_prebuilt_agents_use_the_scripted_model(monkeypatch):
    for name in PROVIDER_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    yaml = (
        "id: g\nentryNodeId: ask\n"
        "nodes:\n  - {id: ask, agent: {tier: fast, outputChannel: answer}}\n  - {id: sum, prebuilt: summarizer}\n"
        "edges:\n  - {id: e1, from: ask, to: sum}\n"
    )
    result = Graph(yaml).run({"text": "a long text"})
    assert result.status == "completed"
    assert result.channels["answer"]["reasoning"] == "thought:FINAL: done\nfinal:done"
    assert result.channels["summary"]["reasoning"] == "thought:FINAL: done\nfinal:done"
    with pytest.raises(Exception, match="node 'ask': agent: tool 'search' is not known"):
        Graph(agent_graph(tools=["search"]))


def test_ctrl_c_ends_a_run_waiting_on_the_model(server, tmp_path):
    server.script([answer("FINAL: too late", delay=20)])
    script = tmp_path / "interrupt.py"
    script.write_text(
        "import os, signal, sys, threading, time\n"
        # A shell that starts its commands in the background leaves SIGINT ignored.
        "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
        f"sys.path.insert(0, {str(ROOT / 'tests' / 'python')!r})\n"
        "from test_graph_agents import agent_graph\n"
        "from keldrun_ai import Graph\n"
        "graph = Graph(agent_graph())\n"
        "threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()\n"
        "start = time.monotonic()\n"
        "try:\n"
        "    graph.run(run_id='r')\n"
        "    print('finished')\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', time.monotonic() - start < 5)\n"
        "print(graph.history('r')[-1]['state']['status'])\n"
    )
    import subprocess

    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
    assert out.stdout.split() == ["interrupted", "True", "running"], out.stderr


def test_a_dropped_stream_stops_its_run():
    definition = {"id": "g", "version": "1", "name": "", "entryNodeId": "s",
                  "channels": {"n": {"type": "int", "reducer": "replace", "default": 0}},
                  "nodes": [{"id": "s", "type": "action", "label": ""}],
                  "edges": [{"id": "e", "from": "s", "to": "s", "type": "conditional", "condition": "more"}],
                  "recursionLimit": 100000}
    g = Graph(definition, nodes={"s": lambda s: {"n": s["n"] + 1}}, conditions={"more": lambda s: s["n"] < 50000})
    stream = g.stream(run_id="r")
    next(stream)
    del stream  # joins the run, which stops at its next node instead of going on to 50,000
    last = g.history("r")[-1]
    assert last["steps"] < 5000
    assert last["state"]["status"] == "running"


def test_run_prebuilt_gives_the_module_s_result_and_lets_other_threads_run(server, monkeypatch):
    import keldrun

    import keldrun_ai

    server.script([answer("FINAL: short", delay=0.5), answer("FINAL: short")])
    ticks = []
    stop = threading.Event()
    ticker = threading.Thread(target=lambda: [ticks.append(1) for _ in iter(lambda: stop.wait(0.01), True)])
    ticker.start()
    ours = keldrun_ai.run_prebuilt("summarizer", {"text": "long"}, provider="openai")
    stop.set()
    ticker.join()
    assert len(ticks) >= 20
    theirs = json.loads(keldrun.run_prebuilt("summarizer", '{"text":"long"}', '{"provider":"openai"}'))
    assert ours == theirs
    assert ours["channels"]["summary"]["reasoning"] == "thought:FINAL: short\nfinal:short"
