// How the cost of every component kind and every parser grows with its input. Each row feeds
// inputs of 1x, 10x and 100x a base size, shaped to be a worst case for that kind (descending
// keys, repeated names, unmatched brackets, long lists beside short ones, ...), and prints the
// growth of the CPU time per 10x. Linear work grows about 10x, n log n a little more; the goal
// is at most 15 for every row.
//
// Then the "no growth" rows: resident memory after the first 1,000 and after the last of
// 100,000 run_component calls, and after the first 1,000 and the last of the steps of a
// 100,000-step runtime loop.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "async/task.h"
#include "graph/definition.h"
#include "json/reader.h"
#include "json/writer.h"
#include "loop_graph.h"
#include "runtime/graph_runtime.h"
#include "sdk/facade.h"
#include "sdk/run_component.h"

namespace {

using namespace keldrun;

// Reads CLOCK_PROCESS_CPUTIME_ID, the CPU time of the whole process with kernel time included.
// Time spent waiting for a core is not counted.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Resident memory in MB. Freed memory the allocator still holds is given back first, so the
// figure is what is live rather than what the allocator keeps for later.
double rss_mb() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  // /proc/self/statm begins with total program pages and then resident pages. The first is read
  // only to reach the second.
  long size = 0, resident = 0;
  statm >> size >> resident;
  // Resident pages times page size, in MB. For example, 25,600 pages of 4,096 bytes give 100.0 MB.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

std::string num(size_t i) { return std::to_string(i); }

// `pattern` repeated to at least `n` bytes (whole copies, so no character is cut).
std::string cycle(std::string_view pattern, size_t n) {
  std::string s;
  // Reserves one extra pattern because the last append can pass n by up to pattern.size() - 1
  // bytes. For example, cycle("ab", 5) returns "ababab", 6 bytes.
  s.reserve(n + pattern.size());
  while (s.size() < n) s.append(pattern);
  return s;
}

// Serializes s as a JSON string literal, with quotes and escapes, so generated text can be spliced
// into the JSON inputs below.
std::string quoted(std::string_view s) { return json::to_string(json::Value(s)); }

// A name whose byte order is the reverse of i's order: descending keys for ascending i.
std::string desc_name(const char* prefix, size_t i, size_t n) {
  char buf[48];
  // Nine zero-padded digits make byte order match numeric order. With n 1,000, i 0 gives
  // "k000001000" and i 999 gives "k000000001". i must not exceed n, because n - i is unsigned.
  std::snprintf(buf, sizeof buf, "%s%09zu", prefix, n - i);
  return buf;
}

// A JSON array text of `n` items made by `item(i)`.
std::string array_of(size_t n, const std::function<std::string(size_t)>& item) {
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    // A comma goes only before items after the first, so n 0 gives "[]".
    if (i) s += ",";
    s += item(i);
  }
  return s + "]";
}

// Both fields are JSON texts passed as they are to run_component: params configures the component,
// and channels is the object of its input channels.
struct Input {
  std::string params;
  std::string channels;
};

// A component row: the kind, what the shape is, the base size and the input for a size.
struct KindCase {
  const char* kind;
  const char* shape;
  size_t base;
  // Builds the input for n units. scaling_row calls it with the base, 10 times the base and 100
  // times the base.
  std::function<Input(size_t)> make;
};

