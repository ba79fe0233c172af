"""Run prebuilt agents end to end, on whatever model the environment configures: with no
provider key or local-server switch set, the engine's scripted model answers "done"."""

import keldrun_ai


def final_answer(reasoning: str) -> str:
    """The answer line of an agent's trace ("final:..."), or what stopped it."""
    for line in reversed(reasoning.splitlines()):
        if line.startswith(("final:", "stopped:")):
            return line.split(":", 1)[1]
    return "(no answer within the agent's turns)"


def main() -> None:
    print("prebuilt agents:", ", ".join(agent["name"] for agent in keldrun_ai.list_prebuilt()))
    tasks = [
        ("summarizer", {"text": "The quarterly review moved from Tuesday to Friday at 10:00."}),
        ("classifier", "Is the shop open on Sunday?"),
        ("refundApprover", {"order": "A-1042", "amount": 25.0, "reason": "arrived broken"}),
    ]
    for name, task in tasks:
        agent = next(a for a in keldrun_ai.list_prebuilt() if a["name"] == name)
        result = keldrun_ai.run_prebuilt(name, task)
        output = result["channels"][agent["outputChannel"]]
        model = result["resolvedModel"]
        print(f"\n{name} on {model['provider']}/{model['model']}: {result['status']}")
        if "error" in output:
            print("  model error:", output["error"])
            continue
        print("  answer:", final_answer(output["reasoning"]))
        for request in output["approvalRequests"]:
            print("  waiting for approval:", request["reason"])
        usage = output["usage"]
        print(f"  tokens: {usage['promptTokens']} in, {usage['completionTokens']} out")


if __name__ == "__main__":
    main()
