"""keldrun.run_component at the module surface: texts in, texts out, errors as ValueError."""

import json

import pytest

import keldrun


def run(kind, params, channels):
    return keldrun.run_component(kind, json.dumps(params), json.dumps(channels))


def test_returns_the_update_as_compact_json_text():
    out = keldrun.run_component(
        "truncator", '{"from": "t", "into": "short", "maxChars": 4}', '{"t": "abcdefgh", "other": 1}'
    )
    assert type(out) is str
    # Only the update comes back, not the channels it was computed from; keys sorted, no spaces.
    assert out == '{"short":"abc\u2026"}'


def test_two_key_updates_are_sorted():
    out = run(
        "mergeRanker",
        {"into": "m", "k": 1, "fromChannels": ["x", "y"]},
        {"x": ["a", "b"], "y": ["b", "c"]},
    )
    assert out == '{"m":["b"],"mDiscarded":["a","c"]}'


def test_the_component_sees_exactly_the_given_channels():
    # An empty channel object is an empty channel map: every channel reads as absent.
    assert run("htmlToText", {"from": "h", "into": "t"}, {}) == '{"t":""}'
    assert keldrun.run_component("listJoiner", '{"into":"o","fromChannels":["a","b"]}', "{}") == '{"o":[]}'
    # Channels other than the ones a component reads do not leak into its update.
    assert run("listJoiner", {"into": "o", "fromChannels": ["a"]}, {"a": [1], "b": [2]}) == '{"o":[1]}'
    # A channel named like a field of the run state is just a channel.
    assert run("htmlToText", {"from": "runId", "into": "t"}, {"runId": "<b>mine</b>"}) == '{"t":"mine"}'


@pytest.mark.parametrize(
    "kind, params_json, channels_json, message",
    [
        ("truncator", "{", "{}", "invalid params JSON: EOF while parsing an object at line 1 column 1"),
        ("truncator", "{}", '{"a":', "invalid channels JSON: EOF while parsing a value at line 1 column 5"),
        # Params are checked first, so malformed params win over malformed channels.
        ("truncator", "nope", "[", "invalid params JSON: expected ident at line 1 column 2"),
        ("truncator", "{}", "[]", "channels must be a JSON object"),
        ("truncator", "{}", '"text"', "channels must be a JSON object"),
        ("truncator", "{}", "null", "channels must be a JSON object"),
        # Unknown kinds are checked after the channels, and matched exactly.
        ("bogus", "{}", "[]", "channels must be a JSON object"),
        ("bogus", "{}", "{}", "component 'bogus': unknown component kind: bogus"),
        ("TextCleaner", "{}", "{}", "component 'TextCleaner': unknown component kind: TextCleaner"),
        # Params need not be an object: every parameter then reads as absent.
        ("truncator", "[1]", "{}", "component 'truncator': component truncator: missing required param `from`"),
        (
            "truncator",
            '{"from":"a","into":"b","maxChars":2.0}',
            "{}",
            "component 'truncator': component truncator: param `maxChars` is invalid: expected a non-negative integer",
        ),
        (
            "bm25Retriever",
            '{"query":"q","into":"r","docs":[{"id":"a","content":"x"},{"id":"b"}]}',
            "{}",
            "component 'bm25Retriever': component bm25Retriever: param `docs` is invalid: "
            "doc 1 is missing a string `content`",
        ),
    ],
)
def test_error_messages(kind, params_json, channels_json, message):
    with pytest.raises(ValueError) as info:
        keldrun.run_component(kind, params_json, channels_json)
    assert info.value.args == (message,)


def test_arguments_must_be_str():
    with pytest.raises(TypeError):
        keldrun.run_component("truncator", {"from": "a"}, "{}")
    with pytest.raises(TypeError):
        keldrun.run_component("truncator", "{}", None)
    with pytest.raises(TypeError):
        keldrun.run_component(b"truncator", "{}", "{}")


def test_every_listed_kind_builds_through_run_component():
    kinds = json.loads(keldrun.list_components())
    assert len(kinds) == 31
    for kind in kinds:
        # Empty params: each kind either builds or names a parameter, never an unknown kind.
        try:
            out = keldrun.run_component(kind, "{}", "{}")
        except ValueError as error:
            assert str(error).startswith(f"component '{kind}': component {kind}: "), str(error)
        else:
            assert isinstance(json.loads(out), dict)
