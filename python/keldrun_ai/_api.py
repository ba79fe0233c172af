"""Python values in, Python values out: thin wrappers over the native module's JSON texts."""

from __future__ import annotations

import json
import os
from collections.abc import Callable, Iterable, Mapping
from pathlib import Path
from typing import Any, TypedDict, cast

import keldrun

from . import _engine

#: A graph definition as a dict: id, version, name, channels, nodes, edges, entryNodeId, ...
GraphDefinition = dict[str, Any]

#: Where a graph comes from: a file path, or the graph's text itself (see ``validate_graph``).
GraphSource = str | os.PathLike[str]


class ValidationIssue(TypedDict):
    """One structural problem of a graph definition."""

    code: str
    message: str
    path: list[str]


class ModelChoice(TypedDict):
    """The provider and model picked for a tier; ``recommended`` is true only when the
    engine chose both itself from its defaults."""

    provider: str
    model: str
    recommended: bool


class PrebuiltAgent(TypedDict):
    """One entry of the prebuilt agent catalogue."""

    name: str
    description: str
    tier: str
    systemPrompt: str
    toolNames: list[str]
    suspendForApproval: bool
    outputChannel: str


class KeldrunError(ValueError):
    """An error reported by the engine; ``str(error)`` is the engine's message, unchanged."""

    __module__ = "keldrun_ai"


def _call(function: Callable[..., str], *args: str | None) -> str:
    try:
        return function(*args)
    except ValueError as error:
        raise KeldrunError(*error.args) from None


def _dumps(value: object) -> str:
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def _is_text(source: str) -> bool:
    # A graph's own text has a line break or is a one-line JSON object (YAML flow mappings
    # also start with "{"); anything else names a file. Blank text is text, so that the
    # engine rather than the file system reports it.
    stripped = source.strip()
    return not stripped or "\n" in source or "\r" in source or stripped.startswith("{")


def _read_source(source: GraphSource) -> str:
    if isinstance(source, str) and _is_text(source):
        return source
    return Path(source).read_text(encoding="utf-8")


def engine_version() -> str:
    """The version of the native engine, for example ``"1.4.0"``."""
    return keldrun.engine_version()


def list_components() -> list[str]:
    """The component kinds ``run_component`` can run, in the engine's order."""
    return cast(list[str], json.loads(_call(keldrun.list_components)))


def list_prebuilt() -> list[PrebuiltAgent]:
    """The prebuilt agent catalogue, in catalogue order."""
    return cast(list[PrebuiltAgent], json.loads(_call(keldrun.list_prebuilt)))


def available_providers() -> list[str]:
    """The providers usable with the current environment (API keys and local switches are
    read afresh on every call), in the engine's preference order."""
    return cast(list[str], json.loads(_call(keldrun.available_providers)))


def _validate_text(text: str) -> list[ValidationIssue]:
    return cast(list[ValidationIssue], json.loads(_call(keldrun.validate_graph_json, text)))


def validate_graph(graph: Mapping[str, Any] | GraphSource) -> list[ValidationIssue]:
    """The structural problems of a graph definition, in the order the engine finds them;
    an empty list when the graph is sound.

    ``graph`` is a dict (for example what ``compile_graph_yaml`` returns), a path (a
    ``str`` or ``os.PathLike``) to a JSON file, or the JSON text itself: a ``str`` is
    taken as text when it holds a line break or starts with ``{``, and as a path otherwise.

    Raises ``KeldrunError`` when the text is not a graph definition, ``OSError`` when the
    file cannot be read.
    """
    if isinstance(graph, Mapping):
        return _validate_text(_dumps(dict(graph)))
    return _validate_text(_read_source(graph))


def _compile_text(text: str) -> GraphDefinition:
    return cast(GraphDefinition, json.loads(_call(keldrun.compile_graph_yaml, text)))


def compile_graph_yaml(source: GraphSource) -> GraphDefinition:
    """Compile a graph written in the YAML graph language into a validated graph definition.

    ``source`` is a path (``str`` or ``os.PathLike``) or the YAML text itself, told apart
    as in ``validate_graph``: text has a line break or starts with ``{``.

    Raises ``KeldrunError`` with the stage that failed (YAML parsing, the graph language's
    checks or the structural validation) and why; ``OSError`` when the file cannot be read.
    """
    return _compile_text(_read_source(source))


def run_component(
    kind: str, params: Any, channels: Mapping[str, Any] | None = None
) -> dict[str, Any]:
    """Run one component once over ``channels`` and return the channel update it produced
    (the update only; it is not merged into ``channels``).

    ``params`` configures the component (usually a dict); ``list_components()`` names the
    kinds. Raises ``KeldrunError`` for an unknown kind or bad parameters.

    Other Python threads go on running while the component works.
    """
    channels_value: object = {} if channels is None else channels
    if isinstance(channels_value, Mapping):
        channels_value = dict(channels_value)
    update = _call(_engine.run_component, kind, _dumps(params), _dumps(channels_value))
    return cast(dict[str, Any], json.loads(update))


def resolve_model(
    tier: str,
    available: Iterable[str] | None = None,
    *,
    provider: str | None = None,
    model: str | None = None,
) -> ModelChoice:
    """Pick a provider and model for a capability tier: ``"frontier"``, ``"balanced"``,
    ``"fast"`` or ``"creative"``.

    ``available`` lists the providers to choose from; by default they are those the
    environment makes usable. ``provider`` and ``model`` force either or both. With nothing
    usable the engine falls back to its scripted ``mock`` provider.

    Raises ``KeldrunError`` for an unknown tier or provider name.
    """
    if isinstance(available, str):
        raise TypeError("available must be a list of provider names, not a str")
    available_json = None if available is None else _dumps(list(available))
    override: dict[str, str] = {}
    if provider is not None:
        override["provider"] = provider
    if model is not None:
        override["model"] = model
    override_json = _dumps(override) if override else None
    choice = _call(keldrun.resolve_model, tier, available_json, override_json)
    return cast(ModelChoice, json.loads(choice))
