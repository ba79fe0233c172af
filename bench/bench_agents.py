"""Agent overhead per model turn: a reason-act agent on a scripted model that asks for one tool
call per turn and answers on the tenth, so every turn is a model call, a tool call and an
observation.

- ours: the engine's agent as the one node of a graph (tool_agent_turns: runtime steps and
  checkpoints, the agent loop, the gateway, the tool, the result in its channel), in native code.
- peer: LangGraph's prebuilt reason-act agent (create_react_agent) over a scripted chat model of
  langchain_core's fake chat models, with the same tool, invoked per run.

Both sides are measured in process CPU time (the machine is shared); figures are the best of
several rounds, in microseconds per model turn. The ratio is peer time / our time.
"""

import json
import os
import subprocess
import time
import warnings
from pathlib import Path

TURNS = 10


def row(task, size, ours, peer, ratio):
    print(json.dumps({"task": task, "size": size, "ours": ours, "peer": peer, "ratio": ratio}), flush=True)


def ours_us_per_turn():
    tool = Path(os.environ["KELDRUN_BENCH_TOOLS"]) / "tool_agent_turns"
    out = subprocess.run([str(tool), str(TURNS), "2000"], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)["us_per_turn"]


def peer_us_per_turn():
    from langchain_core.language_models.fake_chat_models import FakeMessagesListChatModel
    from langchain_core.messages import AIMessage
    from langchain_core.tools import tool

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        from langgraph.prebuilt import create_react_agent

    class ScriptedChat(FakeMessagesListChatModel):
        # The fake model answers from its list whatever tools it is given.
        def bind_tools(self, tools, **kwargs):
            return self

    @tool
    def lookup(query: str) -> dict:
        """Look an item up."""
        return {"found": query}

    script = [
        AIMessage(content="Looking it up.",
                  tool_calls=[{"name": "lookup", "args": {"query": f"item {i}"}, "id": f"call-{i}"}])
        for i in range(TURNS - 1)
    ] + [AIMessage(content="found it")]
    model = ScriptedChat(responses=script)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        agent = create_react_agent(model, [lookup], prompt="You look things up.")

    def one_run():
        out = agent.invoke({"messages": [("user", "find the item")]})
        assert out["messages"][-1].content == "found it"
        assert len(out["messages"]) == 2 * TURNS  # user, (call, observation) * 9, answer

    for _ in range(5):
        one_run()
    runs = 30
    best = float("inf")
    for _ in range(5):
        t0 = time.process_time()
        for _ in range(runs):
            one_run()
        best = min(best, (time.process_time() - t0) / runs)
    return best * 1e6 / TURNS


def main():
    size = f"{TURNS} turns per run, 1 tool call per turn"
    ours = ours_us_per_turn()
    ours_text = f"{ours:.1f} us/turn"
    try:
        peer = peer_us_per_turn()
    except ImportError as error:
        row("agent overhead per model turn", size, ours_text, f"langgraph not installed ({error.name})", "-")
        return
    row("agent overhead per model turn", size, ours_text,
        f"LangGraph create_react_agent {peer:.0f} us/turn", f"{peer / ours:.0f}")


if __name__ == "__main__":
    main()