std::vector<KindCase> kind_cases() {
  std::vector<KindCase> cases;
  auto add = [&](const char* kind, const char* shape, size_t base, std::function<Input(size_t)> f) {
    cases.push_back(KindCase{kind, shape, base, std::move(f)});
  };
  // Builds a template of n placeholders naming c0 to c49, all present as channels, followed by 2n
  // bytes of "{{" that are never closed. The capsule reads n chunks from "k", a query of at least
  // 6n bytes from "q" and n numbers from "d".
  add("promptBuilder", "placeholders, unmatched {{ tail, capsule of n chunks", 1000, [](size_t n) {
    std::string tpl;
    for (size_t i = 0; i < n; ++i) tpl += "x{{ c" + num(i % 50) + " }}";
    tpl += cycle("{{", 2 * n);
    std::string channels =
        R"({"q":)" + quoted(cycle("query ", 6 * n)) + R"(,"k":)" +
        array_of(n,
                 [](size_t i) {
                   return R"({"id":)" + num(i) + R"(,"provenance":[{"stage":"bm25"}]})";
                 }) +
        R"(,"d":)" + array_of(n, [](size_t i) { return num(i); });
    // The channels object is still open here; the return below appends its closing brace.
    for (size_t i = 0; i < 50; ++i) channels += ",\"c" + num(i) + "\":\"v\"";
    return Input{
        R"({"into":"p","template":)" + quoted(tpl) +
            R"(,"capsule":{"into":"cap","chunksFrom":"k","queryFrom":"q","discardedFrom":["d"]}})",
        channels + "}"};
  });
  add("jsonValidator", "n required keys, half missing, object of n members", 2000, [](size_t n) {
    std::string keys = array_of(n, [](size_t i) { return quoted("k" + num(i)); });
    std::string obj = "{";
    // Only even i add a member, so the object has about n / 2 members with zero-padded descending
    // names. These are a different form from the required keys "k0", "k1", and so on. The expected
    // type is array, but the value is an object.
    for (size_t i = 0; i < n; i += 2) obj += (i ? "," : "") + quoted(desc_name("k", i, n)) + ":1";
    return Input{
        R"({"from":"x","okInto":"ok","errorsInto":"e","expectType":"array","requiredKeys":)" +
            keys + "}",
        R"({"x":)" + obj + "}}"};
  });
  add("outputParser", "noise, then brackets and escapes inside strings", 2000, [](size_t n) {
    std::string t = cycle("no brackets here ", 4 * n) + R"({"s":")" + cycle(R"(\"[{]}\\)", 8 * n) +
                    R"(","a":[)" + array_of(n, [](size_t i) { return "[" + num(i) + "]"; }) + "]}";
    return Input{R"({"from":"t","into":"v"})", R"({"t":)" + quoted(t) + "}"};
  });
  add("router", "a rule whose contains text almost matches everywhere", 2000, [](size_t n) {
    std::string rules = "[";
    // Ten rules compare against "zz", which the text never equals. The last rule looks for n 'a's
    // followed by 'b' in 4n 'a's: it matches a prefix of n characters at nearly every position and
    // never matches whole.
    for (size_t i = 0; i < 10; ++i) rules += R"({"route":"r)" + num(i) + R"(","equals":"zz"},)";
    rules += R"({"route":"near","contains":)" + quoted(std::string(n, 'a') + "b") + "}]";
    return Input{R"({"from":"t","into":"r","defaultRoute":"d","rules":)" + rules + "}",
                 R"({"t":)" + quoted(std::string(4 * n, 'a')) + "}"};
  });
  add("retriever", "n documents, a long query", 500, [](size_t n) {
    std::string docs = array_of(n, [](size_t i) {
      // Each content is 40 to 46 bytes' worth of a non-ASCII phrase, varying with i % 7. k equals
      // the number of documents.
      return R"({"id":"d)" + num(i) + R"(","content":)" +
             quoted(cycle("ünïcode text ", 40 + i % 7)) + "}";
    });
    return Input{R"({"query":"q","into":"h","k":)" + num(n) + R"(,"docs":)" + docs + "}",
                 R"({"q":)" + quoted(cycle("query words ", 10 * n)) + "}"};
  });
  add("semanticRetriever", "n chunks of equal score", 500, [](size_t n) {
    std::string chunks = array_of(n, [](size_t i) {
      // Every chunk has the same eight-element embedding with a string among its numbers. The
      // query embedding has seven numbers.
      return R"({"id":"c)" + num(i) + R"(","content":"x","embedding":[1,2,3,4,"skip",5,6,7]})";
    });
    return Input{R"({"queryEmbeddingFrom":"q","chunksFrom":"c","into":"o","k":)" + num(n) + "}",
                 R"({"q":[1,2,3,4,5,6,7],"c":)" + chunks + "}"};
  });
  add("reranker", "n items of equal score with provenance", 500, [](size_t n) {
    std::string items = array_of(n, [](size_t i) {
      // Every tenth item (i % 10 == 9) is a bare string instead of an object. All the objects
      // share the same content and provenance.
      return i % 10 == 9 ? std::string("\"not an object\"")
                         : R"({"id":")" + num(i) +
                               R"(","content":"same text","provenance":[{"stage":"bm25"}]})";
    });
    return Input{R"({"from":"a","into":"b","query":"q"})", R"({"q":"text","a":)" + items + "}"};
  });
  add("textCleaner", "every flag, tags, white space and non-ASCII capitals", 20000, [](size_t n) {
    return Input{
        R"({"from":"t","into":"o","lowercase":true,"stripHtml":true,"collapseWhitespace":true,"trim":true})",
        R"({"t":)" + quoted(cycle("  <b>ÀÉÎ</b> \u3000 WORD\t\n ", n)) + "}"};
  });
  add("documentSplitter", "sentences, window 5 with overlap 4", 10000, [](size_t n) {
    // With a window of 5 and an overlap of 4, consecutive chunks advance by one sentence.
    return Input{R"({"from":"t","into":"c","by":"sentences","size":5,"overlap":4})",
                 R"({"t":)" + quoted(cycle("A short one. Another? Yes!", n)) + "}"};
  });
  add("htmlToText", "nested entities and tags", 20000, [](size_t n) {
    return Input{R"({"from":"h","into":"t"})",
                 R"({"h":)" + quoted(cycle("<p>&amp;amp;lt; &lt;&gt;&quot;</p> > ", n)) + "}"};
  });
  add("csvParser", "header in descending order with repeated names", 1000, [](size_t n) {
    std::string text;
    // Names wrap at 90% of n, so the last tenth of the columns reuse earlier names. With n 1,000,
    // columns 900 to 999 repeat the names of columns 0 to 99. Every name is followed by a comma,
    // including the last.
    for (size_t j = 0; j < n; ++j) text += desc_name("c", j % (n - n / 10), n) + ",";
    text += "\n";
    for (size_t r = 0; r < 3; ++r) {
      // Three data rows of n numbers, with spaces on both sides of each separator.
      for (size_t j = 0; j < n; ++j) text += num(j) + " , ";
      text += "\n";
    }
    return Input{R"({"from":"t","into":"rows"})", R"({"t":)" + quoted(text) + "}"};
  });
  add("documentJoiner", "n channels, dedupe by a key most items lack", 300, [](size_t n) {
    std::string from = array_of(n, [](size_t i) { return quoted("ch" + num(i)); });
    std::string channels = "{";
    for (size_t i = 0; i < n; ++i) {
      // Channel i holds an object with id i % 100 (the same id every 100 channels), an object
      // without "id", and a string.
      channels += (i ? "," : "") + quoted("ch" + num(i)) + ":[{\"id\":" + num(i % 100) +
                  "},{\"t\":" + num(i % 50) + "},\"" + num(i) + "\"]";
    }
    return Input{R"({"into":"o","dedupeBy":"id","fromChannels":)" + from + "}", channels + "}"};
  });
  add("deduplicator", "n items, keyed and unkeyed, many repeats", 500, [](size_t n) {
    std::string items = array_of(n, [](size_t i) {
      // Odd items are keyed by id i % 97, so at most 97 distinct keys repeat many times. Even
      // items have no "id" and are each distinct.
      return i % 2 ? R"({"id":)" + num(i % 97) + "}" : R"({"t":")" + num(i) + R"(","u":[1,2]})";
    });
    return Input{R"({"from":"d","into":"o","key":"id"})", R"({"d":)" + items + "}"};
  });
  add("truncator", "non-ASCII text cut in the middle", 20000, [](size_t n) {
    // Keeps n / 4 characters of a text of 2n or more bytes. The pattern's characters take 2, 3 and
    // 4 bytes in UTF-8, so the cut falls between multi-byte sequences.
    return Input{R"({"from":"a","into":"b","maxChars":)" + num(n / 4) + "}",
                 R"({"a":)" + quoted(cycle("äöü€𝄞", 2 * n)) + "}"};
  });
  add("regexExtractor", "a core that almost matches everywhere, all matches", 5000, [](size_t n) {
    return Input{
        R"({"from":"t","into":"m","all":true,"pattern":)" + quoted(std::string(n, 'a') + "b") + "}",
        R"({"t":)" + quoted(std::string(4 * n, 'a') + "b" + cycle("ab", 4 * n)) + "}"};
  });
  add("answerBuilder", "n context items with ids and contents", 2000, [](size_t n) {
    std::string ctx = array_of(n, [](size_t i) {
      // Two items in three carry an id and an object content holding "reasoning"; every third item
      // (i % 3 == 0) is a bare string.
      return i % 3 ? R"({"id":"d)" + num(i) + R"(","content":{"reasoning":"final: x"}})"
                   : "\"plain\"";
    });
    return Input{R"({"from":"a","into":"out","contextFrom":"ctx"})",
                 R"({"a":)" + quoted(cycle("answer ", 5 * n)) + R"(,"ctx":)" + ctx + "}"};
  });
  add("fieldMapper", "n mappings into an object of n members", 2000, [](size_t n) {
    std::string mapping = "{";
    for (size_t i = 0; i < n; ++i)
      mapping +=
          (i ? "," : "") + quoted(desc_name("o", i, n)) + ":" + quoted("m" + num(i) + ".x..y");
    std::string src = "{";
    for (size_t i = 0; i < n; ++i)
      src += (i ? "," : "") + quoted(desc_name("m", i, n)) + R"(:{"x":{"":{"y":1}}})";
    // The "}}" closes both the mapping object and the params object.
    return Input{R"({"from":"s","into":"o","mapping":)" + mapping + "}}", R"({"s":)" + src + "}}"};
  });
  add("fieldExtractor", "finalOnly over a text full of markers", 20000, [](size_t n) {
    // The text repeats "final:" markers, with and without a following space, and a cut-off "fina".
    return Input{R"({"from":"t","into":"v","finalOnly":true})",
                 R"({"t":)" + quoted(cycle("final: final:fina", n)) + "}"};
  });
  add("bm25Retriever", "n documents, everything below k discarded", 200, [](size_t n) {
    std::string docs = array_of(n, [](size_t i) {
      // Each document repeats four shared words 80 to 92 times, plus a unique token w<i>. With k
      // 2, all but two documents fall below k.
      return R"({"id":"d)" + num(i) + R"(","content":")" +
             cycle("alpha beta gamma delta ", 80 + i % 13) + " w" + num(i) + "\"}";
    });
    return Input{R"({"query":"alpha gamma w7 w77","into":"r","k":2,"docs":)" + docs + "}", "{}"};
  });
  add("keywordRetriever", "n documents of the same words", 200, [](size_t n) {
    std::string docs = array_of(n, [](size_t i) {
      return R"({"id":"d)" + num(i) + R"(","content":")" +
             cycle("alpha beta gamma delta ", 80 + i % 13) + "\"}";
    });
    // k equals the document count. The query has one word, "unknown", that no document contains.
    return Input{R"({"query":"alpha gamma beta unknown","into":"r","k":)" + num(n) + R"(,"docs":)" +
                     docs + "}",
                 "{}"};
  });
  add("sentenceWindowSplitter", "short sentences, window 5 stride 1", 10000, [](size_t n) {
    return Input{R"({"from":"t","into":"w","windowSize":5,"stride":1})",
                 R"({"t":)" + quoted(cycle("One. Two! Three? ", n)) + "}"};
  });
  add("languageDetector", "stop words of every language", 20000, [](size_t n) {
    // Mixes short stop words from several languages in equal measure, so no single language
    // dominates the text.
    return Input{R"({"from":"t","into":"l","confidenceInto":"c"})",
                 R"({"t":)" + quoted(cycle("the la der il el und ist une ", n)) + "}"};
  });
  add("metadataFilter", "contains a value that almost matches everywhere", 2000, [](size_t n) {
    // Ten items whose field m.f is 4n 'a's, tested with "contains" against n 'a's and a 'b'. The
    // lambda captures n by reference.
    std::string items = array_of(
        10, [&](size_t) { return R"({"m":{"f":)" + quoted(std::string(4 * n, 'a')) + "}}"; });
    return Input{R"({"from":"d","into":"o","field":"m.f","op":"contains","value":)" +
                     quoted(std::string(n, 'a') + "b") + "}",
                 R"({"d":)" + items + "}"};
  });
  add("listJoiner", "interleave of one long list and many short ones", 2000, [](size_t n) {
    std::string from = "[\"long\"";
    // Passing num as the item function gives "[0,1,...,n-1]". "fromChannels" lists this long list
    // first, then n one-element lists s0 and onward.
    std::string channels = R"({"long":)" + array_of(n, num);
    for (size_t i = 0; i < n; ++i) {
      from += ",\"s" + num(i) + "\"";
      channels += ",\"s" + num(i) + "\":[" + num(i) + "]";
    }
    return Input{R"({"into":"o","mode":"interleave","fromChannels":)" + from + "]}",
                 channels + "}"};
  });
  add("mergeRanker", "n lists of overlapping ids, k 10", 100, [](size_t n) {
    std::string from = array_of(n, [](size_t i) { return quoted("l" + num(i)); });
    std::string channels = "{";
    for (size_t i = 0; i < n; ++i) {
      channels += (i ? "," : "") + quoted("l" + num(i)) + ":" + array_of(10, [&](size_t j) {
                    // Each list holds ten ids d((i * 7 + j * 13) % (n + 5)), so all lists draw
                    // from n + 5 ids and overlap each other.
                    return R"({"id":"d)" + num((i * 7 + j * 13) % (n + 5)) + R"(","content":"x"})";
                  });
    }
    return Input{R"({"into":"o","k":10,"fromChannels":)" + from + "}", channels + "}"};
  });
  add("evaluator", "tokenF1 over texts of many equal tokens", 5000, [](size_t n) {
    // Both texts are at least 4n bytes made of a few words repeated many times, sharing "same" and
    // "word".
    return Input{R"({"expectedFrom":"e","actualFrom":"a","into":"s","metric":"tokenF1"})",
                 R"({"e":)" + quoted(cycle("same word again ", 4 * n)) + R"(,"a":)" +
                     quoted(cycle("word same other ", 4 * n)) + "}"};
  });
  add("chatMessageBuilder", "n messages from templates and channels", 2000, [](size_t n) {
    std::string messages = array_of(n, [](size_t i) {
      // Odd messages are user templates with one closed and one unclosed placeholder; even
      // messages take their content from channel "a".
      return i % 2 ? R"({"role":"user","content":"Q {{ q }} {{ missing"})"
                   : R"({"role":"assistant","contentFrom":"a"})";
    });
    return Input{R"({"into":"m","systemFrom":"s","messages":)" + messages + "}",
                 R"({"s":"system","q":"why","a":{"reasoning":"final: yes"}})"};
  });
  add("conditionalRouter", "n branches, one contains value that almost matches everywhere", 1000,
      [](size_t n) {
        std::string branches = array_of(n, [](size_t i) {
          return R"({"route":"r)" + num(i) + R"(","when":{"field":"c)" + num(i) +
                 R"(.a.b","op":"equals","value":"zz"}})";
        });
        // Replaces array_of's closing ']' with ',' so one more branch can be appended before the
        // array is closed again.
        branches.back() = ',';
        branches += R"({"route":"near","when":{"field":"t","op":"contains","value":)" +
                    quoted(std::string(n, 'a') + "b") + "}}]";
        std::string channels = R"({"t":)" + quoted(std::string(4 * n, 'a'));
        for (size_t i = 0; i < n; ++i)
          channels += "," + quoted("c" + num(i)) + R"(:{"a":{"b":"xyz"}})";
        return Input{R"({"into":"r","defaultRoute":"d","branches":)" + branches + "}",
                     channels + "}"};
      });
  add("documentWriter", "store and new items, dedupe by id with collisions", 500, [](size_t n) {
    auto items = [&](size_t salt) {
      // The ids are (i * salt) % n. For the sizes 500, 5,000 and 50,000, 3 shares no factor with
      // n, so both lists are permutations of 0 to n-1. Every new id collides with one already in
      // the store.
      return array_of(n, [&](size_t i) { return R"({"id":)" + num((i * salt) % n) + "}"; });
    };
    return Input{R"({"from":"new","into":"docs","dedupeBy":"id"})",
                 R"({"docs":)" + items(1) + R"(,"new":)" + items(3) + "}"};
  });
  add("councilAnonymize", "n members", 500, [](size_t n) {
    std::string from = array_of(n, [](size_t i) { return quoted("m" + num(i)); });
    std::string channels = "{";
    for (size_t i = 0; i < n; ++i)
      channels += (i ? "," : "") + quoted("m" + num(i)) + R"(:{"content":"x"})";
    return Input{R"({"into":"c","fromChannels":)" + from + "}", channels + "}"};
  });
  add("councilAggregate", "n distinct labels and n reviews", 1000, [](size_t n) {
    std::string entries = array_of(n, [](size_t i) {
      // The first 26 labels are "A" to "Z"; later ones are "L26" and up. The n / 10 review
      // channels each hold the same ordering text.
      return i < 26 ? R"({"label":")" + std::string(1, static_cast<char>('A' + i)) + "\"}"
                    : R"({"label":"L)" + num(i) + "\"}";
    });
    std::string reviews = array_of(n / 10, [](size_t i) { return quoted("r" + num(i)); });
    std::string channels = R"({"e":)" + entries;
    for (size_t i = 0; i < n / 10; ++i) channels += ",\"r" + num(i) + "\":\"Z > Y > B, then a\"";
    return Input{R"({"into":"rank","fieldFrom":"e","reviewsFrom":)" + reviews + "}",
                 channels + "}"};
  });
  return cases;
}

