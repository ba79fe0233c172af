"""Graphs drawn as Mermaid flowcharts, from Python and from the command line."""

import os
import stat

from test_cli import environment, run

import keldrun_ai

GRAPH = {
    "id": "g",
    "version": "1",
    "name": "Fan out",
    "channels": {},
    "nodes": [
        {"id": "split", "type": "action", "label": 'Split "all" <items>', "fanOut": {"parallelTo": ["web", "kb"], "joinAt": "merge"}},
        {"id": "web", "type": "tool", "label": ""},
        {"id": "kb", "type": "subgraph", "label": "Search", "subgraphId": "kb-search",
         "mapSubgraph": {"overChannel": "queries", "joinAt": "hits"}},
        {"id": "merge", "type": "agent", "label": "Merge", "retryPolicy": {"maxAttempts": 2, "backoffMs": 0}},
        {"id": "ask", "type": "human-gate", "label": "Ask"},
    ],
    "edges": [
        {"id": "e1", "from": "merge", "to": "ask", "type": "conditional", "condition": "unsure"},
        {"id": "e2", "from": "merge", "to": "gone", "type": "error"},
        {"id": "e3", "from": "ask", "to": "merge", "type": "default"},
    ],
    "entryNodeId": "split",
}


def test_to_mermaid_draws_every_kind_of_node_and_edge():
    chart = keldrun_ai.to_mermaid(GRAPH).splitlines()
    assert chart[:8] == [
        "flowchart TD",
        "  %% g Fan out",
        '  n0["Split #quot;all#quot; #lt;items#gt;<br/><small>split · action</small>"]',
        '  n1[["web<br/><small>tool</small>"]]:::toolNode',
        '  n2[/"Search<br/><small>kb · subgraph · runs kb-search · for each of queries into hits</small>"\\]:::subgraphNode',
        '  n3(["Merge<br/><small>merge · agent · up to 2 attempts</small>"]):::agentNode',
        '  n4{{"Ask<br/><small>ask · human-gate</small>"}}:::gateNode',
        '  n5["gone<br/><small>not in the graph</small>"]:::missingNode',
    ]
    links = [line for line in chart if "--" in line or "==" in line or "-." in line]
    assert links == [
        "  start((start)) --> n0",
        '  n3 -. "unsure" .-> n4',
        '  n3 -- "on error" --> n5',
        "  n4 --> n3",
        '  n0 == "fan-out" ==> n1',
        '  n1 == "join" ==> n3',
        '  n0 == "fan-out" ==> n2',
        '  n2 == "join" ==> n3',
    ]
    assert chart[-1] == "  linkStyle 2 stroke:#d33,color:#d33"


def test_odd_shapes_are_drawn_as_far_as_they_go():
    chart = keldrun_ai.to_mermaid({"nodes": {"a": 1}, "edges": "e", "entryNodeId": "a"})
    assert chart.splitlines()[1:3] == ['  n0["a<br/><small>not in the graph</small>"]:::missingNode', "  start((start)) --> n0"]
    odd = {"nodes": [{"id": "a", "fanOut": {"parallelTo": "bc", "joinAt": "a"}}], "edges": [], "entryNodeId": "a"}
    assert "fan-out" not in keldrun_ai.to_mermaid(odd)


def test_draw_takes_json_and_yaml(tmp_path):
    review = run("draw", "examples/graphs/review_loop.json")
    assert review.returncode == 0 and review.stdout == keldrun_ai.to_mermaid("examples/graphs/review_loop.json")
    triage = run("draw", "-", stdin=open("examples/graphs/support_triage.yaml", encoding="utf-8").read())
    assert triage.stdout == keldrun_ai.to_mermaid(keldrun_ai.compile_graph_yaml("examples/graphs/support_triage.yaml"))
    assert "runs kb-search" in triage.stdout


def test_svg_needs_a_renderer(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    env = environment(PATH=str(bin_dir))
    result = run("draw", "examples/graphs/review_loop.json", "--svg", str(tmp_path / "g.svg"), env=env)
    assert result.returncode == 1 and result.stderr.startswith("keldrun: --svg needs the Mermaid renderer mmdc on PATH")
    # A stand-in renderer records what it was given.
    fake = bin_dir / "mmdc"
    fake.write_text('#!/bin/sh\n[ "$1" = -i ] && [ "$3" = -o ] && cp "$2" "$4"\n', encoding="utf-8")
    fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
    env["PATH"] = f"{bin_dir}{os.pathsep}/usr/bin:/bin"
    result = run("draw", "examples/graphs/review_loop.json", "--svg", str(tmp_path / "g.svg"), env=env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert (tmp_path / "g.svg").read_text(encoding="utf-8") == keldrun_ai.to_mermaid("examples/graphs/review_loop.json")
