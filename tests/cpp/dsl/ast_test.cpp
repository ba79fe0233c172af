#include "dsl/ast.h"

#include <gtest/gtest.h>

#include "dsl/yaml_reader.h"
#include "json/writer.h"

namespace keldrun::dsl {
namespace {

using graph::ChannelReducer;
using graph::NodeType;

// A YAML read failure is recorded, and the walk then goes on with a null document, so the test
// still compares against defaults.
GraphAst walk(std::string_view yaml) {
  auto doc = read_yaml(yaml);
  EXPECT_TRUE(doc.has_value()) << doc.error().message;
  return build_graph_ast(doc ? *doc : json::Value(), "graph.yaml");
}

const Loc kLoc{"graph.yaml", 1, 1};

TEST(GraphAst, DocumentsThatAreNotMappingsGiveDefaults) {
  GraphAst defaults;
  defaults.loc = kLoc;
  // A document that is not a mapping, the empty one included, gives a default GraphAst with only
  // the location set.
  for (const char* yaml : {"", "[1, 2]", "just text", "42", "null"}) {
    EXPECT_EQ(walk(yaml), defaults) << yaml;
  }
  EXPECT_EQ(to_string(kLoc), "graph.yaml:1:1");
  EXPECT_EQ(to_string(build_graph_ast(json::Value(), "other.yml").loc), "other.yml:1:1");
}

TEST(GraphAst, WalksAWholeDocument) {
  GraphAst ast = walk(R"(
id: g
name: Demo
version: 2.0.1
entryNodeId: start
recursionLimit: 50
ignored: whatever
channels:
  zeta: {type: string, reducer: append, default: [1]}
  alpha: {type: list, reducer: merge, default: null}
nodes:
  - {id: start, label: Start, type: agent}
  - {id: sub, type: subgraph, graph: " search@1.2.0 "}
edges:
  - {id: e1, from: start, to: sub, type: conditional, condition: ready}
)");
  EXPECT_EQ(ast.id, "g");
  EXPECT_EQ(ast.name, "Demo");
  EXPECT_EQ(ast.version, "2.0.1");
  EXPECT_EQ(ast.entry_node_id, "start");
  EXPECT_EQ(ast.recursion_limit, 50u);
  EXPECT_EQ(ast.loc, kLoc);

  // Channels come out sorted by name whatever their order in the document.
  ASSERT_EQ(ast.channels.size(), 2u);  // by name, not document order
  EXPECT_EQ(ast.channels[0],
            (ChannelAst{"alpha", "list", ChannelReducer::Merge, json::Value(), kLoc}));
  EXPECT_EQ(ast.channels[1], (ChannelAst{"zeta", "string", ChannelReducer::Append,
                                         json::Value(json::Array{json::Value(1u)}), kLoc}));

  ASSERT_EQ(ast.nodes.size(), 2u);
  EXPECT_EQ(ast.nodes[0], (NodeAst{"start", "Start", NodeType::Agent, std::nullopt, kLoc}));
  EXPECT_EQ(ast.nodes[1],
            (NodeAst{"sub", "", NodeType::Subgraph, VersionedRef{"search", "1.2.0"}, kLoc}));

  ASSERT_EQ(ast.edges.size(), 1u);
  // The edge type "conditional" sets the conditional flag, and the condition keeps its text with
  // the shared location.
  EXPECT_EQ(ast.edges[0],
            (EdgeAst{"e1", "start", "sub", true, ConditionAst{"ready", kLoc}, kLoc}));
}

TEST(GraphAst, RecursionLimitMustBeAnUnsigned32BitInteger) {
  struct Case {
    const char* value;
    std::optional<uint32_t> limit;
  };
  // Only integers from 0 to 4294967295 are accepted, and "0x10" reads as 16. Negative, too large,
  // fractional, "50.0", quoted, sequence and null values all leave the limit unset.
  const Case cases[] = {
      {"50", 50u},         {"0", 0u},           {"4294967295", 4294967295u},
      {"-1", std::nullopt}, {"4294967296", std::nullopt}, {"1.5", std::nullopt},
      {"50.0", std::nullopt}, {"'50'", std::nullopt}, {"[50]", std::nullopt},
      {"null", std::nullopt}, {"0x10", 16u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(std::string("recursionLimit: ") + c.value).recursion_limit, c.limit) << c.value;
  }
}

// Every top-level value of the wrong type is dropped, leaving exactly the defaults.
TEST(GraphAst, ValuesOfTheWrongTypeCountAsMissing) {
  GraphAst ast = walk(R"(
id: 7
name: [x]
entryNodeId: true
channels: [a, b]
nodes: {a: 1}
edges: edge
)");
  GraphAst defaults;
  defaults.loc = kLoc;
  EXPECT_EQ(ast, defaults);
}

TEST(GraphAst, Channels) {
  GraphAst ast = walk(R"(
channels:
  bare: {}
  empty-type: {type: ""}
  numeric-type: {type: 5}
  not-a-map: 3
  replace: {reducer: replace}
  odd-reducer: {reducer: Append}
  null-default: {default: ~}
)");
  // A channel whose value is not a mapping is still listed with defaults. A non-string type
  // becomes "unknown", while an empty string type is kept. Reducers match case-sensitively, so
  // "Append" falls back to Replace.
  ASSERT_EQ(ast.channels.size(), 7u);
  auto find = [&](std::string_view name) -> const ChannelAst& {
    for (const ChannelAst& c : ast.channels) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no channel " << name;
    return ast.channels[0];
  };
  EXPECT_EQ(find("bare"), (ChannelAst{"bare", "unknown", ChannelReducer::Replace, std::nullopt, kLoc}));
  EXPECT_EQ(find("empty-type").channel_type, "");
  EXPECT_EQ(find("numeric-type").channel_type, "unknown");
  EXPECT_EQ(find("not-a-map"),
            (ChannelAst{"not-a-map", "unknown", ChannelReducer::Replace, std::nullopt, kLoc}));
  EXPECT_EQ(find("replace").reducer, ChannelReducer::Replace);
  EXPECT_EQ(find("odd-reducer").reducer, ChannelReducer::Replace);
  // An explicit null default is present, unlike a missing one.
  ASSERT_TRUE(find("null-default").default_value.has_value());
  EXPECT_TRUE(find("null-default").default_value->is_null());
}

TEST(GraphAst, NodeTypesAndReferences) {
  struct Case {
    const char* type;
    NodeType kind;
  };
  // Only an exact lowercase type name maps to its kind, and any other text gives Action.
  const Case cases[] = {
      {"agent", NodeType::Agent},       {"tool", NodeType::Tool},
      {"human-gate", NodeType::HumanGate}, {"subgraph", NodeType::Subgraph},
      {"action", NodeType::Action},     {"Agent", NodeType::Action},
      {"human_gate", NodeType::Action}, {"[agent]", NodeType::Action},
  };
  for (const Case& c : cases) {
    GraphAst ast = walk(std::string("nodes:\n  - {id: n, type: ") + c.type + "}\n");
    ASSERT_EQ(ast.nodes.size(), 1u);
    EXPECT_EQ(ast.nodes[0].kind, c.kind) << c.type;
  }

  GraphAst ast = walk(R"(
nodes:
  - plain text
  - {id: a, graph: search@1.2}
  - {id: b, graph: 12}
  - {id: c}
)");
  ASSERT_EQ(ast.nodes.size(), 4u);
  EXPECT_EQ(ast.nodes[0], (NodeAst{"", "", NodeType::Action, std::nullopt, kLoc}));
  EXPECT_FALSE(ast.nodes[1].graph.has_value());
  EXPECT_FALSE(ast.nodes[2].graph.has_value());
  EXPECT_FALSE(ast.nodes[3].graph.has_value());
}

TEST(GraphAst, Edges) {
  GraphAst ast = walk(R"(
edges:
  - {id: a, from: x, to: y, condition: "  "}
  - {id: b, type: Conditional, condition: 5}
  - {id: c, type: conditional}
  - 17
)");
  // Type matching is case-sensitive, so "Conditional" is not conditional. A non-string condition
  // is dropped, and a scalar edge yields an empty edge.
  ASSERT_EQ(ast.edges.size(), 4u);
  // The condition is kept as written, blanks included.
  EXPECT_EQ(ast.edges[0], (EdgeAst{"a", "x", "y", false, ConditionAst{"  ", kLoc}, kLoc}));
  EXPECT_EQ(ast.edges[1], (EdgeAst{"b", "", "", false, std::nullopt, kLoc}));
  EXPECT_EQ(ast.edges[2], (EdgeAst{"c", "", "", true, std::nullopt, kLoc}));
  EXPECT_EQ(ast.edges[3], (EdgeAst{"", "", "", false, std::nullopt, kLoc}));
}

TEST(VersionedRef, Parsing) {
  struct Case {
    const char* text;
    std::optional<VersionedRef> ref;
  };
  // The text is trimmed of ASCII and Unicode white space and must hold exactly one '@' with a
  // non-empty name before it. The part after it must pass is_valid_semver, so the inner space in
  // "search@ 1.0.0" fails. Spaces inside the name are kept.
  const Case cases[] = {
      {"search@1.2.0", VersionedRef{"search", "1.2.0"}},
      {"  search@1.2.0\t", VersionedRef{"search", "1.2.0"}},
      {"\u00a0search@1.2.0\u3000", VersionedRef{"search", "1.2.0"}},  // Unicode white space
      {"my graph@01.02.03", VersionedRef{"my graph", "01.02.03"}},
      {"search@1.2", std::nullopt},
      {"search", std::nullopt},
      {"@1.0.0", std::nullopt},
      {"a@b@1.0.0", std::nullopt},
      {"search@ 1.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_versioned_ref(c.text), c.ref) << c.text;
  }
}

TEST(VersionedRef, Semver) {
  // A valid version is exactly three non-empty runs of ASCII digits split by dots, with leading
  // zeros allowed. Signs, prefixes, pre-release or build suffixes, surrounding blanks and
  // non-ASCII digits are all rejected.
  for (const char* ok : {"0.0.1", "01.02.03", "1.2.3", "10.200.3000"}) {
    EXPECT_TRUE(is_valid_semver(ok)) << ok;
  }
  for (const char* bad : {"1.0", "1.0.0.0", "1.0.0-rc1", "v1.0.0", "1..0", "", "1.0.0+b",
                          " 1.0.0", "1.0.0 ", "+1.0.0", "1.-0.0", "..", "1.0.", "\u0661.0.0"}) {
    EXPECT_FALSE(is_valid_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace keldrun::dsl
