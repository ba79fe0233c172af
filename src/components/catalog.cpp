/*
 * Holds the static description of every component kind: for each, its parameters with their types,
 * roles, defaults, choices and nested members, a one-line summary, and an example parameter object
 * with example channels. The tables are constexpr arrays of ParamSpec that the ComponentSpec
 * entries view through spans, and shared specs such as kInto or kTopK are copied into several
 * tables. Lookups scan kSpecs linearly. describe_components_json walks the same table to emit a
 * JSON array, recursing through write_params and write_param for nested members and parsing each
 * stored JSON text before writing it.
 */
#include "components/catalog.h"

#include <array>

#include "json/reader.h"
#include "json/writer.h"

namespace keldrun::components {
namespace {

using enum ParamType;
using enum ParamRole;

// Parameters that most kinds share.
constexpr ParamSpec kFrom{"from", String, true, "Channel to read.", {}, Input};
// Shared specs are copied by value into the tables that list them, so editing kInto changes every
// kind that uses it; kinds whose result needs a different description spell out their own into.
constexpr ParamSpec kInto{"into", String, true, "Channel to write the result to.", {}, Output};

// Choice lists that write_param emits as a choices array; kOps serves both metadataFilter and the
// predicate of conditionalRouter.
constexpr std::string_view kRoles[] = {"user", "assistant", "system"};
constexpr std::string_view kOps[] = {"exists", "absent", "equals", "notEquals", "contains",
                                     "gt",     "lt",     "gte",    "lte"};

// Members of promptBuilder's optional capsule object; write_param nests them under a members key
// of the capsule parameter.
constexpr ParamSpec kCapsule[] = {
    {"into", String, true, "Channel to write the capsule to.", {}, Output},
    {"chunksFrom", String, true, "Channel holding the chunks that went into the prompt.", {}, Input},
    {"queryFrom", String, true, "Channel holding the query; its SHA-256 is recorded.", {}, Input},
    {"discardedFrom", StringArray, false, "Channels holding chunks that were left out.", {}, Inputs},
};
// After the meaning, the positional fields are the default as JSON text, the role, the choices and
// the nested members; fields left out take ParamSpec's defaults, and an empty default means none
// is written.
constexpr ParamSpec kPromptBuilder[] = {
    {"template", String, true, "Prompt text; each {{name}} is replaced by the text of that channel.",
     {}, Template},
    kInto,
    {"capsule", Object, false,
     "Also record which chunks went into the prompt, which were discarded, and hashes of the "
     "prompt and the query.",
     {}, Setting, {}, kCapsule},
};

// expectType has no default, so none is written for it; requiredKeys defaults to the JSON text [],
// which write_param parses into an empty array.
constexpr ParamSpec kJsonValidator[] = {
    {"from", String, true, "Channel holding the value to check (a string is checked as a string).",
     {}, Input},
    {"okInto", String, true, "Channel to write true or false to.", {}, Output},
    {"errorsInto", String, true, "Channel to write the list of error texts to.", {}, Output},
    {"expectType", String, false,
     "The JSON type the value must have: null, boolean, number, string, array or object."},
    {"requiredKeys", StringArray, false, "Members the value, an object, must have.", "[]"},
};

// Both parameters are spelled out instead of using kFrom and kInto, because each carries a meaning
// specific to this kind.
constexpr ParamSpec kOutputParser[] = {
    {"from", String, true, "Channel holding the text, for example a model's answer.", {}, Input},
    {"into", String, true, "Channel to write the first JSON object or array found (null if none) to.",
     {}, Output},
};

// Both condition members are optional in the spec, so a rule holding only a route passes this
// description and, as kRouter's meaning says, never matches.
constexpr ParamSpec kRule[] = {
    {"route", String, true, "Route chosen when the rule matches."},
    {"equals", String, false, "Matches when the text equals this."},
    {"contains", String, false, "Matches when the text contains this (case-sensitive)."},
};
// rules is an array of objects, and kRule passed as members describes each element.
constexpr ParamSpec kRouter[] = {
    {"from", String, true, "Channel whose text is matched.", {}, Input},
    {"into", String, true, "Channel to write the chosen route name to.", {}, Output},
    {"defaultRoute", String, true, "Route when no rule matches."},
    {"rules", ObjectArray, true,
     "Rules tried in order; a rule matches when all of its conditions hold, and a rule without "
     "a condition never matches.",
     {}, Setting, {}, kRule},
};

// The fixed-document retrievers read these; bm25Retriever adds its constants before docs.
constexpr ParamSpec kQuery{"query", String, true,
                           "Channel holding the query, or the query text itself.", {}, Query};
// Defaults are JSON texts, so 4 here is written as a number, while string defaults such as idKey's
// carry their own quotes inside the literal.
constexpr ParamSpec kTopK{"k", Integer, false, "How many documents to keep.", "4"};
// Documents is its own ParamType, named "array of documents" in the output; the retrieval examples
// fill it from the shared document list.
constexpr ParamSpec kDocs{"docs", Documents, true,
                          "The documents to search: objects with a string id and content."};
// retriever and keywordRetriever.
constexpr ParamSpec kRetriever[] = {kQuery, kInto, kTopK, kDocs};

// k is written out here instead of reusing kTopK because it counts chunks, not documents; its
// default stays 4.
constexpr ParamSpec kSemanticRetriever[] = {
    {"queryEmbeddingFrom", String, true, "Channel holding the query vector (numbers).", {}, Input},
    {"chunksFrom", String, true,
     "Channel holding the chunks, objects with an id, content and embedding.", {}, Input},
    kInto,
    {"k", Integer, false, "How many chunks to keep.", "4"},
};

// query here is an optional Input channel, unlike kQuery, which is required and has the Query
// role.
constexpr ParamSpec kReranker[] = {
    {"from", String, true, "Channel holding the items to re-score.", {}, Input},
    kInto,
    {"query", String, false,
     "Channel holding the query; without it the items keep their own scores.", {}, Input},
};

// Each boolean default is the JSON text false, so all four flags are off unless given, matching
// the textCleaner builder.
constexpr ParamSpec kTextCleaner[] = {
    kFrom,
    kInto,
    {"lowercase", Boolean, false, "Lower-case the text (full Unicode case mapping).", "false"},
    {"stripHtml", Boolean, false, "Drop HTML tags (entities are kept).", "false"},
    {"collapseWhitespace", Boolean, false, "Turn every run of white space into one space.", "false"},
    {"trim", Boolean, false, "Remove white space at both ends.", "false"},
};

constexpr std::string_view kSplitBy[] = {"chars", "sentences"};
// by takes one of the kSplitBy values, so write_param lists them as its choices.
constexpr ParamSpec kDocumentSplitter[] = {
    kFrom,
    {"into", String, true, "Channel to write the list of chunks to.", {}, Output},
    {"by", String, true, "Unit of size and overlap.", {}, Setting, kSplitBy},
    {"size", Integer, true, "Characters or sentences per chunk, at least 1."},
    {"overlap", Integer, false, "Characters or sentences neighbouring chunks share; below size.",
     "0"},
};

// htmlToText needs only the shared from and into specs.
constexpr ParamSpec kHtmlToText[] = {
    kFrom,
    kInto,
};

// header defaults to true and delimiter to the JSON text of a one-character string.
constexpr ParamSpec kCsvParser[] = {
    {"from", String, true, "Channel holding the delimited text.", {}, Input},
    {"into", String, true, "Channel to write the list of rows to.", {}, Output},
    {"header", Boolean, false,
     "The first non-blank line names the columns and rows become objects; otherwise rows are "
     "arrays.",
     "true"},
    {"delimiter", String, false, "The one character between cells (no quoting).", "\",\""},
};

// fromChannels has the Inputs role, the plural input role for a list of channel names, as in
// listJoiner and mergeRanker.
constexpr ParamSpec kDocumentJoiner[] = {
    {"into", String, true, "Channel to write the joined list to.", {}, Output},
    {"dedupeBy", String, false, "Member whose text identifies an item; later repeats are dropped."},
    {"fromChannels", StringArray, true, "Channels whose lists are joined, in this order.", {},
     Inputs},
};

// key is optional and has no default, so without it the description shows only name, type,
// required, role and meaning.
constexpr ParamSpec kDeduplicator[] = {
    {"from", String, true, "Channel holding the list.", {}, Input},
    {"into", String, true, "Channel to write the list without repeats to.", {}, Output},
    {"key", String, false,
     "Member whose text identifies an item; without it the whole item is compared."},
};

// The ellipsis default is a JSON string literal spelled with escaped bytes; write_param parses it
// like any other default.
constexpr ParamSpec kTruncator[] = {
    kFrom,
    kInto,
    {"maxChars", Integer, true, "Most characters to keep, the ellipsis included."},
    {"ellipsis", String, false, "Text put at the end of a shortened text.", "\"\xE2\x80\xA6\""},
};

// group and all carry defaults while pattern has none and is required.
constexpr ParamSpec kRegexExtractor[] = {
    kFrom,
    {"into", String, true, "Channel to write the match (null if none) or the list of matches to.",
     {}, Output},
    {"pattern", String, true,
     "Literal text to find; a leading ^ anchors it at the start, a trailing $ at the end."},
    {"group", Integer, false, "Only 0, the whole match, ever matches.", "0"},
    {"all", Boolean, false, "Find every occurrence and write a list.", "false"},
};

// template is optional and has no default, so no default member is written for it.
constexpr ParamSpec kAnswerBuilder[] = {
    {"from", String, true, "Channel holding the answer.", {}, Input},
    kInto,
    {"contextFrom", String, false,
     "Channel holding the documents to cite as numbered sources.", {}, Input},
    {"template", String, false,
     "Layout of the result, with {{answer}} and {{citations}} as the only placeholders."},
};

// mapping has no members list: its keys are the output names, which differ from one use to the
// next.
constexpr ParamSpec kFieldMapper[] = {
    {"from", String, true, "Channel holding the object to reshape.", {}, Input},
    {"into", String, true, "Channel to write the new object to.", {}, Output},
    {"mapping", Object, true,
     "For each output key, the dotted path of the input value (null when it does not resolve)."},
};

// finalOnly defaults to false, and path has neither a default nor a required flag.
constexpr ParamSpec kFieldExtractor[] = {
    {"from", String, true, "Channel holding the value.", {}, Input},
    kInto,
    {"path", String, false, "Dotted path into the value."},
    {"finalOnly", Boolean, false,
     "Of a text containing \"final:\", keep only what follows the last one, trimmed.", "false"},
};

// The into here names the companion Discarded channel, so kInto is not reused; k1 and b default to
// 1.2 and 0.75.
constexpr ParamSpec kBm25Retriever[] = {
    kQuery,
    {"into", String, true,
     "Channel to write the kept documents to; the others go to the same name followed by "
     "Discarded.",
     {}, Output},
    kTopK,
    {"k1", Number, false, "Term-frequency saturation.", "1.2"},
    {"b", Number, false, "Document-length normalisation.", "0.75"},
    kDocs,
};

// stride is the distance between window starts, so the default stride 1 with windowSize 3 makes
// neighbouring windows share 2 sentences.
constexpr ParamSpec kSentenceWindowSplitter[] = {
    kFrom,
    {"into", String, true, "Channel to write the list of windows to.", {}, Output},
    {"windowSize", Integer, false, "Sentences per window, at least 1.", "3"},
    {"stride", Integer, false, "Sentences from one window's start to the next; 1 to windowSize.",
     "1"},
};

// confidenceInto is optional yet has the Output role, so a role says nothing about whether a
// parameter is required.
constexpr ParamSpec kLanguageDetector[] = {
    kFrom,
    {"into", String, true, "Channel to write the language code (en, fr, es, de, it or und) to.",
     {}, Output},
    {"confidenceInto", String, false, "Channel to write the share of stop words that decided to.",
     {}, Output},
};

// value is the only parameter in these tables with a required_when text; the empty braces before
// it leave the default, the choices and the members unset.
constexpr ParamSpec kMetadataFilter[] = {
    {"from", String, true, "Channel holding the list.", {}, Input},
    {"into", String, true, "Channel to write the kept items to.", {}, Output},
    {"field", String, true, "Dotted path of the tested value in each item, such as metadata.lang."},
    {"op", String, true, "The test.", {}, Setting, kOps},
    {"value", Any, false, "What the field is compared with; a number for gt, lt, gte and lte.", {},
     Setting, {}, {}, "op is not exists or absent"},
};

// The mode default "concat" and the kJoinModes choices match the three modes the listJoiner
// builder accepts.
constexpr std::string_view kJoinModes[] = {"concat", "union", "interleave"};
constexpr ParamSpec kListJoiner[] = {
    {"into", String, true, "Channel to write the joined list to.", {}, Output},
    {"mode", String, false,
     "concat appends the lists, union also drops repeats, interleave takes one of each in turn.",
     "\"concat\"", Setting, kJoinModes},
    {"fromChannels", StringArray, true, "Channels whose lists are joined, in this order.", {},
     Inputs},
};

// k has neither a default nor a required flag; its meaning says every item is kept when it is
// unset, and rrfK defaults to 60.
constexpr ParamSpec kMergeRanker[] = {
    {"into", String, true,
     "Channel to write the fused list to; the items beyond k go to the same name followed by "
     "Discarded.",
     {}, Output},
    {"idKey", String, false, "Member that identifies an item across lists.", "\"id\""},
    {"k", Integer, false, "How many items to keep; all when not set."},
    {"rrfK", Number, false, "Reciprocal-rank-fusion constant.", "60"},
    {"fromChannels", StringArray, true, "Channels holding the ranked lists.", {}, Inputs},
};

constexpr std::string_view kMetrics[] = {"tokenF1", "overlap", "exact"};
// metric is limited to kMetrics with tokenF1 as its default, and threshold defaults to 0.5.
constexpr ParamSpec kEvaluator[] = {
    {"expectedFrom", String, true, "Channel holding the expected answer.", {}, Input},
    {"actualFrom", String, true, "Channel holding the answer to score.", {}, Input},
    {"into", String, true, "Channel to write the score, from 0 to 1, to.", {}, Output},
    {"metric", String, false, "How the two texts are compared.", "\"tokenF1\"", Setting, kMetrics},
    {"passInto", String, false, "Channel to write whether the score reaches threshold to.", {},
     Output},
    {"threshold", Number, false, "Lowest passing score.", "0.5"},
};

// role is limited to kRoles; content is a Template and contentFrom an Input, and since neither is
// required the choice between them is stated only in the meanings.
constexpr ParamSpec kMessage[] = {
    {"role", String, true, "Who speaks.", {}, Setting, kRoles},
    {"content", String, false, "Message text; each {{name}} is replaced by that channel's text.",
     {}, Template},
    {"contentFrom", String, false, "Channel holding the message text, when content is not set.",
     {}, Input},
};
constexpr ParamSpec kChatMessageBuilder[] = {
    {"into", String, true, "Channel to write the list of { role, content } messages to.", {},
     Output},
    {"systemFrom", String, false,
     "Channel holding a system prompt, put first when it is not empty.", {}, Input},
    {"messages", ObjectArray, true, "The messages, each with content or contentFrom.", {}, Setting,
     {}, kMessage},
};

// A predicate's field starts at a channel name, so user.age reads member age of channel user, as
// in the conditionalRouter example.
constexpr ParamSpec kPredicate[] = {
    {"field", String, true, "Dotted path into the channels: a channel name, then its members."},
    {"op", String, true, "The test.", {}, Setting, kOps},
    {"value", Any, false, "What the field is compared with.", "null"},
};
// when nests a single predicate object through members, and branches nests kBranch, so
// conditionalRouter's description has members two levels deep.
constexpr ParamSpec kBranch[] = {
    {"route", String, true, "Route chosen when the predicate holds."},
    {"when", Object, true, "The predicate.", {}, Setting, {}, kPredicate},
};
// Branches are tried in order and defaultRoute is required, so a route is always written even when
// no branch holds.
constexpr ParamSpec kConditionalRouter[] = {
    {"into", String, true, "Channel to write the chosen route name to.", {}, Output},
    {"defaultRoute", String, true, "Route when no branch matches."},
    {"branches", ObjectArray, true, "Branches tried in order; the first that holds wins.", {},
     Setting, {}, kBranch},
};

// store has the Store role; left unset, the into channel serves as the store, as in the
// documentWriter example where library is both.
constexpr ParamSpec kDocumentWriter[] = {
    {"from", String, true, "Channel holding the new items.", {}, Input},
    {"into", String, true, "Channel to write the stored list followed by the new items to.", {},
     Output},
    {"store", String, false, "Channel holding the list so far; the into channel when not set.", {},
     Store},
    {"dedupeBy", String, false,
     "Member whose text identifies an item; an item already stored wins over a new one."},
};

// seed defaults to the JSON string council and decides the shuffled order.
constexpr ParamSpec kCouncilAnonymize[] = {
    {"into", String, true, "Channel to write the list of { label, content, memberId } to.", {},
     Output},
    {"seed", String, false, "Decides the shuffled order.", "\"council\""},
    {"fromChannels", StringArray, true, "Channels holding each member's answer.", {}, Inputs},
};

// reviewsFrom lists the review channels; fieldFrom holds the labelled answers that
// councilAnonymize produces.
constexpr ParamSpec kCouncilAggregate[] = {
    {"into", String, true, "Channel to write the labels to, best first.", {}, Output},
    {"fieldFrom", String, true, "Channel holding the labelled answers (from councilAnonymize).", {},
     Input},
    {"reviewsFrom", StringArray, true,
     "Channels holding the reviews; the labels each names, in order, earn Borda points.", {},
     Inputs},
};

// The documents the retrieval examples search.
#define KELDRUN_DOCS                                                                              \
  R"([{"id":"reset","content":"To reset your password, open Settings and choose Security."},)"   \
  R"({"id":"billing","content":"Invoices are sent on the first day of every month."},)"          \
  R"({"id":"login","content":"If you cannot log in, reset your password or contact support."},)"  \
  R"({"id":"refund","content":"Refunds reach your account within five days."},)"                 \
  R"({"id":"shipping","content":"Orders ship from our warehouse every weekday."}])"

// Each entry is the kind, the summary, the parameter table, then example params and example
// channels as raw JSON texts. describe_components_json emits the kinds in this order and
// find_component_spec searches them in it, so a repeated kind would only ever find its first
// entry. The retrieval examples splice the shared document list into their params text by literal
// concatenation before the closing brace, and the macro is undefined right after the table.
constexpr ComponentSpec kSpecs[] = {
    {"promptBuilder", "Fill a prompt template with channel texts.", kPromptBuilder,
     R"({"template":"Answer {{question}} using {{context}}","into":"prompt"})",
     R"({"question":"why is the sky blue?","context":"Rayleigh scattering."})"},
    {"jsonValidator", "Check a value's JSON type and required keys.", kJsonValidator,
     R"({"from":"reply","okInto":"ok","errorsInto":"errors","expectType":"object","requiredKeys":["answer","sources"]})",
     R"({"reply":{"answer":"42"}})"},
    {"outputParser", "Pull the first JSON object or array out of free text.", kOutputParser,
     R"({"from":"reply","into":"parsed"})",
     R"({"reply":"Sure! {\"answer\": 42} Hope that helps."})"},
    {"router", "Pick a route by matching a channel's text against rules.", kRouter,
     R"({"from":"message","into":"route","defaultRoute":"other","rules":[{"route":"billing","contains":"invoice"},{"route":"greeting","equals":"hello"}]})",
     R"({"message":"where is my invoice?"})"},
    {"retriever", "Rank fixed documents by similarity of a character-bucket embedding.",
     kRetriever, R"({"query":"question","into":"hits","k":2,"docs":)" KELDRUN_DOCS "}",
     R"({"question":"reset password"})"},
    {"semanticRetriever", "Rank chunks by cosine similarity of their embeddings to a query vector.",
     kSemanticRetriever,
     R"({"queryEmbeddingFrom":"queryVector","chunksFrom":"chunks","into":"hits","k":1})",
     R"({"queryVector":[1,0],"chunks":[{"id":"a","content":"alpha","embedding":[1,0]},{"id":"b","content":"beta","embedding":[0,1]}]})"},
    {"reranker", "Re-score and re-order a list of documents, recording the stage.", kReranker,
     R"({"from":"hits","into":"ranked","query":"question"})",
     R"({"question":"reset password","hits":[{"id":"billing","content":"Invoices","score":0.9},{"id":"reset","content":"reset your password","score":0.2}]})"},
    {"textCleaner", "Lower-case, strip tags, collapse white space or trim a text.", kTextCleaner,
     R"({"from":"raw","into":"clean","stripHtml":true,"collapseWhitespace":true})",
     R"({"raw":"<p>Reset   your <b>password</b></p>"})"},
    {"documentSplitter", "Cut a text into chunks of characters or sentences.", kDocumentSplitter,
     R"({"from":"text","into":"chunks","by":"sentences","size":2,"overlap":1})",
     R"({"text":"One. Two. Three. Four."})"},
    {"htmlToText", "Drop HTML tags and decode the basic entities.", kHtmlToText,
     R"({"from":"page","into":"text"})", R"({"page":"<p>Fish &amp; chips</p>"})"},
    {"csvParser", "Parse delimited text into rows.", kCsvParser, R"({"from":"csv","into":"rows"})",
     R"({"csv":"name,age\nAda,36\nAlan,41\n"})"},
    {"documentJoiner", "Concatenate the lists of several channels.", kDocumentJoiner,
     R"({"into":"all","dedupeBy":"id","fromChannels":["web","wiki"]})",
     R"({"web":[{"id":"a"},{"id":"b"}],"wiki":[{"id":"b"},{"id":"c"}]})"},
    {"deduplicator", "Drop repeated items from a list, keeping the first.", kDeduplicator,
     R"({"from":"docs","into":"unique","key":"id"})",
     R"({"docs":[{"id":1,"t":"a"},{"id":1,"t":"b"},{"id":2,"t":"c"}]})"},
    {"truncator", "Shorten a text to a number of characters.", kTruncator,
     R"({"from":"text","into":"short","maxChars":12})", R"({"text":"A rather long sentence"})"},
    {"regexExtractor", "Find a literal, optionally anchored, text.", kRegexExtractor,
     R"({"from":"log","into":"errors","pattern":"ERROR","all":true})",
     R"({"log":"ERROR: disk full; retried; ERROR: gave up"})"},
    {"answerBuilder", "Append numbered sources to an answer.", kAnswerBuilder,
     R"({"from":"answer","into":"reply","contextFrom":"hits"})",
     R"({"answer":"Open Settings.","hits":[{"id":"reset","content":"Open Settings and choose Security."}]})"},
    {"fieldMapper", "Build an object from dotted paths into another.", kFieldMapper,
     R"({"from":"user","into":"profile","mapping":{"name":"name","city":"address.city"}})",
     R"({"user":{"name":"Ada","address":{"city":"London"}}})"},
    {"fieldExtractor", "Pick one value, optionally the final answer of an agent trace.",
     kFieldExtractor, R"({"from":"trace","into":"answer","finalOnly":true})",
     R"({"trace":"thought: easy\nfinal: 42"})"},
    {"bm25Retriever", "Rank fixed documents with Okapi BM25.", kBm25Retriever,
     R"({"query":"question","into":"hits","k":2,"docs":)" KELDRUN_DOCS "}",
     R"({"question":"reset password"})"},
    {"keywordRetriever", "Rank fixed documents by the share of query words they contain.",
     kRetriever, R"({"query":"question","into":"hits","k":2,"docs":)" KELDRUN_DOCS "}",
     R"({"question":"reset password"})"},
    {"sentenceWindowSplitter", "Cut a text into overlapping windows of sentences.",
     kSentenceWindowSplitter, R"({"from":"text","into":"windows","windowSize":2})",
     R"({"text":"One. Two. Three. Four."})"},
    {"languageDetector", "Name a text's language from its common short words.",
     kLanguageDetector, R"({"from":"text","into":"lang","confidenceInto":"confidence"})",
     R"({"text":"the cat and the dog"})"},
    {"metadataFilter", "Keep the items whose field passes a test.", kMetadataFilter,
     R"({"from":"docs","into":"french","field":"metadata.lang","op":"equals","value":"fr"})",
     R"({"docs":[{"id":"a","metadata":{"lang":"fr"}},{"id":"b","metadata":{"lang":"en"}}]})"},
    {"listJoiner", "Join the lists of several channels by concatenation, union or interleaving.",
     kListJoiner, R"({"into":"all","mode":"interleave","fromChannels":["a","b"]})",
     R"({"a":[1,2,3],"b":["x"]})"},
    {"mergeRanker", "Fuse ranked lists by reciprocal rank.", kMergeRanker,
     R"({"into":"fused","fromChannels":["lexical","vector"]})",
     R"({"lexical":[{"id":"a"},{"id":"b"}],"vector":[{"id":"b"},{"id":"c"}]})"},
    {"evaluator", "Score an answer against the expected one.", kEvaluator,
     R"({"expectedFrom":"expected","actualFrom":"answer","into":"score","passInto":"passed"})",
     R"({"expected":"the cat sat","answer":"The cat!"})"},
    {"chatMessageBuilder", "Assemble a list of chat messages.", kChatMessageBuilder,
     R"({"into":"messages","systemFrom":"system","messages":[{"role":"user","content":"Summarise: {{text}}"}]})",
     R"({"system":"Be brief.","text":"Invoices are sent monthly."})"},
    {"conditionalRouter", "Pick a route by testing values in the channels.", kConditionalRouter,
     R"({"into":"route","defaultRoute":"minor","branches":[{"route":"adult","when":{"field":"user.age","op":"gte","value":18}}]})",
     R"({"user":{"age":21}})"},
    {"documentWriter", "Append new items to a stored list.", kDocumentWriter,
     R"({"from":"incoming","into":"library","dedupeBy":"id"})",
     R"({"library":[{"id":"a"}],"incoming":[{"id":"a"},{"id":"b"}]})"},
    {"councilAnonymize", "Shuffle council members' answers and label them A, B, C...",
     kCouncilAnonymize, R"({"into":"answers","fromChannels":["alice","bob"]})",
     R"({"alice":"Paris","bob":{"content":"Lyon"}})"},
    {"councilAggregate", "Rank labelled answers by Borda count over the reviews.",
     kCouncilAggregate, R"({"into":"ranking","fieldFrom":"answers","reviewsFrom":["review1","review2"]})",
     R"({"answers":[{"label":"A"},{"label":"B"}],"review1":"B > A","review2":"B, then A"})"},
};

#undef KELDRUN_DOCS

// Declared ahead because write_param and write_params call each other for nested members.
void write_params(json::Writer& w, std::span<const ParamSpec> params);

// The table's JSON texts are constants that the tests parse; one that did not parse would be a
// broken invariant, so value() throws rather than going on.
void write_param(json::Writer& w, const ParamSpec& p) {
  w.begin_object();
  w.field("name", p.name);
  w.field("type", param_type_name(p.type));
  w.field("required", p.required);
  // An empty default_json means no default; otherwise the stored text is parsed and written as a
  // JSON value, so "4" comes out as a number and a quoted text as a string.
  if (!p.default_json.empty()) {
    w.key("default");
    w.value(json::parse(p.default_json).value());
  }
  // choices and requiredWhen appear only when set, while name, type, required, role and meaning
  // are always written, in that order.
  if (!p.choices.empty()) {
    w.key("choices").begin_array();
    for (std::string_view c : p.choices) w.string(c);
    w.end_array();
  }
  if (!p.required_when.empty()) w.field("requiredWhen", p.required_when);
  w.field("role", param_role_name(p.role));
  w.field("meaning", p.meaning);
  // Recursion stops at specs with no members; promptBuilder's capsule goes one level deep and
  // conditionalRouter's branches two.
  if (!p.members.empty()) {
    w.key("members");
    write_params(w, p.members);
  }
  w.end_object();
}

void write_params(json::Writer& w, std::span<const ParamSpec> params) {
  w.begin_array();
  for (const ParamSpec& p : params) write_param(w, p);
  w.end_array();
}

}  // namespace

// The span views the static table directly, so it stays valid for the whole run of the program.
std::span<const ComponentSpec> component_specs() { return kSpecs; }

// Linear scan over the 31 entries with an exact, case-sensitive comparison; returns nullptr for an
// unknown kind.
const ComponentSpec* find_component_spec(std::string_view kind) {
  for (const ComponentSpec& spec : kSpecs) {
    if (spec.kind == kind) return &spec;
  }
  return nullptr;
}

std::string_view param_type_name(ParamType type) {
  // The switch covers every enumerator; the trailing return is reached only for a value outside
  // them, such as one cast from an integer.
  switch (type) {
    case String: return "string";
    case Boolean: return "boolean";
    case Integer: return "integer";
    case Number: return "number";
    case StringArray: return "array of strings";
    case Documents: return "array of documents";
    case ObjectArray: return "array of objects";
    case Object: return "object";
    case Any: return "any";
  }
  return "any";
}

std::string_view param_role_name(ParamRole role) {
  // Same shape as param_type_name: an out-of-range role falls through the switch to "setting".
  switch (role) {
    case Setting: return "setting";
    case Input: return "input";
    case Inputs: return "inputs";
    case Output: return "output";
    case Query: return "query";
    case Template: return "template";
    case Store: return "store";
  }
  return "setting";
}

// Emits an array with one object per kind in kSpecs order: kind, summary, params, and an example
// whose params and channels are parsed from their stored texts so that they appear as JSON values,
// not strings.
std::string describe_components_json() {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const ComponentSpec& spec : kSpecs) {
    w.begin_object();
    w.field("kind", spec.kind);
    w.field("summary", spec.summary);
    w.key("params");
    write_params(w, spec.params);
    w.key("example").begin_object();
    w.key("params").value(json::parse(spec.example_params).value());
    w.key("channels").value(json::parse(spec.example_channels).value());
    w.end_object();
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace keldrun::components
