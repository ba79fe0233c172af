"""Where a graph's checkpoints go: memory (the default) or a SQLite file."""

from __future__ import annotations

import os
from typing import Any

from . import _engine
from ._api import KeldrunError


class SqliteCheckpointer:
    """Checkpoints kept in a SQLite file, so that a run suspended in one process can be
    resumed in another (``Graph.resume`` with the same file, or ``keldrun resume``).

    The file stores each run's graph too, and grows with new data only: a channel value
    unchanged since the run's previous checkpoint is not written again, and a list that grew
    at its end is stored as its new elements.

    Raises ``KeldrunError`` when the file cannot be opened as a checkpoint file.
    """

    __module__ = "keldrun_ai"

    def __init__(self, path: str | os.PathLike[str]) -> None:
        self.path = os.fspath(path)
        try:
            self._store = _engine.SqliteStore(self.path)
        except ValueError as error:
            raise KeldrunError(*error.args) from None

    def graph_of(self, run_id: str) -> dict[str, Any] | None:
        """The graph (``{"graph": definition, "subgraphs": {...}}``) stored with a run, or
        ``None`` when the file holds no such run."""
        import json

        try:
            text = self._store.graph_of(run_id)
        except ValueError as error:
            raise KeldrunError(*error.args) from None
        return None if text is None else json.loads(text)

    def stored_value_bytes(self) -> int:
        """Bytes of channel data in the file (what checkpoints stored, without overhead)."""
        return int(self._store.stored_value_bytes())

    def __repr__(self) -> str:
        return f"SqliteCheckpointer({self.path!r})"
