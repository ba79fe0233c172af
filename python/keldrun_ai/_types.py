"""The fixed names of the engine as ``Literal`` types, so that a type checker catches a
misspelt kind, tier or provider (``"Fast"``, ``"textcleaner"``) before anything runs."""

from __future__ import annotations

from typing import Literal, get_args

#: A component kind, in the engine's order (``list_components()``).
ComponentKind = Literal[
    "promptBuilder",
    "jsonValidator",
    "outputParser",
    "router",
    "retriever",
    "semanticRetriever",
    "reranker",
    "textCleaner",
    "documentSplitter",
    "htmlToText",
    "csvParser",
    "documentJoiner",
    "deduplicator",
    "truncator",
    "regexExtractor",
    "answerBuilder",
    "fieldMapper",
    "fieldExtractor",
    "bm25Retriever",
    "keywordRetriever",
    "sentenceWindowSplitter",
    "languageDetector",
    "metadataFilter",
    "listJoiner",
    "mergeRanker",
    "evaluator",
    "chatMessageBuilder",
    "conditionalRouter",
    "documentWriter",
    "councilAnonymize",
    "councilAggregate",
]

#: A capability tier: the kind of model a job needs.
Tier = Literal["frontier", "balanced", "fast", "creative"]

#: A provider name; ``mock`` is the scripted fallback that needs no key.
Provider = Literal[
    "openai",
    "anthropic",
    "mistral",
    "ollama",
    "google",
    "minimax",
    "openrouter",
    "huggingface",
    "lmstudio",
    "mock",
]

COMPONENT_KINDS: tuple[str, ...] = get_args(ComponentKind)
TIERS: tuple[str, ...] = get_args(Tier)
PROVIDERS: tuple[str, ...] = get_args(Provider)
