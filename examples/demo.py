"""A short tour of the engine, run by `make demo`."""

import json
from pathlib import Path

import keldrun

HERE = Path(__file__).resolve().parent


def section(title):
    print(f"\n== {title} ==")


def main():
    section("engine")
    print("keldrun", keldrun.engine_version())

    section("component kinds")
    print(", ".join(json.loads(keldrun.list_components())))

    section("validate examples/graphs/review_loop.json")
    definition = (HERE / "graphs" / "review_loop.json").read_text()
    print("structural errors:", keldrun.validate_graph_json(definition))
    broken = json.loads(definition)
    broken["entryNodeId"] = "start"
    broken["edges"].append({"id": "e1", "from": "publish", "to": "archive", "type": "default"})
    print("after breaking it:")
    for error in json.loads(keldrun.validate_graph_json(json.dumps(broken))):
        print(f"  {error['code']}: {error['message']}")


    section("compile examples/graphs/support_triage.yaml")
    compiled = json.loads(keldrun.compile_graph_yaml((HERE / "graphs" / "support_triage.yaml").read_text()))
    print(json.dumps(compiled, indent=2))

    section("models")
    print("available providers:", keldrun.available_providers())
    for tier in ("frontier", "balanced", "fast", "creative"):
        print(f"  {tier:<9} -> {keldrun.resolve_model(tier)}")


if __name__ == "__main__":
    main()
