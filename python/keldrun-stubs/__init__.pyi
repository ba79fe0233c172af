"""The native `keldrun` extension module.

Every function takes JSON texts and returns a JSON text (``engine_version`` returns the plain
version string). An error the engine reports is raised as ``ValueError`` with the engine's
message; a wrong argument type or count raises ``TypeError``.
"""

class InternalFailure(BaseException):
    """A broken invariant inside the engine; deliberately not an ``Exception``."""

def engine_version() -> str:
    """Returns the version of the bound native engine."""

def validate_graph_json(definition_json: str) -> str:
    """Validate a graph definition (JSON string). Returns a JSON array of validation
    errors — empty (`[]`) when the graph is structurally sound. Raises `ValueError`
    on malformed JSON."""

def compile_graph_yaml(yaml: str) -> str:
    """Compile graph DSL YAML into a validated `GraphDefinition` (JSON string).
    Raises `ValueError` on parse, DSL, or structural validation failure."""

def resolve_model(
    tier: str, available_json: str | None = None, override_json: str | None = None
) -> str:
    """Resolve a capability tier to a concrete `{ provider, model, recommended }`
    (the `ModelChoice` JSON)."""

def available_providers() -> str:
    """The providers usable in the current process env (a JSON array of provider
    strings)."""

def list_components() -> str:
    """The component kinds the registry knows how to build (JSON array of strings)."""

def list_prebuilt() -> str:
    """Every prebuilt micro-agent definition (JSON array, camelCase)."""

def run_component(kind: str, params_json: str, channels_json: str) -> str:
    """Run a single component handler entirely inside the native engine and return the
    channel update it produced (a JSON object)."""

def run_prebuilt(name: str, input_json: str, options_json: str | None = None) -> str:
    """Run a prebuilt micro-agent entirely inside the native engine and return the run's
    channels, resolved model and status (a JSON object)."""
