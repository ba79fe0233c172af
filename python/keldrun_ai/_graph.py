"""Graphs run from Python: ``Graph``, ``NodeOutput``, ``RunResult`` and ``RunStream``."""

from __future__ import annotations

import asyncio
import json
import uuid
from collections.abc import AsyncIterator, Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Literal, Union

from . import _engine
from ._api import GraphSource, KeldrunError, _dumps, _read_source
from ._checkpoint import SqliteCheckpointer

#: The read-only view of a run's channels that handlers and conditions receive.
State = _engine.State
Mapping.register(State)

RunEvent = dict[str, Any]
Handler = Callable[[Mapping[str, Any]], Union["NodeOutput", Mapping[str, Any], None]]
Condition = Union[Callable[[Mapping[str, Any]], Any], Mapping[str, Any]]


@dataclass(frozen=True)
class NodeOutput:
    """What a node handler may return besides a plain dict of channel updates.

    ``update`` is merged into the channels by their reducers; ``goto`` names the next node
    (a list: its first element; an empty list ends the run); ``interrupt`` suspends the run
    with that reason after applying ``update``; ``error`` fails the attempt (retries and error
    edges apply), classified by ``category``; ``wake_at`` and ``awaiting_signal`` suspend the
    run for a timer or a signal, to be resumed by the caller.
    """

    update: Mapping[str, Any] | None = None
    goto: str | Sequence[str] | None = None
    interrupt: str | None = None
    error: str | None = None
    category: Literal["transient", "permanent", "unknown"] | None = None
    wake_at: str | None = None
    awaiting_signal: str | None = None

    __module__ = "keldrun_ai"


@dataclass(frozen=True)
class RunResult:
    """Where a run stopped: ``status`` is ``"completed"``, ``"suspended"`` or ``"failed"``."""

    run_id: str
    status: str
    channels: dict[str, Any]
    node_id: str
    checkpoint_id: str | None
    version: int

    __module__ = "keldrun_ai"

    @classmethod
    def _from(cls, raw: Mapping[str, Any]) -> RunResult:
        return cls(
            run_id=raw["runId"],
            status=raw["status"],
            channels=raw["channels"],
            node_id=raw["currentNodeId"],
            checkpoint_id=raw["checkpointId"],
            version=raw["version"],
        )


def _engine_call(function: Callable[..., Any], *args: Any) -> Any:
    try:
        return function(*args)
    except ValueError as error:
        raise KeldrunError(*error.args) from None


class RunStream(Iterator[RunEvent]):
    """The events of a run as dicts, each as soon as it happens. After the last event,
    ``result()`` gives the run's ``RunResult`` (it waits for the run when called earlier)."""

    __module__ = "keldrun_ai"

    def __init__(self, native: _engine.Stream) -> None:
        self._native = native

    def __iter__(self) -> RunStream:
        return self

    def __next__(self) -> RunEvent:
        return next(self._native)

    def result(self) -> RunResult:
        return RunResult._from(_engine_call(self._native.result))


def _definition_json(definition: Mapping[str, Any] | GraphSource) -> str:
    if isinstance(definition, Mapping):
        return _dumps(dict(definition))
    text = _read_source(definition)
    try:
        parsed = json.loads(text)
    except ValueError:
        parsed = None
    if isinstance(parsed, dict):
        return text
    return str(_engine_call(_engine.compile_yaml, text))


