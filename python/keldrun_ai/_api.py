"""Python values in, Python values out: thin wrappers over the native module's JSON texts."""

from __future__ import annotations

import json
import math
import os
from collections.abc import Callable, Iterable, Mapping
from pathlib import Path
from typing import Any, TypedDict, cast

import keldrun

from . import _engine
from ._describe import did_you_mean
from ._errors import KeldrunError as KeldrunError  # re-exported: the other modules take it from here
from ._strict import component_problems, graph_problems, report
from ._types import COMPONENT_KINDS, PROVIDERS, TIERS, ComponentKind, Provider, Tier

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


class ResolvedModel(TypedDict):
    """The provider and model a prebuilt agent ran with."""

    model: str
    provider: str


class PrebuiltResult(TypedDict):
    """The end of a prebuilt agent's run: every channel of its one-node graph (``"input"``
    and the agent's output channel, named in its catalogue entry), the model it ran with and
    the run's status (``"completed"``, or ``"suspended"`` when a tool awaits approval)."""

    channels: dict[str, Any]
    resolvedModel: ResolvedModel
    status: str


class PrebuiltAgent(TypedDict):
    """One entry of the prebuilt agent catalogue."""

    name: str
    description: str
    tier: str
    systemPrompt: str
    toolNames: list[str]
    suspendForApproval: bool
    outputChannel: str


def _describe_surrogate(text: str) -> str | None:
    for at, char in enumerate(text):
        code = ord(char)
        if 0xDC80 <= code <= 0xDCFF:
            # How Python decodes a byte that is not UTF-8 (surrogateescape): name the byte.
            return f"the byte 0x{code - 0xDC00:02x}, which is not UTF-8, at character {at}"
        if 0xD800 <= code <= 0xDFFF:
            return f"the lone surrogate U+{code:04X}, which is not a Unicode character, at character {at}"
    return None


def _unencodable(value: object, path: str) -> str | None:
    """Where a value holds something the engine's JSON cannot: NaN, an infinity, or text
    that is not Unicode (a lone surrogate, or an undecodable byte)."""
    if isinstance(value, float) and not math.isfinite(value):
        return f"{path}: {value!r} is not a JSON number"
    if isinstance(value, str):
        found = _describe_surrogate(value)
        return f"{path}: the text holds {found}" if found else None
    if isinstance(value, Mapping):
        for key, item in value.items():
            if isinstance(key, str) and (found := _describe_surrogate(key)):
                return f"{path}: the key {key!r} holds {found}"
            if problem := _unencodable(item, f"{path}[{key!r}]"):
                return problem
    elif isinstance(value, (list, tuple)):
        for i, item in enumerate(value):
            if problem := _unencodable(item, f"{path}[{i}]"):
                return problem
    return None


def _call(function: Callable[..., str], *args: str | None) -> str:
    try:
        return function(*args)
    except UnicodeEncodeError as error:
        text = error.object if isinstance(error.object, str) else ""
        found = _describe_surrogate(text) or "text that is not UTF-8"
        raise KeldrunError(f"the text holds {found}") from None
    except ValueError as error:
        raise KeldrunError(*error.args) from None


