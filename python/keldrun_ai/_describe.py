"""What each component kind does and which parameters it takes, read from the table the
engine's builders are tested against (shipped with the package as ``components.json``)."""

from __future__ import annotations

import difflib
import functools
import json
from collections.abc import Iterable
from importlib import resources
from typing import Any, TypedDict, cast

from ._errors import KeldrunError
from ._types import ComponentKind


class _ParamRequired(TypedDict):
    name: str
    type: str
    required: bool
    role: str
    meaning: str


class ParamDescription(_ParamRequired, total=False):
    """One parameter of a component, in the order the component reads them.

    ``type`` is the JSON it takes (``"string"``, ``"boolean"``, ``"integer"``, ``"number"``,
    ``"array of strings"``, ``"array of documents"``, ``"array of objects"``, ``"object"`` or
    ``"any"``); ``default`` is the value taken when it is absent (no key: not set);
    ``choices`` the only accepted strings; ``role`` says whether it names a channel the
    component reads (``"input"``, ``"inputs"``, ``"query"``, ``"template"``, ``"store"``) or
    writes (``"output"``), or is a ``"setting"``; ``members`` describe an object, or each
    element of an array of objects.
    """

    default: Any
    choices: list[str]
    requiredWhen: str
    members: list[ParamDescription]


class ComponentExample(TypedDict):
    params: dict[str, Any]
    channels: dict[str, Any]


class ComponentDescription(TypedDict):
    """A component kind: a one-line summary, its parameters and an example call."""

    kind: str
    summary: str
    params: list[ParamDescription]
    example: ComponentExample


@functools.cache
def _table() -> dict[str, ComponentDescription]:
    text = resources.files(__package__).joinpath("components.json").read_text(encoding="utf-8")
    return {entry["kind"]: entry for entry in cast(list[ComponentDescription], json.loads(text))}


def close_matches(word: str, options: Iterable[str], n: int = 3) -> list[str]:
    """The options ``word`` was probably meant to be: the one that differs only in case, or
    else the closest spellings."""
    by_lower: dict[str, str] = {}
    for option in options:
        by_lower.setdefault(option.lower(), option)
    same = by_lower.get(word.lower())
    if same is not None and same != word:
        return [same]
    found: list[str] = []
    for match in difflib.get_close_matches(word.lower(), list(by_lower), n=n, cutoff=0.6):
        option = by_lower[match]
        if option != word and option not in found:
            found.append(option)
    return found[:n]


def did_you_mean(word: str, options: Iterable[str], quote: str = "'") -> str:
    """`` (did you mean 'x'?)`` for the closest options, or the empty text when none is close."""
    matches = close_matches(word, options)
    if not matches:
        return ""
    return " (did you mean " + " or ".join(f"{quote}{m}{quote}" for m in matches) + "?)"


def requirement(param: ParamDescription) -> str:
    """How a parameter is needed, in words: required, when, its default, or optional."""
    if param["required"]:
        return "required"
    if "requiredWhen" in param:
        return f"required when {param['requiredWhen']}"
    if "default" in param:
        return "default " + json.dumps(param["default"], ensure_ascii=False)
    return "optional"


def meaning(param: ParamDescription) -> str:
    """What a parameter means, with the strings it accepts when they are fixed."""
    if "choices" in param:
        return f"{param['meaning']} One of: {', '.join(param['choices'])}."
    return param["meaning"]


def describe_components() -> list[ComponentDescription]:
    """Every component kind's description, in the engine's order."""
    return list(_table().values())


def describe_component(kind: ComponentKind) -> ComponentDescription:
    """What ``kind`` does, its parameters in the order it reads them (name, JSON type,
    required or default, meaning) and an example call.

    Raises ``KeldrunError`` for an unknown kind, naming the kinds it may have meant.
    """
    if not isinstance(kind, str):
        raise TypeError(f"kind must be a str, not {type(kind).__name__}")
    table = _table()
    try:
        return table[kind]
    except KeyError:
        raise KeldrunError(f"unknown component kind: {kind}{did_you_mean(kind, table)}") from None