// The JSON text of a graph definition with `n` nodes and edges, shaped for validation's worst
// case: repeated node and edge ids, unknown references, error edges from many nodes.
std::string graph_json(size_t n) {
  std::string s = R"({"id":"g","version":"1","name":"g","entryNodeId":"n0","channels":{)";
  for (size_t i = 0; i < n; ++i)
    s +=
        (i ? "," : "") + quoted(desc_name("c", i, n)) + R"(:{"type":"string","reducer":"replace"})";
  s += R"(},"nodes":)" + array_of(n, [&](size_t i) {
         // Node ids wrap at 90% of n. With n 1,000, ids run from n000001000 down to n000000101,
         // and the last tenth repeat earlier ones. Edge endpoints below 101 therefore name no
         // node.
         return R"({"id":)" + quoted(desc_name("n", i % (n - n / 10), n)) +
                R"(,"type":"action","label":"x"})";
       });
  s += R"(,"edges":)" + array_of(n, [&](size_t i) {
         // The edge types cycle error, conditional, default by i % 3. Edge ids wrap like node ids,
         // and every condition is a single space.
         const char* type = i % 3 == 0 ? "error" : i % 3 == 1 ? "conditional" : "default";
         // Error edges from every node, and the first node's from one in ten of them too.
         return R"({"id":)" + quoted("e" + num(i % (n - n / 10))) + R"(,"from":)" +
                quoted(i % 30 == 0 ? desc_name("n", 0, n) : desc_name("n", i, n)) + R"(,"to":)" +
                quoted(desc_name("n", i + 1, n)) + R"(,"type":")" + type + R"(","condition":" "})";
       });
  return s + "}";
}

