"""Run a graph from Python: component and agent nodes named in the graph file, a Python node,
events streamed while the run goes on, a human gate, and a resume from the SQLite checkpoint
file (as another process would do it). The agent talks to the provider whose API key is set,
or to the scripted mock model."""

import tempfile
from collections.abc import Mapping
from pathlib import Path
from typing import Any

from keldrun_ai import Graph, NodeOutput, SqliteCheckpointer

GRAPH = Path(__file__).resolve().parent / "graphs" / "refund_flow.yaml"
ORDERS = {"12": 49.5, "31": 12.0}


def refund_reply(state: Mapping[str, Any]) -> NodeOutput | dict[str, Any]:
    """Replaces the graph's own component for this node: look the order up and confirm."""
    order = next((word for word in state["text"].split() if word in ORDERS), None)
    if order is None:
        return NodeOutput(error="no known order number in the message", category="permanent")
    return {"reply": f"Refund of {ORDERS[order]:.2f} for order {order} is on its way."}


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        checkpoints = SqliteCheckpointer(Path(tmp) / "runs.db")
        graph = Graph(GRAPH, nodes={"refund-reply": refund_reply}, checkpointer=checkpoints)

        print("== a refund request stops at the approval gate ==")
        stream = graph.stream({"message": "<p>Please REFUND order 12</p>"}, run_id="ticket-1")
        for event in stream:
            print(event["type"], event.get("nodeId", ""), event.get("update", ""))
        result = stream.result()
        print("status:", result.status, "at", result.node_id)

        print("== a person approves; the run goes on from the file ==")
        later = Graph.from_checkpoints("ticket-1", checkpoints, nodes={"refund-reply": refund_reply})
        result = later.resume("ticket-1", inject={"decision": "approved"})
        print("status:", result.status)
        print("reply:", result.channels["reply"])
        print("checkpoints:", [c["checkpointId"] for c in later.history("ticket-1")])

        print("== anything else gets an agent's note and an answer at once ==")
        result = graph.run({"message": "Where is my parcel?"})
        print(result.status, "-", result.channels["reply"])
        print("agent's note:", result.channels["note"]["reasoning"].rsplit("final:", 1)[-1])


if __name__ == "__main__":
    main()
