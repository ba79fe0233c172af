// Checkpoints in a SQLite file, so that a run suspended in one process resumes in another.
//
// Storage grows with what a run adds, not with steps times state: every checkpoint row names the
// stored value of each of its channels, a value unchanged since the run's previous checkpoint is
// named again rather than written again, and a list that only grew at its end is written as its
// new elements on top of the earlier value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"
#include "runtime/checkpointer.h"
#include "runtime/poison.h"
#include "runtime/string_hash.h"

struct sqlite3;
struct sqlite3_stmt;

namespace keldrun::engine {

// A failure of the file underneath (disk full, file locked too long, not a database): the run
// that met it stops with this message.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement;

class SqliteCheckpointer : public runtime::Checkpointer {
 public:
  // Opens or creates the file. Throws StoreError when it cannot be opened as a checkpoint file.
  explicit SqliteCheckpointer(const std::string& path);
  ~SqliteCheckpointer() override;
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

  void save(runtime::Checkpoint checkpoint) override;
  std::optional<runtime::Checkpoint> load(std::string_view run_id) const override;
  std::vector<runtime::Checkpoint> history(std::string_view run_id) const override;
  bool contains(std::string_view run_id) const override;

  // The graph a run executes (any JSON), kept so that the run can be resumed from the file
  // alone; the first one recorded for a run stays.
  void remember_graph(std::string_view run_id, const json::Value& graph);
  std::optional<json::Value> graph_of(std::string_view run_id) const;

  // Bytes of channel data stored (the sum of the stored value texts), for measuring growth.
  uint64_t stored_value_bytes() const;

 private:
  struct Stored {
    int64_t id;
    json::Value value;
  };
  // Per run: the stored value of each channel of its latest checkpoint.
  using Latest = std::map<std::string, Stored, std::less<>>;

  int64_t store_value(std::string_view run_id, const json::Value& value, const Stored* previous);
  json::Value materialize(int64_t value_id, std::unordered_map<int64_t, json::Value>& memo) const;
  std::vector<runtime::Checkpoint> read_checkpoints(std::string_view run_id,
                                                    bool latest_only) const;
  void exec(const char* sql) const;
  Statement statement(const char* sql) const;

  sqlite3* db_ = nullptr;
  mutable runtime::PoisonableMutex mutex_{"checkpointer mutex poisoned"};
  mutable std::unordered_map<std::string, Latest, runtime::StringHash, std::equal_to<>> latest_;
  mutable std::unordered_map<const char*, sqlite3_stmt*> statements_;  // by the SQL literal
};

}  // namespace keldrun::engine