// A DSL graph of `n` nodes in a chain with a conditional edge back to the start and an error
// edge to the last node from each.
std::string graph_yaml(size_t n) {
  std::string s =
      "id: big\nname: Big\nversion: \"1\"\nentryNodeId: " + desc_name("n", 0, n) + "\nchannels:\n";
  for (size_t i = 0; i < n; ++i) s += "  " + desc_name("c", i, n) + ":\n    type: string\n";
  s += "nodes:\n";
  for (size_t i = 0; i < n; ++i)
    s += "  - id: " + desc_name("n", i, n) + "\n    label: node " + num(i) + "\n";
  s += "edges:\n";
  // Each adjacent pair gets three edges: forward, conditional back to the entry, and error to the
  // last node. That makes 3(n - 1) edges in all.
  for (size_t i = 0; i + 1 < n; ++i) {
    s += "  - {id: f" + num(i) + ", from: " + desc_name("n", i, n) +
         ", to: " + desc_name("n", i + 1, n) + "}\n";
    s += "  - {id: b" + num(i) + ", from: " + desc_name("n", i + 1, n) +
         ", to: " + desc_name("n", 0, n) + ", type: conditional, condition: again}\n";
    s += "  - {id: x" + num(i) + ", from: " + desc_name("n", i, n) +
         ", to: " + desc_name("n", n - 1, n) + ", type: error}\n";
  }
  return s;
}

