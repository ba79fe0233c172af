"""The graph definition's JSON Schema, and the checks of it that ``keldrun validate`` makes.

The engine reads a definition leniently (unknown keys are ignored); the schema is strict, so
checking against it finds what the engine would silently drop, such as a misspelt key. The
checker covers the parts of JSON Schema the schema uses: type, enum, required, properties,
additionalProperties, items, minimum, maximum and local $ref.
"""

from __future__ import annotations

import functools
import json
from collections.abc import Mapping
from importlib import resources
from typing import Any, cast

from ._describe import did_you_mean

_TYPES: dict[str, Any] = {
    "object": Mapping,
    "array": list,
    "string": str,
    "boolean": bool,
    "null": type(None),
}


@functools.cache
def graph_schema() -> dict[str, Any]:
    """The JSON Schema of a graph definition (Draft 2020-12)."""
    text = resources.files(__package__).joinpath("graph.schema.json").read_text(encoding="utf-8")
    return cast(dict[str, Any], json.loads(text))


def _is(value: Any, kind: str) -> bool:
    if kind == "integer":
        return isinstance(value, int) and not isinstance(value, bool)
    if kind == "number":
        return isinstance(value, (int, float)) and not isinstance(value, bool)
    return isinstance(value, _TYPES[kind])


def _check(value: Any, schema: Mapping[str, Any], path: str, problems: list[str]) -> None:
    if "$ref" in schema:
        name = schema["$ref"].removeprefix("#/$defs/")
        _check(value, graph_schema()["$defs"][name], path, problems)
        return
    where = path or "the graph"
    kind = schema.get("type")
    if kind is not None and not _is(value, kind):
        problems.append(f"{where}: expected {'an' if kind[0] in 'aeiou' else 'a'} {kind}")
        return
    if "enum" in schema and value not in schema["enum"]:
        shown = json.dumps(value, ensure_ascii=False)
        hint = did_you_mean(value, schema["enum"]) if isinstance(value, str) else ""
        problems.append(f"{where}: {shown} is not one of {', '.join(schema['enum'])}{hint}")
    if "minimum" in schema and _is(value, "number") and value < schema["minimum"]:
        problems.append(f"{where}: below the minimum {schema['minimum']}")
    if "maximum" in schema and _is(value, "number") and value > schema["maximum"]:
        problems.append(f"{where}: above the maximum {schema['maximum']}")
    if isinstance(value, Mapping):
        properties = schema.get("properties", {})
        for key in schema.get("required", ()):
            if key not in value:
                problems.append(f"{where}: missing the required key '{key}'")
        extra = schema.get("additionalProperties", True)
        for key, item in value.items():
            inner = f"{path}.{key}" if path else str(key)
            if key in properties:
                _check(item, properties[key], inner, problems)
            elif extra is False:
                problems.append(f"{where}: unknown key '{key}' is ignored{did_you_mean(str(key), properties)}")
            elif isinstance(extra, Mapping):
                _check(item, extra, inner, problems)
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            _check(item, schema["items"], f"{path}[{i}]", problems)


def schema_problems(definition: Any) -> list[str]:
    """Where a graph definition departs from the schema, each with its path."""
    problems: list[str] = []
    _check(definition, graph_schema(), "", problems)
    return problems
