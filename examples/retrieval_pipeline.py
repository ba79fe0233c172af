"""A small retrieval pipeline, one component at a time through keldrun_ai.run_component.

BM25 and keyword retrieval rank the same documents, reciprocal-rank fusion merges the two
rankings, and promptBuilder renders the prompt together with a context capsule that records
which chunks went in and which were left out.
"""

from typing import Any

from keldrun_ai import run_component

DOCS = [
    {"id": "reducers", "content": "Each channel has a reducer: replace keeps the newest update, append adds to a list, merge combines objects."},
    {"id": "checkpoints", "content": "The runtime saves a checkpoint after every step, so a suspended run can resume where it stopped."},
    {"id": "fanout", "content": "Fan-out runs branches side by side; their channel updates are merged by each channel's reducer."},
    {"id": "retries", "content": "A failing node is retried by its retry policy before an error edge routes the failure."},
    {"id": "gates", "content": "Human gates suspend a run until someone approves; the approval is injected as an update."},
    {"id": "tiers", "content": "Capability tiers pick a provider and model; without API keys a scripted mock model answers."},
]
QUESTION = "How are channel updates merged by a reducer?"


def main() -> None:
    channels: dict[str, Any] = {"question": QUESTION}
    # The query parameter names the channel that holds the question.
    channels.update(run_component("bm25Retriever", {"query": "question", "into": "bm25", "k": 4, "docs": DOCS}, channels))
    channels.update(run_component("keywordRetriever", {"query": "question", "into": "keyword", "k": 4, "docs": DOCS}, channels))
    channels.update(run_component("mergeRanker", {"into": "ranked", "k": 3, "fromChannels": ["bm25", "keyword"]}, channels))

    print("== ranked by BM25 ==")
    for hit in channels["bm25"]:
        print(f"{hit['id']:<12} {hit['score']:.4f}")
    print("== ranked by keyword coverage ==")
    for hit in channels["keyword"]:
        print(f"{hit['id']:<12} {hit['score']:.4f}")
    print("== fused (reciprocal rank) ==")
    for hit in channels["ranked"]:
        stages = ", ".join(stage["stage"] for stage in hit["provenance"])
        print(f"{hit['id']:<12} {hit['score']:.5f}  ({stages})")

    channels["context"] = "\n".join(f"[{n}] {hit['content']}" for n, hit in enumerate(channels["ranked"], 1))
    prompt_params = {
        "template": "Answer from the context only.\n\nContext:\n{{ context }}\n\nQuestion: {{ question }}",
        "into": "prompt",
        "capsule": {
            "into": "capsule",
            "chunksFrom": "ranked",
            "queryFrom": "question",
            "discardedFrom": ["rankedDiscarded"],
        },
    }
    out = run_component("promptBuilder", prompt_params, channels)
    capsule = out["capsule"]
    print("== prompt ==")
    print(out["prompt"])
    print("== capsule ==")
    print("order:", capsule["order"])
    print("discarded:", [item["id"] for item in capsule["discarded"]])
    print("renderedHash:", capsule["renderedHash"])
    print("queryHash:", capsule["queryHash"])


if __name__ == "__main__":
    main()
