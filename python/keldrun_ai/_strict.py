"""Checks for the mistakes the engine silently accepts.

The engine ignores parameters it does not know, reads an absent channel as empty, and
compiles an unknown node type, reducer or edge type in the YAML graph language to its
default. Each is right for the engine and usually a typo for the caller, so the package
checks calls against the component table and the graph language's keys: a warning by
default, ``KeldrunError`` in strict mode.
"""

from __future__ import annotations

import warnings
from collections.abc import Mapping, Sequence
from typing import Any

from ._describe import ParamDescription, _table, did_you_mean
from ._errors import KeldrunError, KeldrunWarning


def report(problems: Sequence[str], strict: bool, stacklevel: int = 3) -> None:
    """Raise the problems as one ``KeldrunError`` when strict, else warn once for each,
    pointing at the caller of the function that calls this (the user's line)."""
    if not problems:
        return
    if strict:
        raise KeldrunError("; ".join(problems))
    for problem in problems:
        warnings.warn(problem, KeldrunWarning, stacklevel=stacklevel)


def template_names(template: str) -> list[str]:
    """The channel names a template's ``{{ name }}`` placeholders read."""
    names = []
    at = 0
    while (start := template.find("{{", at)) >= 0:
        end = template.find("}}", start + 2)
        if end < 0:
            break
        names.append(template[start + 2 : end].strip())
        at = end + 2
    return names


def _read_channels(role: str, value: Any) -> list[str]:
    if role == "input" and isinstance(value, str):
        return [value]
    if role == "inputs" and isinstance(value, list):
        return [name for name in value if isinstance(name, str)]
    if role == "template" and isinstance(value, str):
        return template_names(value)
    return []


def _check_params(
    kind: str,
    described: list[ParamDescription],
    given: Mapping[Any, Any],
    prefix: str,
    channels: Mapping[str, Any],
    problems: list[str],
) -> None:
    names = [param["name"] for param in described]
    for key in given:
        if key not in names:
            hint = did_you_mean(str(key), names, quote="`")
            problems.append(f"component {kind}: unknown param `{prefix}{key}`{hint}")
    for param in described:
        value = given.get(param["name"])
        if value is None:
            continue
        where = prefix + param["name"]
        members = param.get("members")
        if members and isinstance(value, Mapping):
            _check_params(kind, members, value, where + ".", channels, problems)
        elif members and isinstance(value, list):
            for i, item in enumerate(value):
                if isinstance(item, Mapping):
                    _check_params(kind, members, item, f"{where}[{i}].", channels, problems)
        for name in _read_channels(param["role"], value):
            if name not in channels:
                hint = did_you_mean(name, [str(c) for c in channels], quote="`")
                problems.append(f"component {kind}: param `{where}` reads channel `{name}`, which is absent{hint}")


def component_problems(kind: str, params: Any, channels: Mapping[str, Any]) -> list[str]:
    """Unknown parameters (at any depth the table describes) and input channels absent from
    ``channels``; an unknown kind or malformed parameters are left to the engine."""
    description = _table().get(kind)
    problems: list[str] = []
    if description is not None and isinstance(params, Mapping):
        _check_params(kind, description["params"], params, "", channels, problems)
    return problems


# ---- the YAML graph language ----

_DOCUMENT_KEYS = ("id", "version", "name", "entryNodeId", "recursionLimit", "channels", "nodes", "edges")
_CHANNEL_KEYS = ("type", "reducer", "default")
_NODE_KEYS = ("id", "label", "type", "graph")
_EDGE_KEYS = ("id", "from", "to", "type", "condition")
_REDUCERS = ("replace", "append", "merge")
_NODE_TYPES = ("action", "agent", "tool", "human-gate", "subgraph")
_EDGE_TYPES = ("default", "conditional")


def graph_problems(text: str, source: str) -> list[str]:
    """What the graph language would silently ignore or default in ``text``: unknown keys,
    node types, reducers and edge types, each with its line and column in ``source``.
    Syntax errors are left to the engine; without PyYAML nothing is checked."""
    try:
        import yaml
    except ImportError:
        return []
    try:
        root = yaml.compose(text, Loader=yaml.SafeLoader)
    except yaml.YAMLError:
        return []
    problems: list[str] = []

    def at(node: Any) -> str:
        mark = node.start_mark
        return f"{source}:{mark.line + 1}:{mark.column + 1}: "

    def members(node: Any, allowed: tuple[str, ...], what: str) -> dict[str, Any]:
        found: dict[str, Any] = {}
        if not isinstance(node, yaml.MappingNode):
            return found
        for key_node, value_node in node.value:
            if not isinstance(key_node, yaml.ScalarNode):
                continue
            key = key_node.value
            if key in allowed:
                found[key] = value_node
            else:
                hint = did_you_mean(key, allowed)
                problems.append(f"{at(key_node)}unknown {what} key '{key}' is ignored{hint}")
        return found

    def choice(node: Any, allowed: tuple[str, ...], what: str, becomes: str) -> None:
        value = node.value if isinstance(node, yaml.ScalarNode) else None
        if value in allowed:
            return
        shown = f"'{value}'" if isinstance(value, str) else "that is not text"
        hint = did_you_mean(value, allowed) if isinstance(value, str) else ""
        problems.append(f"{at(node)}unknown {what} {shown} compiles as {becomes}{hint}")

    document = members(root, _DOCUMENT_KEYS, "graph")
    channels = document.get("channels")
    if isinstance(channels, yaml.MappingNode):
        for _, channel in channels.value:
            found = members(channel, _CHANNEL_KEYS, "channel")
            if "reducer" in found:
                choice(found["reducer"], _REDUCERS, "reducer", "replace")
    for key, allowed, what, default in (
        ("nodes", _NODE_KEYS, "node", "an action node"),
        ("edges", _EDGE_KEYS, "edge", "a default edge"),
    ):
        items = document.get(key)
        if not isinstance(items, yaml.SequenceNode):
            continue
        for item in items.value:
            found = members(item, allowed, what)
            if "type" in found:
                choice(found["type"], _NODE_TYPES if key == "nodes" else _EDGE_TYPES, f"{what} type", default)
    return problems
