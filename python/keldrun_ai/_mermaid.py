"""Graphs as Mermaid flowcharts: a picture of nodes, edges, fan-out and subgraphs that renders
on most code-hosting sites and in many editors."""

from __future__ import annotations

import json
from collections.abc import Mapping
from pathlib import Path
from typing import Any

from . import _api

# Node shapes by type: the opening and closing brackets of the Mermaid node.
_SHAPES = {
    "action": ('["', '"]'),
    "agent": ('(["', '"])'),
    "tool": ('[["', '"]]'),
    "human-gate": ('{{"', '"}}'),
    "subgraph": ('[/"', '"\\]'),
}
# Style classes by node type ("subgraph" and "end" are words of the chart language, so the
# class names carry a suffix).
_CLASS_OF = {"agent": "agentNode", "tool": "toolNode", "human-gate": "gateNode", "subgraph": "subgraphNode"}
_CLASSES = (
    "classDef agentNode fill:#e3f0ff,stroke:#3b73b9",
    "classDef toolNode fill:#eef7e8,stroke:#4c8a3a",
    "classDef gateNode fill:#fff4d6,stroke:#b58900",
    "classDef subgraphNode fill:#f3e8fb,stroke:#7b4fa0",
    "classDef missingNode fill:#fff,stroke:#d33,stroke-dasharray:4 3,color:#d33",
)


def _text(value: object) -> str:
    """Text safe inside a quoted Mermaid label."""
    text = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
    return (
        text.replace("&", "#amp;")
        .replace('"', "#quot;")
        .replace("<", "#lt;")
        .replace(">", "#gt;")
        .replace("\n", " ")
    )


def load_graph(graph: Mapping[str, Any] | _api.GraphSource) -> Mapping[str, Any]:
    """A graph definition from a dict, or from a JSON or YAML file or text (YAML compiled)."""
    if isinstance(graph, Mapping):
        return graph
    text, file = _api._read_named_source(graph)
    if text.lstrip("\ufeff \t\r\n").startswith("{"):
        try:
            parsed = json.loads(text)
        except ValueError:
            parsed = None  # a YAML flow mapping, or broken JSON: the compiler says which
        if isinstance(parsed, dict):
            return parsed
    return _api.compile_graph_yaml(Path(file) if file else text)


def to_mermaid(graph: Mapping[str, Any] | _api.GraphSource) -> str:
    """A Mermaid flowchart of a graph: a definition dict, or a JSON or YAML graph given as a
    path or as text (told apart as in ``validate_graph``; YAML is compiled first).

    Nodes are drawn by type (agents rounded, tools boxed twice, human gates as hexagons,
    subgraphs as trapezoids naming the graph they run and, for a map, the channels it maps
    over and joins into); default edges are plain arrows, conditional ones dotted with their
    condition, error edges red, fan-out branches thick. The entry node follows a start
    circle, and an edge to a node the graph lacks ends in a dashed red placeholder.
    """
    graph = load_graph(graph)
    listed = graph.get("nodes")
    nodes = [node for node in (listed if isinstance(listed, list) else []) if isinstance(node, Mapping)]
    ids: dict[str, str] = {}
    lines = ["flowchart TD"]
    title = " ".join(str(graph.get(key) or "") for key in ("id", "name")).strip()
    if title:
        lines.append(f"  %% {title}")

    def ref(node_id: object) -> str:
        key = str(node_id)
        if key not in ids:
            ids[key] = f"n{len(ids)}"
            lines.append(f'  {ids[key]}["{_text(key)}<br/><small>not in the graph</small>"]:::missingNode')
        return ids[key]

    for node in nodes:
        node_id = str(node.get("id", ""))
        kind = str(node.get("type", "action"))
        ids.setdefault(node_id, f"n{len(ids)}")
        label = _text(node.get("label") or node_id)
        details = [_text(node_id) if node.get("label") else "", kind]
        if node.get("subgraphId"):
            details.append("runs " + _text(node["subgraphId"]))
        mapped = node.get("mapSubgraph")
        if isinstance(mapped, Mapping):
            details.append(f"for each of {_text(mapped.get('overChannel'))} into {_text(mapped.get('joinAt'))}")
        retry = node.get("retryPolicy")
        if isinstance(retry, Mapping):
            details.append(f"up to {_text(retry.get('maxAttempts'))} attempts")
        opening, closing = _SHAPES.get(kind, _SHAPES["action"])
        extra = " · ".join(detail for detail in details if detail)
        style = f":::{_CLASS_OF[kind]}" if kind in _CLASS_OF else ""
        lines.append(f"  {ids[node_id]}{opening}{label}<br/><small>{extra}</small>{closing}{style}")

    links: list[str] = []
    red: list[int] = []
    entry = graph.get("entryNodeId")
    if entry is not None:
        links.append(f"  start((start)) --> {ref(entry)}")
    edges = graph.get("edges")
    for edge in edges if isinstance(edges, list) else []:
        if not isinstance(edge, Mapping):
            continue
        source, target = ref(edge.get("from", "")), ref(edge.get("to", ""))
        kind = edge.get("type", "default")
        if kind == "conditional":
            condition = edge.get("condition")
            label = _text(condition) if isinstance(condition, str) and condition.strip() else "no condition"
            links.append(f'  {source} -. "{label}" .-> {target}')
        elif kind == "error":
            red.append(len(links))
            links.append(f'  {source} -- "on error" --> {target}')
        else:
            links.append(f"  {source} --> {target}")
    for node in nodes:
        fan_out = node.get("fanOut")
        if not isinstance(fan_out, Mapping):
            continue
        source = ids[str(node.get("id", ""))]
        join = fan_out.get("joinAt")
        branches = fan_out.get("parallelTo")
        for branch in branches if isinstance(branches, list) else []:
            links.append(f'  {source} == "fan-out" ==> {ref(branch)}')
            if join is not None:
                links.append(f'  {ref(branch)} == "join" ==> {ref(join)}')
    lines += links
    lines += ["  " + line for line in _CLASSES]
    lines.append("  style start fill:#222,stroke:#222,color:#fff")
    if red:
        lines.append(f"  linkStyle {','.join(map(str, red))} stroke:#d33,color:#d33")
    return "\n".join(lines) + "\n"
