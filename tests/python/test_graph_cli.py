"""`keldrun run` and `keldrun resume`: a graph of component nodes run, suspended at a human
gate, and resumed by a second command from its checkpoint file."""

import json
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
KELDRUN = pathlib.Path(sys.executable).parent / "keldrun"
FLOW = ROOT / "examples" / "graphs" / "refund_flow.yaml"


def keldrun(*args):
    return subprocess.run([str(KELDRUN), *map(str, args)], capture_output=True, text=True)


def test_run_suspend_and_resume_from_the_checkpoint_file(tmp_path):
    db = tmp_path / "runs.db"
    (tmp_path / "in.json").write_text(json.dumps({"message": "REFUND order 12"}))
    first = keldrun("run", FLOW, "--input", f"@{tmp_path / 'in.json'}", "--checkpoints", db, "--run-id", "r1", "--events")
    assert first.returncode == 0, first.stderr
    *events, result = [json.loads(line) for line in first.stdout.splitlines()]
    assert [e["type"] for e in events][-1] == "runSuspended"
    assert (result["status"], result["nodeId"], result["checkpointId"]) == ("suspended", "approve", "r1:3")

    second = keldrun("resume", "r1", "--checkpoints", db, "--inject", '{"decision": "no"}')
    assert second.returncode == 0, second.stderr
    result = json.loads(second.stdout)
    assert (result["status"], result["nodeId"]) == ("completed", "declined-reply")
    assert result["channels"]["reply"] == "We cannot refund this order."


def test_run_and_resume_errors(tmp_path):
    cases = [
        (("run", FLOW, "--input", "[1]"), "keldrun: --input must be a JSON object of channel values\n"),
        (("run", ROOT / "examples" / "graphs" / "support_triage.yaml"),
         "keldrun: node 'classify' has no handler: pass one in nodes= or name a component, prebuilt or agent in its metadata\n"),
        (("resume", "r9", "--checkpoints", tmp_path / "missing.db"), f"keldrun: cannot read {tmp_path / 'missing.db'}: no such file\n"),
    ]
    for args, message in cases:
        result = keldrun(*args)
        assert (result.returncode, result.stdout, result.stderr) == (1, "", message)
    keldrun("run", FLOW, "--checkpoints", tmp_path / "runs.db", "--run-id", "r1")
    result = keldrun("resume", "other", "--checkpoints", tmp_path / "runs.db")
    assert result.stderr == f"keldrun: no run 'other' in {tmp_path / 'runs.db'}\n"
