/*
 * Tests the built-in agent catalogue. all() and list_prebuilt() must return the same sixteen
 * agents in a fixed order, with fixed tiers, output channels, tools and approval flags. prebuilt()
 * finds an agent only by its exact name. list_prebuilt_json() and to_json() write records with a
 * fixed member order, checked by substrings and by a SHA-256 fingerprint of the whole listing.
 */
#include "components/prebuilt.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "text/sha256.h"

namespace keldrun::components {
namespace {

using llm::ModelTier;

TEST(PrebuiltCatalogue, AgentsInCatalogueOrder) {
  // One expected agent per row; the table's order is the order all() must return.
  struct Row {
    const char* name;
    ModelTier tier;
    const char* output_channel;
  };
  const Row rows[] = {
      {"summarizer", ModelTier::Fast, "summary"},
      {"classifier", ModelTier::Fast, "label"},
      {"extractor", ModelTier::Fast, "extracted"},
      {"sqlGenerator", ModelTier::Balanced, "sql"},
      {"ragAnswerer", ModelTier::Balanced, "answer"},
      {"refundApprover", ModelTier::Balanced, "refundDecision"},
      {"translator", ModelTier::Fast, "translation"},
      {"sentimentAnalyzer", ModelTier::Fast, "sentiment"},
      {"entityExtractor", ModelTier::Fast, "entities"},
      {"piiRedactor", ModelTier::Fast, "redacted"},
      {"intentClassifier", ModelTier::Fast, "intent"},
      {"titleGenerator", ModelTier::Fast, "title"},
      {"keywordExtractor", ModelTier::Fast, "keywords"},
      {"questionAnswerer", ModelTier::Balanced, "answer"},
      {"codeReviewer", ModelTier::Frontier, "review"},
      {"copyEditor", ModelTier::Creative, "edited"},
  };
  std::vector<PrebuiltAgent> agents = all();
  // ASSERT rather than EXPECT, so a count mismatch stops the test before rows[i] is read past its
  // end.
  ASSERT_EQ(agents.size(), std::size(rows));
  for (size_t i = 0; i < agents.size(); ++i) {
    const PrebuiltAgent& a = agents[i];
    EXPECT_EQ(a.name, rows[i].name);
    EXPECT_EQ(a.tier, rows[i].tier) << a.name;
    EXPECT_EQ(a.output_channel, rows[i].output_channel) << a.name;
    // Only refundApprover carries a tool ("refund") and suspends for approval; every other agent
    // must have an empty tool list and no suspension.
    bool refund = a.name == "refundApprover";
    EXPECT_EQ(a.tool_names, refund ? std::vector<std::string>{"refund"} : std::vector<std::string>{})
        << a.name;
    EXPECT_EQ(a.suspend_for_approval, refund) << a.name;
    EXPECT_FALSE(a.description.empty() || a.system_prompt.empty()) << a.name;
  }
  // Compared with the whole vector, so list_prebuilt must match all() element for element, in the
  // same order.
  EXPECT_EQ(list_prebuilt(), agents);
}

TEST(PrebuiltCatalogue, TextsAreExact) {
  // Quotes, backticks and brackets belong to the texts.
  EXPECT_EQ(prebuilt("classifier")->system_prompt,
            "You are a text classifier. Classify the user's input into exactly one of the "
            "following labels: \"positive\", \"negative\", \"neutral\", \"question\", \"spam\". "
            "Respond with the single label only, lowercase, no punctuation or explanation.");
  EXPECT_EQ(prebuilt("refundApprover")->description,
            "Decides whether to issue a refund and routes the action through a human approval "
            "gate before calling the `refund` tool.");
  // A fingerprint of the whole listing pins every description and prompt.
  EXPECT_EQ(text::sha256_hex(list_prebuilt_json()),
            "8947c68752692d9393f77ce1799a47da414b7284d62f249bc9736249fa579fd2");
}

TEST(PrebuiltCatalogue, LookupIsExact) {
  ASSERT_TRUE(prebuilt("summarizer").has_value());
  // The first and last catalogue entries tie lookup to both ends of all().
  EXPECT_EQ(*prebuilt("summarizer"), all().front());
  EXPECT_EQ(*prebuilt("copyEditor"), all().back());
  // Lookup is case-sensitive and does not trim: changed case, a leading or trailing space, and the
  // empty name all miss.
  for (const char* miss : {"Summarizer", " summarizer", "summarizer ", "", "copyeditor"}) {
    EXPECT_FALSE(prebuilt(miss).has_value()) << miss;
  }
}

TEST(PrebuiltCatalogue, JsonKeepsFieldOrder) {
  std::string listing = list_prebuilt_json();
  // The opening bytes fix the first three members of a record: name, description, tier, then
  // systemPrompt.
  EXPECT_TRUE(listing.starts_with(
      R"([{"name":"summarizer","description":"Condenses input text into a short, faithful summary.",)"
      R"("tier":"fast","systemPrompt":"You are a precise summarizer. )"))
      << listing.substr(0, 200);
  // The refund record ends with toolNames, suspendForApproval, outputChannel, in that order, with
  // no member after outputChannel.
  EXPECT_NE(listing.find(R"("toolNames":["refund"],"suspendForApproval":true,"outputChannel":"refundDecision"})"),
            std::string::npos);
  EXPECT_NE(listing.find(R"("tier":"creative")"), std::string::npos);
  // The listing must close right after copyEditor's record, which has no tools and no suspension.
  EXPECT_TRUE(listing.ends_with(R"("toolNames":[],"suspendForApproval":false,"outputChannel":"edited"}])"));

  auto parsed = json::parse(listing);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 16u);
  // Each record has exactly seven members, so no field is added or dropped.
  for (const json::Value& record : parsed->as_array()) EXPECT_EQ(record.size(), 7u);
  // A single agent serialised alone (index 4, ragAnswerer) uses the same member order as in the
  // listing.
  EXPECT_TRUE(to_json(all()[4]).starts_with(
      R"({"name":"ragAnswerer","description":"Answers a question grounded in retrieved documents. )"
      R"(Composed as a graph: the `retriever` component fetches)"));
}

}  // namespace
}  // namespace keldrun::components
