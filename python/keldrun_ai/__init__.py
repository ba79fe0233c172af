"""keldrun_ai: a native engine for LLM agent graphs.

The engine itself is the extension module ``keldrun`` (also reachable as
``keldrun_ai.keldrun``): it takes JSON texts and returns JSON texts.
"""

import keldrun

__all__ = ["keldrun"]
__version__ = keldrun.engine_version()