class Graph:
    """A graph ready to run.

    ``definition`` is a dict, or a path to / the text of a graph in JSON or in the YAML graph
    language. Each node gets its handler from ``nodes[node_id]`` (a callable taking the run's
    channels as a read-only mapping and returning a dict of channel updates or a
    ``NodeOutput``), or from its metadata: ``{"component": {"kind": ..., "params": {...}}}``.
    A handler's exception is the node's failure, with its type and message. Agent nodes
    come from metadata too: ``{"agent": {"systemPrompt", "tier" (or "provider"/"model"),
    "tools", "requireApproval", "outputChannel", "todosChannel", "maxTurns", "stream"}}``
    or ``{"prebuilt": NAME}`` (a catalogue agent, see ``list_prebuilt``); they talk to the
    provider the environment configures when the graph is built (the scripted mock model
    without one), and ``tools`` maps the tool names they use to Python callables (given the
    call's arguments, returning a JSON value). With ``"stream": true`` an agent's text
    pieces are streamed as ``textDelta`` events.

    ``conditions`` maps the condition names of conditional edges to callables (given the
    channels, returning a truth value) or to predicates ``{"field", "op", "value"}`` (the
    conditionalRouter's operators); an edge may also carry ``{"when": predicate}`` in its
    metadata. ``subgraphs`` maps subgraph ids to ``Graph``s. ``checkpointer`` is a
    ``SqliteCheckpointer``; by default checkpoints stay in memory with the graph.

    Raises ``KeldrunError`` for an invalid graph, a node without handler or a condition that
    is not given, before anything runs.
    """

    __module__ = "keldrun_ai"

    def __init__(
        self,
        definition: Mapping[str, Any] | GraphSource,
        *,
        nodes: Mapping[str, Handler] | None = None,
        conditions: Mapping[str, Condition] | None = None,
        subgraphs: Mapping[str, Graph] | None = None,
        checkpointer: SqliteCheckpointer | None = None,
        tools: Mapping[str, Callable[[Any], Any]] | None = None,
    ) -> None:
        callables: dict[str, Any] = {}
        predicates: dict[str, Any] = {}
        for name, condition in (conditions or {}).items():
            if isinstance(condition, Mapping):
                predicates[name] = dict(condition)
            else:
                callables[name] = condition
        subs: dict[str, Any] = {}
        for sub_id, sub in (subgraphs or {}).items():
            if not isinstance(sub, Graph):
                raise TypeError(f"subgraph {sub_id!r} must be a Graph")
            subs[sub_id] = sub._native
        if checkpointer is not None and not isinstance(checkpointer, SqliteCheckpointer):
            raise TypeError("checkpointer must be a SqliteCheckpointer or None")
        self.checkpointer = checkpointer
        self._native: _engine.Graph = _engine_call(
            _engine.Graph,
            _definition_json(definition),
            dict(nodes or {}),
            callables,
            _dumps(predicates),
            subs,
            None if checkpointer is None else checkpointer._store,
            dict(tools or {}),
        )

    @classmethod
    def from_checkpoints(
        cls,
        run_id: str,
        checkpointer: SqliteCheckpointer,
        *,
        nodes: Mapping[str, Handler] | None = None,
        conditions: Mapping[str, Condition] | None = None,
        tools: Mapping[str, Callable[[Any], Any]] | None = None,
        subgraphs: Mapping[str, Graph] | None = None,
    ) -> Graph:
        """The graph a run stored in ``checkpointer`` was started with (its subgraphs too),
        ready to resume it. Python handlers, conditions and tools are not stored: give them
        again (``subgraphs`` replaces stored subgraphs whose nodes need them).

        Raises ``KeldrunError`` when the file holds no such run.
        """
        bundle = checkpointer.graph_of(run_id)
        if bundle is None:
            raise KeldrunError(f"no run '{run_id}' in {checkpointer.path}")
        given = dict(subgraphs or {})
        stored = {
            sub_id: given.get(sub_id) or cls(definition, checkpointer=checkpointer)
            for sub_id, definition in bundle.get("subgraphs", {}).items()
        }
        return cls(
            bundle["graph"],
            nodes=nodes,
            conditions=conditions,
            subgraphs={**stored, **given},
            checkpointer=checkpointer,
            tools=tools,
        )

    @property
    def definition(self) -> dict[str, Any]:
        """The graph definition (metadata included)."""
        return dict(self._native.definition())

    # ---- running ----

    def run(self, input: Mapping[str, Any] | None = None, *, run_id: str | None = None) -> RunResult:
        """Run the graph from its entry node until it completes, fails or suspends."""
        raw = _engine_call(self._native.run, run_id or _new_run_id(), dict(input or {}))
        return RunResult._from(raw)

    def stream(self, input: Mapping[str, Any] | None = None, *, run_id: str | None = None) -> RunStream:
        """Start a run and yield its events while it goes on."""
        return RunStream(_engine_call(self._native.stream, run_id or _new_run_id(), dict(input or {})))

    def resume(
        self,
        run_id: str,
        *,
        approve: Sequence[str] | None = None,
        inject: Mapping[str, Any] | None = None,
        checkpoint_id: str | None = None,
    ) -> RunResult:
        """Continue a run from its latest checkpoint (or ``checkpoint_id``): past a human
        gate, timer or signal, otherwise by executing its current node again.

        ``inject`` is a channel update merged in first (the decision taken meanwhile);
        ``approve`` grants tool approvals to agents (added to ``"__approvedTools"``).
        """
        return RunResult._from(_engine_call(self._native.resume, *self._resume_args(run_id, approve, inject, checkpoint_id)))

    def resume_stream(
        self,
        run_id: str,
        *,
        approve: Sequence[str] | None = None,
        inject: Mapping[str, Any] | None = None,
        checkpoint_id: str | None = None,
    ) -> RunStream:
        """``resume``, yielding the events while the run goes on."""
        args = self._resume_args(run_id, approve, inject, checkpoint_id)
        return RunStream(_engine_call(self._native.stream_resume, *args))

    @staticmethod
    def _resume_args(
        run_id: str,
        approve: Sequence[str] | None,
        inject: Mapping[str, Any] | None,
        checkpoint_id: str | None,
    ) -> tuple[Any, ...]:
        if isinstance(approve, str):
            raise TypeError("approve must be a list of tool names, not a str")
        return (
            run_id,
            None if inject is None else dict(inject),
            None if approve is None else list(approve),
            checkpoint_id,
        )

    def history(self, run_id: str) -> list[dict[str, Any]]:
        """The run's checkpoints, oldest first: ``checkpointId``, ``runId``, ``state``,
        ``createdAt`` and ``steps`` each. Any of them can be resumed from."""
        return list(_engine_call(self._native.history, run_id))

    # ---- asyncio ----

    async def arun(self, input: Mapping[str, Any] | None = None, *, run_id: str | None = None) -> RunResult:
        """``run`` in a worker thread; the engine releases the interpreter lock meanwhile."""
        return await asyncio.to_thread(self.run, input, run_id=run_id)

    async def aresume(
        self,
        run_id: str,
        *,
        approve: Sequence[str] | None = None,
        inject: Mapping[str, Any] | None = None,
        checkpoint_id: str | None = None,
    ) -> RunResult:
        """``resume`` in a worker thread."""
        return await asyncio.to_thread(
            self.resume, run_id, approve=approve, inject=inject, checkpoint_id=checkpoint_id
        )

    async def astream(
        self, input: Mapping[str, Any] | None = None, *, run_id: str | None = None
    ) -> AsyncIterator[RunEvent]:
        """``stream`` for asyncio: each event is awaited without blocking the loop."""
        stream = self.stream(input, run_id=run_id)
        while True:
            event = await asyncio.to_thread(next, stream, None)
            if event is None:
                return
            yield event


def _new_run_id() -> str:
    return uuid.uuid4().hex


__all__ = ["Graph", "NodeOutput", "RunResult", "RunStream", "State"]