// A JSON document of `n` units: objects with keys in descending order, nesting to the depth
// limit, strings full of escapes, numbers of every form.
std::string json_document(size_t n) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    s += (i ? "," : "") + quoted(desc_name("k", i, n)) + ":";
    switch (i % 4) {
      case 0:
        // A number nested in 100 arrays.
        s += std::string(100, '[') + num(i) + std::string(100, ']');
        break;
      case 1:
        s += R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \ud834\udd1e end")";
        break;
      case 2:
        // Negative zero, a large exponent, an integer below the int64 range, 2^64 - 1 and a
        // fraction without an exact binary form.
        s += "[-0,1.5e300,-12345678901234567890,18446744073709551615,0.1,true,false,null]";
        break;
      default:
        // Keys in descending order, with an empty nested array.
        s += R"({"z":1,"y":2,"x":3,"w":{"v":[]}})";
        break;
    }
  }
  return s + "}";
}

struct Row {
  std::string task;
  std::string size;
  std::string ours;
  std::string peer;
  std::string ratio;
};

void print_row(const Row& r) {
  json::Object o{{"task", json::Value(r.task)},
                 {"size", json::Value(r.size)},
                 {"ours", json::Value(r.ours)},
                 {"peer", json::Value(r.peer)},
                 {"ratio", json::Value(r.ratio)}};
  // The row is built as a JSON value and written by the library writer, so its strings are
  // escaped. Flushing after each row makes every row visible as soon as it finishes.
  std::printf("%s\n", json::to_string(json::Value(std::move(o))).c_str());
  std::fflush(stdout);
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string ms(double seconds) {
  // Times under 10 ms get two decimals; longer ones are rounded to whole milliseconds.
  return fmt(seconds < 0.01 ? "%.2f ms" : "%.0f ms", seconds * 1e3);
}

// Best CPU time of `fn` over a few rounds; no more rounds once they took a second in all.
double best_time(const std::function<void()>& fn, int rounds) {
  // best starts at 1e300, so the first round always sets it. At least one round always runs,
  // because spent starts at 0.
  double best = 1e300, spent = 0;
  for (int i = 0; i < rounds && spent < 1.0; ++i) {
    double t0 = cpu_seconds();
    fn();
    const double t = cpu_seconds() - t0;
    best = std::min(best, t);
    spent += t;
  }
  return best;
}

// Times `run(n)` at 1x, 10x and 100x `base` and prints the row. Leaves out 100x when, growing
// as it did from 1x to 10x, it would take more than a few seconds: the growth shows already.
void scaling_row(const std::string& task, const std::string& unit, size_t base,
                 const std::function<std::function<void()>(size_t)>& prepare) {
  double times[3] = {0, 0, 0};
  int done = 0;
  for (int step = 0; step < 3; ++step) {
    size_t n = base * (step == 0 ? 1 : step == 1 ? 10 : 100);
    // Predicts the 100x time as the 10x time times the growth so far. For example, 0.01 s at 1x
    // and 0.5 s at 10x give a growth of 50 and a forecast of 25 s, which is over 5, so 100x is
    // skipped.
    if (step == 2 && times[1] * (times[1] / times[0]) > 5.0) break;
    // The input is built outside best_time, so only the call itself is timed.
    std::function<void()> fn = prepare(n);
    // Larger sizes get fewer rounds: 7, 5 and 3.
    times[step] = best_time(fn, step == 0 ? 7 : step == 1 ? 5 : 3);
    ++done;
  }
  std::string ours =
      ms(times[0]) + " / " + ms(times[1]) + (done == 3 ? " / " + ms(times[2]) : " / skipped");
  double g1 = times[1] / times[0];
  // g2 is 0 when 100x is skipped, so worst is then g1 alone.
  double g2 = done == 3 ? times[2] / times[1] : 0;
  double worst = std::max(g1, g2);
  std::string peer =
      "growth per 10x: " + fmt("%.1f", g1) + (done == 3 ? ", " + fmt("%.1f", g2) : "");
  // The ratio column holds the worst growth per 10x, marked against the limit of 15.
  print_row(Row{"scaling: " + task, num(base) + " " + unit + " x 1/10/100", ours, peer,
                fmt("%.1f", worst) + (worst <= 15 ? " (<= 15)" : " (over 15)")});
}

void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void scaling_rows(const std::vector<std::string>& only) {
  for (const KindCase& c : kind_cases()) {
    // An empty list runs every kind; otherwise only the kinds named on the command line run.
    if (!only.empty() && std::find(only.begin(), only.end(), c.kind) == only.end()) continue;
    scaling_row(std::string(c.kind) + " (" + c.shape + ")", "units", c.base, [&](size_t n) {
      // The input is made once per size and held by a shared_ptr, so copies of the returned
      // function share one input instead of copying it.
      auto input = std::make_shared<Input>(c.make(n));
      return [kind = c.kind, input] {
        auto r = sdk::run_component(kind, input->params, input->channels);
        // A failing component ends the program with status 1 and the kind's error message.
        if (!r) die(std::string(kind) + ": " + r.error());
      };
    });
  }
  // The parsers: each takes a text and gives an error message or nothing.
  struct ParserCase {
    const char* key;
    const char* task;
    const char* unit;
    size_t base;
    std::string (*make)(size_t);
    std::function<std::string(const std::string&)> run;
  };
  // Each key is the command-line name that selects its row.
  const ParserCase parsers[] = {
      {"json", "JSON read and write (descending keys, depth 100, escapes)", "members", 500,
       json_document,
       [](const std::string& text) -> std::string {
         auto v = json::parse(text);
         if (!v) return v.error().message;
         // A successful parse whose written text is empty also counts as an error.
         return json::to_string(*v).empty() ? "nothing written" : "";
       }},
      {"yaml", "YAML + DSL compile (chain with back and error edges, descending names)", "nodes",
       200, graph_yaml,
       [](const std::string& text) {
         auto r = sdk::compile_graph_yaml(text);
         return r ? std::string() : r.error();
       }},
      {"graph", "graph validation (repeated ids, bad references, error edges)", "nodes", 1000,
       graph_json,
       [](const std::string& text) {
         auto r = sdk::validate_graph_json(text);
         return r ? std::string() : r.error();
       }},
  };
  for (const ParserCase& p : parsers) {
    if (!only.empty() && std::find(only.begin(), only.end(), p.key) == only.end()) continue;
    scaling_row(p.task, p.unit, p.base, [&](size_t n) {
      auto text = std::make_shared<std::string>(p.make(n));
      return [&p, text] {
        if (std::string error = p.run(*text); !error.empty())
          die(std::string(p.key) + ": " + error);
      };
    });
  }
}

// ---- no growth ----

void component_calls_row() {
  // One small input per kind, called in turn.
  std::vector<std::pair<const char*, Input>> inputs;
  // One size-20 input per kind, built once before the loop.
  for (const KindCase& c : kind_cases()) inputs.emplace_back(c.kind, c.make(20));
  constexpr size_t kCalls = 100'000;
  double first = 0;
  double t0 = cpu_seconds();
  for (size_t i = 0; i < kCalls; ++i) {
    // The calls cycle through the kinds in turn.
    const auto& [kind, input] = inputs[i % inputs.size()];
    auto r = sdk::run_component(kind, input.params, input.channels);
    if (!r) die(std::string(kind) + ": " + r.error());
    // The sample after the 1,000th call lies inside the timed loop, so its trim and file read
    // count once in the calls-per-second figure.
    if (i + 1 == 1000) first = rss_mb();
  }
  double elapsed = cpu_seconds() - t0;
  double last = rss_mb();
  print_row(Row{
      "no growth: run_component calls, all 31 kinds in turn", "100,000 calls",
      "RSS " + fmt("%.1f", first) + " MB after 1,000, " + fmt("%.1f", last) + " MB after 100,000",
      fmt("%.0f calls/s", kCalls / elapsed), fmt("%.2f", last / first)});
}

void runtime_loop_row() {
  constexpr uint32_t kSteps = 100'000;
  const graph::GraphDefinition def = bench::loop_graph(kSteps);

  double at_first = 0, at_last = 0, after_drop = 0;
  {
    runtime::Conditions conditions;
    conditions["more"] = [](const graph::GraphState& s) {
      // The loop continues while "i" is below 100,000.
      return *s.channels.find("i")->get_u64() < kSteps;
    };
    runtime::GraphRuntime rt(def, runtime::InMemoryNodeRegistry{}, std::move(conditions));
    rt.registry().register_handler(
        "a", runtime::sync_handler([&](graph::GraphState s) {
          uint64_t i = *s.channels.find("i")->get_u64();
          if (i + 1 == 1000) at_first = rss_mb();
          if (i + 1 == kSteps) at_last = rss_mb();
          return runtime::NodeOutput::update(json::Object{{"i", json::Value(i + 1)}});
        }));
    runtime::RunResult r = async::sync_wait(rt.start("bench", json::Object{{"i", json::Value(0)}}));
    if (!r || r->status != graph::GraphStatus::Completed) die("runtime loop did not complete");
  }
  after_drop = rss_mb();
  // Bytes kept per step are (at_last - at_first) MB times 1,048,576 over 99,000 steps. For
  // example, 9.9 MB of growth gives about 105 bytes per step.
  print_row(Row{"no growth: runtime loop (one run's checkpoints and events kept until it ends)",
                "100,000 steps",
                "RSS " + fmt("%.1f", at_first) + " MB at step 1,000, " + fmt("%.1f", at_last) +
                    " MB at step 100,000",
                "after the run: " + fmt("%.1f", after_drop) + " MB; " +
                    fmt("%.0f", (at_last - at_first) * 1048576.0 / (kSteps - 1000)) +
                    " bytes/step kept",
                fmt("%.2f", at_last / at_first)});
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments name the rows to run (kinds, json, yaml, graph, calls, loop); none runs all.
  std::vector<std::string> only(argv + 1, argv + argc);
  auto want = [&](const char* name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
  };
  // The full argument list is passed down. Names like "calls" or "loop" match no kind or parser,
  // so passing only those runs no scaling rows.
  scaling_rows(only);
  if (want("calls")) component_calls_row();
  if (want("loop")) runtime_loop_row();
  return 0;
}