def _dumps(value: object, what: str = "value") -> str:
    """Compact JSON of a Python value, refused (with where and why) when the engine could not
    read it back: NaN and infinities are not JSON, lone surrogates are not UTF-8."""
    try:
        text = json.dumps(value, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
        if not text.isascii():
            text.encode("utf-8")
        return text
    except (ValueError, UnicodeEncodeError):
        problem = _unencodable(value, what)
        if problem is None:
            raise
        raise KeldrunError(problem) from None


_GRAPH_SUFFIXES = (".json", ".yaml", ".yml")


def _read_named_source(source: GraphSource) -> tuple[str, str | None]:
    """A graph's text, and the file it came from (None for text given directly).

    A path object is always a file; a ``str`` is a file when it names one and the graph's
    text otherwise, except that a one-line ``str`` ending like a graph file name is taken
    for a path, so that a misspelt name is reported as missing, not compiled.
    """
    if isinstance(source, str):
        one_line = "\n" not in source and "\r" not in source
        is_file = one_line and source.strip() != "" and Path(source).is_file()
        looks_like_path = one_line and source.strip().lower().endswith(_GRAPH_SUFFIXES)
        if not (is_file or looks_like_path):
            return source, None
    path = Path(source)
    return path.read_text(encoding="utf-8"), str(path)


def _read_source(source: GraphSource) -> str:
    return _read_named_source(source)[0]


def _named(error: KeldrunError, file: str | None) -> KeldrunError:
    """The compiler's error with its locations naming the file the graph came from."""
    if file is None:
        return error
    message = str(error).replace("(graph.yaml:", f"({file}:")
    return KeldrunError(message)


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


def _validate_against_schema(text: str, strict: bool, stacklevel: int) -> list[ValidationIssue]:
    """The engine's findings on a definition, after reporting where it departs from the
    graph schema (unknown keys above all, which the engine ignores)."""
    from ._schema import schema_problems

    issues = _validate_text(text)
    report(schema_problems(json.loads(text)), strict, stacklevel=stacklevel + 1)
    return issues


def validate_graph(graph: Mapping[str, Any] | GraphSource, *, strict: bool = False) -> list[ValidationIssue]:
    """The structural problems of a graph definition, in the order the engine finds them;
    an empty list when the graph is sound.

    ``graph`` is a dict (for example what ``compile_graph_yaml`` returns), a path to a JSON
    file (an ``os.PathLike`` always is; a ``str`` is when it names an existing file or
    ends in ``.json``, ``.yaml`` or ``.yml``), or the JSON text itself.

    What the engine would silently ignore, such as an unknown or misspelt key, is warned
    about with ``KeldrunWarning`` (checked against ``keldrun_ai.graph_schema()``), or raised
    when ``strict``.

    Raises ``KeldrunError`` when the text is not a graph definition, ``OSError`` when the
    file cannot be read.
    """
    text = _dumps(dict(graph), "graph") if isinstance(graph, Mapping) else _read_source(graph)
    return _validate_against_schema(text, strict, stacklevel=3)


def _compile_text(text: str) -> GraphDefinition:
    return cast(GraphDefinition, json.loads(_call(keldrun.compile_graph_yaml, text)))


def _compile_named(text: str, file: str | None, strict: bool, stacklevel: int) -> GraphDefinition:
    """Compile YAML that came from ``file`` (None: given as text): what the language would
    ignore is reported first, and errors name the file. ``stacklevel`` is that of the
    warnings, counted from the reporting function."""
    report(graph_problems(text, file or "graph.yaml"), strict, stacklevel=stacklevel)
    try:
        return _compile_text(text)
    except KeldrunError as error:
        raise _named(error, file) from None


def compile_graph_yaml(source: GraphSource, *, strict: bool = False) -> GraphDefinition:
    """Compile a graph written in the YAML graph language into a validated graph definition.

    ``source`` is a path (a ``pathlib.Path`` or other ``os.PathLike``, or a ``str`` naming an
    existing file) or the YAML text itself, told apart as in ``validate_graph``.

    What the language silently ignores or defaults (an unknown key, node type, reducer or
    edge type) is warned about with ``KeldrunWarning``, or raised when ``strict``.

    Raises ``KeldrunError`` with the stage that failed (YAML parsing, the graph language's
    checks or the structural validation) and why, its locations naming the file when there
    is one; ``OSError`` when the file cannot be read.
    """
    text, file = _read_named_source(source)
    return _compile_named(text, file, strict, stacklevel=4)


def run_component(
    kind: ComponentKind,
    params: Any,
    channels: Mapping[str, Any] | None = None,
    *,
    strict: bool = False,
) -> dict[str, Any]:
    """Run one component once over ``channels`` and return the channel update it produced
    (the update only; it is not merged into ``channels``).

    ``params`` configures the component (usually a dict); ``list_components()`` names the
    kinds and ``describe_component(kind)`` their parameters. A parameter the component does
    not take, or an input channel absent from ``channels``, is warned about with
    ``KeldrunWarning``, or raised as ``KeldrunError`` when ``strict``.

    Raises ``KeldrunError`` for an unknown kind or bad parameters, and for values JSON cannot
    carry (NaN, infinities, text that is not Unicode).

    Other Python threads go on running while the component works.
    """
    channels_value: object = {} if channels is None else channels
    if isinstance(channels_value, Mapping):
        channels_value = dict(channels_value)
        report(component_problems(kind, params, channels_value), strict)
    params_json = _dumps(params, "params")
    channels_json = _dumps(channels_value, "channels")
    try:
        update = _call(_engine.run_component, kind, params_json, channels_json)
    except KeldrunError as error:
        if kind not in COMPONENT_KINDS and str(error).endswith(f"unknown component kind: {kind}"):
            raise KeldrunError(f"{error}{did_you_mean(kind, COMPONENT_KINDS)}") from None
        raise
    return cast(dict[str, Any], json.loads(update))


# Names people reach for when they mean a provider: its models' or company's name.
_PROVIDER_ALIASES = {
    "gemini": "google",
    "claude": "anthropic",
    "gpt": "openai",
    "chatgpt": "openai",
    "hf": "huggingface",
    "hugging-face": "huggingface",
    "lm-studio": "lmstudio",
}


def _known(name: str, names: tuple[str, ...], what: str) -> None:
    if name in names:
        return
    alias = _PROVIDER_ALIASES.get(name.lower().replace(" ", "-")) if what == "provider" else None
    hint = f" (did you mean '{alias}'?)" if alias else did_you_mean(name, names)
    raise KeldrunError(f"unknown {what} '{name}'{hint}") from None


def resolve_model(
    tier: Tier,
    available: Iterable[Provider] | None = None,
    *,
    provider: Provider | None = None,
    model: str | None = None,
) -> ModelChoice:
    """Pick a provider and model for a capability tier: ``"frontier"``, ``"balanced"``,
    ``"fast"`` or ``"creative"``.

    ``available`` lists the providers to choose from; by default they are those the
    environment makes usable. ``provider`` and ``model`` force either or both. With nothing
    usable the engine falls back to its scripted ``mock`` provider.

    Raises ``KeldrunError`` for an unknown tier or provider name, naming the closest ones.
    """
    if isinstance(available, str):
        raise TypeError("available must be a list of provider names, not a str")
    if isinstance(tier, str):
        _known(tier, TIERS, "model tier")
    names = None if available is None else list(available)
    for name in names or ():
        if isinstance(name, str):
            _known(name, PROVIDERS, "provider")
    if isinstance(provider, str):
        _known(provider, PROVIDERS, "provider")
    available_json = None if names is None else _dumps(names, "available")
    override: dict[str, str] = {}
    if provider is not None:
        override["provider"] = provider
    if model is not None:
        override["model"] = model
    override_json = _dumps(override) if override else None
    choice = _call(keldrun.resolve_model, tier, available_json, override_json)
    return cast(ModelChoice, json.loads(choice))


def _prebuilt_names() -> tuple[str, ...]:
    return tuple(agent["name"] for agent in list_prebuilt())


def run_prebuilt(
    name: str,
    input: Any,
    *,
    provider: Provider | None = None,
    model: str | None = None,
) -> PrebuiltResult:
    """Run the prebuilt agent ``name`` (``list_prebuilt()`` has them) on ``input``, any
    JSON-able value, and return the run's channels, the model it ran with and its status.

    The provider and model come from the agent's tier and the environment (API keys, the
    local-provider switches), unless ``provider`` or ``model`` force them. A provider the
    environment does not configure is answered by the engine's scripted model ("done"). A
    model that fails does not raise: its error is in the output channel, as ``{"error": ...}``.

    Raises ``KeldrunError`` for an unknown agent or provider and for input JSON cannot carry.
    The call waits for the model; Ctrl-C interrupts it (``KeyboardInterrupt``). Other
    Python threads go on running meanwhile.
    """
    if isinstance(provider, str):
        _known(provider, PROVIDERS, "provider")
    input_json = _dumps(input, "input")
    options: dict[str, str] = {}
    if provider is not None:
        options["provider"] = provider
    if model is not None:
        options["model"] = model
    options_json = _dumps(options) if options else None
    try:
        result = _call(_engine.run_prebuilt, name, input_json, options_json)
    except KeldrunError as error:
        if str(error) == f"unknown prebuilt agent '{name}'":
            raise KeldrunError(f"{error}{did_you_mean(name, _prebuilt_names())}") from None
        raise
    return cast(PrebuiltResult, json.loads(result))
