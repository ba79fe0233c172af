/*
 * Checks a SQLite-backed checkpoint store end to end. One store saves a run's checkpoints, and a
 * second store opened on the same file reads the history back. stored_value_bytes shows that a
 * channel value extending the previous one is stored only as its added part. It also checks that
 * remember_graph keeps a run's first graph, and that opening a text file or a path in a missing
 * directory throws StoreError.
 */
#include "engine/sqlite_checkpointer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace keldrun::engine {
namespace {

json::Value js(std::string_view text) { return *json::parse(text); }

// Gives each test its own database path from the seed and test name and clears any leftover; on
// exit it also removes the -wal and -shm files SQLite may create beside it.
struct TempFile {
  std::filesystem::path path;
  TempFile() {
    path = std::filesystem::temp_directory_path() /
           ("keldrun-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    std::filesystem::remove(path);
  }
  ~TempFile() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  }
};

// Builds a checkpoint of run "r" with the given channels; its id is set both on the checkpoint and
// inside the state, so comparisons cover both.
runtime::Checkpoint checkpoint(std::string id, std::string_view channels, uint64_t steps) {
  graph::GraphState state;
  state.run_id = "r";
  state.graph_id = "g";
  state.current_node_id = "a";
  state.channels = js(channels).as_object();
  state.checkpoint_id = id;
  state.created_at = state.updated_at = "1";
  return runtime::Checkpoint{id, "r", state, "2", steps};
}

TEST(SqliteCheckpointer, StoresWhatChangedAndReadsEveryCheckpointBack) {
  TempFile file;
  std::vector<runtime::Checkpoint> saved = {
      checkpoint("r:0", R"({"big":"0123456789012345678901234567890123456789","items":[]})", 0),
      checkpoint("r:1", R"({"big":"0123456789012345678901234567890123456789","items":[1,2]})", 1),
      checkpoint("r:2", R"({"big":"0123456789012345678901234567890123456789","items":[1,2,3]})", 2),
      // Not an extension: stored whole again.
      checkpoint("r:3", R"({"big":"x","items":[9]})", 3),
  };
  {
    SqliteCheckpointer store(file.path.string());
    // A new file holds no run, so load gives no value rather than throwing.
    EXPECT_FALSE(store.load("r").has_value());
    for (const auto& c : saved) store.save(c);
    // big (42 bytes) once then "x"; items as [], [1,2], [3], [9].
    EXPECT_EQ(store.stored_value_bytes(), 42u + 3 + 2 + 5 + 3 + 3);
  }
  // Another store over the same file, as another process would open it.
  SqliteCheckpointer again(file.path.string());
  EXPECT_EQ(again.history("r"), saved);
  EXPECT_EQ(again.load("r"), saved.back());
  EXPECT_TRUE(again.history("other").empty());
  // Saving on top of a loaded run goes on storing only what grew.
  uint64_t before = again.stored_value_bytes();
  again.save(checkpoint("r:4", R"({"big":"x","items":[9,10]})", 4));
  // Items grew from [9] to [9,10], so only the appended element is stored, written as [10]: 4
  // bytes.
  EXPECT_EQ(again.stored_value_bytes(), before + 4);
  EXPECT_EQ(json::to_string(json::Value(again.load("r")->state.channels)),
            R"({"big":"x","items":[9,10]})");

  again.remember_graph("r", js(R"({"graph":{"id":"g"}})"));
  again.remember_graph("r", js(R"({"graph":{"id":"other"}})"));  // the first one stays
  EXPECT_EQ(json::to_string(*again.graph_of("r")), R"({"graph":{"id":"g"}})");
  EXPECT_FALSE(again.graph_of("nope").has_value());
}

TEST(SqliteCheckpointer, AFileThatIsNotACheckpointFileIsRefused) {
  TempFile file;
  {
    std::FILE* f = std::fopen(file.path.c_str(), "wb");
    std::fputs("this is not a database, just text that is long enough to have a header.......", f);
    std::fclose(f);
  }
  try {
    SqliteCheckpointer store(file.path.string());
    FAIL() << "opened a text file";
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open checkpoint file '" + file.path.string() +
                                         "': checkpoint file: file is not a database");
  }
  // The missing directory is not created, so opening fails.
  EXPECT_THROW(SqliteCheckpointer("/nonexistent-dir/x.db"), StoreError);
}

}  // namespace
}  // namespace keldrun::engine
