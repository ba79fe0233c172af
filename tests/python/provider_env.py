"""The environment variables that decide which providers are usable, for tests that need an
environment without any of them."""

import os

PROVIDER_VARIABLES = (
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GEMINI_API_KEY",
    "GOOGLE_API_KEY",
    "MISTRAL_API_KEY",
    "OPENROUTER_API_KEY",
    "MINIMAX_API_KEY",
    "HF_TOKEN",
    "KELDRUN_USE_OLLAMA",
    "KELDRUN_USE_LMSTUDIO",
)


def environment_without_providers():
    """A copy of os.environ with every provider variable removed."""
    return {k: v for k, v in os.environ.items() if k not in PROVIDER_VARIABLES}
