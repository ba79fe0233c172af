"""The package's exception and warning types."""

from __future__ import annotations


class KeldrunError(ValueError):
    """An error reported by the engine, or by the package for input the engine cannot take;
    ``str(error)`` is the message, unchanged."""

    __module__ = "keldrun_ai"


class KeldrunWarning(UserWarning):
    """A call the engine accepts but that is probably a mistake: an unknown parameter, an
    input channel that is absent, an unknown node type in a graph. ``strict=True`` (the
    command line's ``--strict``) turns these into ``KeldrunError``."""

    __module__ = "keldrun_ai"
