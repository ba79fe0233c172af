"""Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) from the inputs of the
unit tests and the examples: the JSON texts, YAML graphs, graph definitions, component calls and
event streams they already use. Run again after adding tests; the files are named by content,
so unchanged inputs keep their names. Kept small: at most LIMIT inputs per target.
"""

import hashlib
import json
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CORPUS = Path(__file__).resolve().parent / "corpus"
LIMIT = 200
MAX_BYTES = 4096
RAW = re.compile(r'R"\((.*?)\)"', re.S)
COMPONENT = re.compile(r'\{"(\w+)",\s*R"\((.*?)\)",\s*R"\((.*?)\)"', re.S)


# The published kind order: the fuzz target picks component_kinds()[first byte % 31].
KINDS = """promptBuilder jsonValidator outputParser router retriever semanticRetriever reranker
textCleaner documentSplitter htmlToText csvParser documentJoiner deduplicator truncator
regexExtractor answerBuilder fieldMapper fieldExtractor bm25Retriever keywordRetriever
sentenceWindowSplitter languageDetector metadataFilter listJoiner mergeRanker evaluator
chatMessageBuilder conditionalRouter documentWriter councilAnonymize councilAggregate""".split()


def raw_strings(paths):
    for path in paths:
        for match in RAW.finditer(path.read_text()):
            yield match.group(1)


def write(target, inputs):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        old.unlink()
    seen = set()
    for data in inputs:
        if isinstance(data, str):
            data = data.encode()
        if not data or len(data) > MAX_BYTES or data in seen:
            continue
        seen.add(data)
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)
        if len(seen) >= LIMIT:
            break
    print(f"{target}: {len(seen)} seeds")


def is_json(text):
    try:
        json.loads(text)
        return True
    except ValueError:
        return False


def main():
    cpp = lambda folder: sorted((ROOT / "tests/cpp" / folder).glob("*.cpp"))
    examples = sorted((ROOT / "examples/graphs").glob("*"))
    example_json = [p.read_text() for p in examples if p.suffix == ".json"]
    example_yaml = [p.read_text() for p in examples if p.suffix in (".yaml", ".yml")]

    json_texts = list(raw_strings(cpp("json"))) + example_json
    json_texts += [s for s in raw_strings(cpp("components")) if is_json(s)]
    write("fuzz_json", json_texts)

    yaml_texts = example_yaml + [s for s in raw_strings(cpp("dsl")) if ":" in s]
    write("fuzz_dsl", yaml_texts)

    graph_texts = example_json + [s for s in raw_strings(cpp("graph")) if "nodes" in s]
    try:  # the compiled YAML graphs too, when the module is installed
        import keldrun

        for text in yaml_texts:
            try:
                graph_texts.append(keldrun.compile_graph_yaml(text))
            except ValueError:
                pass
    except ImportError:
        pass
    write("fuzz_graph", graph_texts)

    names = KINDS
    calls = []
    for path in cpp("components"):
        for kind, params, channels in COMPONENT.findall(path.read_text()):
            if kind in names:
                calls.append(bytes([names.index(kind)]) + params.encode() + b"\0" + channels.encode())
    write("fuzz_component", calls)

    streams = [s for s in raw_strings(cpp("llm")) if "data" in s]
    streams += [
        "data: a\n\n", "data: p1\n", "\ndata: p2\n\n", "data: a\r\ndata: b\r\n\r\n",
        "event: e\n\n", "data:\n\n", "data:  two\n\n", ": comment\n\n", "data: x\r\n\r",
        "data: caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n\n", "data: \xff\xc3(\n\n", "data: [DONE]\n\n",
    ]
    # The providers' answers and stream events from their tests; the first byte picks the
    # provider (0 chat completions, 1 Anthropic, 2 Gemini).
    answers, bodies = [], []
    for byte, name in enumerate(("openai_compatible_test.cpp", "anthropic_test.cpp", "gemini_test.cpp")):
        objects = []
        for text in raw_strings([ROOT / "tests/cpp/llm" / name]):
            try:
                value = json.loads(text)
            except ValueError:
                continue
            if isinstance(value, dict):
                objects.append(json.dumps(value, separators=(",", ":")))
        prefix = bytes([byte])
        answers += [prefix + o.encode() for o in objects]
        bodies += [prefix + f"data: {o}\n\n".encode() for o in objects]
        bodies.append(prefix + "".join(f"data: {o}\r\n\r\n" for o in objects).encode() + b"data: [DONE]\n\n")
    write("fuzz_answer", answers)
    write("fuzz_stream", bodies)

    # The first byte seeds where the body is cut into chunks.
    write("fuzz_sse", [b"\x07" + s.encode("latin-1", "ignore") if not isinstance(s, bytes) else s for s in streams])


if __name__ == "__main__":
    main()
