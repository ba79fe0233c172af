"""keldrun_ai: a native engine for LLM agent graphs.

The engine itself is the extension module ``keldrun`` (also reachable as
``keldrun_ai.keldrun``): it takes JSON texts and returns JSON texts. This package wraps it
for Python code (dicts and lists in and out, ``KeldrunError`` for the engine's errors) and
provides the ``keldrun`` command line (also ``python -m keldrun_ai``).

``describe_component(kind)`` says what a component takes; calls the engine would accept but
that are probably mistakes (an unknown parameter, an absent input channel, an unknown key in
a graph) give a ``KeldrunWarning``, or ``KeldrunError`` with ``strict=True``.
``to_mermaid(graph)`` draws a graph; ``graph_schema()`` is the definition's JSON Schema.
"""

import keldrun

from ._api import (
    GraphDefinition,
    GraphSource,
    ModelChoice,
    PrebuiltAgent,
    PrebuiltResult,
    ResolvedModel,
    ValidationIssue,
    available_providers,
    compile_graph_yaml,
    engine_version,
    list_components,
    list_prebuilt,
    resolve_model,
    run_component,
    run_prebuilt,
    validate_graph,
)
from ._checkpoint import SqliteCheckpointer
from ._describe import (
    ComponentDescription,
    ParamDescription,
    describe_component,
    describe_components,
)
from ._errors import KeldrunError, KeldrunWarning
from ._graph import Graph, NodeOutput, RunResult, RunStream, State
from ._mermaid import to_mermaid
from ._schema import graph_schema
from ._types import ComponentKind, Provider, Tier

#: Raised for a broken invariant inside the engine. It derives from ``BaseException``, so
#: handlers of ``Exception`` do not swallow it.
InternalFailure = keldrun.InternalFailure

__all__ = [
    "ComponentDescription",
    "ComponentKind",
    "Graph",
    "GraphDefinition",
    "GraphSource",
    "InternalFailure",
    "KeldrunError",
    "KeldrunWarning",
    "ModelChoice",
    "NodeOutput",
    "ParamDescription",
    "PrebuiltAgent",
    "PrebuiltResult",
    "Provider",
    "ResolvedModel",
    "RunResult",
    "RunStream",
    "SqliteCheckpointer",
    "State",
    "Tier",
    "ValidationIssue",
    "available_providers",
    "compile_graph_yaml",
    "describe_component",
    "describe_components",
    "engine_version",
    "graph_schema",
    "keldrun",
    "list_components",
    "list_prebuilt",
    "resolve_model",
    "run_component",
    "run_prebuilt",
    "to_mermaid",
    "validate_graph",
]
__version__ = keldrun.engine_version()
