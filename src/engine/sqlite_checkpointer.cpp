/*
 * Keeps run checkpoints in a SQLite file with three tables: stored channel values, checkpoint rows
 * that name those values by id, and the graph each run executes. save compares each channel with
 * the run's in-memory Latest map. It names the previous value id again when the value is
 * unchanged, and writes only the appended tail (with a base id) when a list grew at its end. All
 * rows of one save go in a single transaction, and Latest is replaced only after the commit.
 * Reading follows each channel reference down its chain of base ids through materialize, rebuilds
 * the full state, and reseeds Latest so that a later save in the same process can reuse or extend
 * what was read. Each public method other than the constructor and destructor holds the poisonable
 * mutex, and Statement and Transaction are scope guards over cached prepared statements and
 * BEGIN/COMMIT.
 */
#include "engine/sqlite_checkpointer.h"

#include <sqlite3.h>

#include <utility>

#include "json/reader.h"
#include "json/writer.h"

namespace keldrun::engine {

// A use of a prepared statement of the store's cache: reset for the next use when it goes out
// of scope.
class Statement {
 public:
  // Borrows a handle from the store's cache without owning it: the store's destructor finalizes
  // it, so a Statement must not outlive the store.
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement() {
    // Reset before clearing bindings so the next use of the cached handle starts a fresh execution
    // rather than continuing this one's result rows.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::string_view text) {
    check(
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int i, int64_t n) {
    check(sqlite3_bind_int64(stmt_, i, n));
    return *this;
  }
  Statement& bind_null(int i) {
    check(sqlite3_bind_null(stmt_, i));
    return *this;
  }
  // True while a row is available.
  bool step() {
    // Any code other than ROW or DONE throws StoreError, including SQLITE_BUSY once the ten-second
    // busy timeout has run out.
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
    return false;
  }
  std::string_view text(int col) const {
    // A NULL column gives an empty view. The view points into SQLite's buffer, which stays valid
    // only until the next step or reset, so callers parse it or copy it into a std::string first.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    return p ? std::string_view(reinterpret_cast<const char*>(p),
                                static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string_view();
  }
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() {
    throw StoreError(std::string("checkpoint file: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

namespace {

// A keldrun_values row with a NULL base holds a whole value. A row with a base holds only the
// elements appended to the value of the row it names. IF NOT EXISTS lets an existing file be
// reopened.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS keldrun_values (
  id INTEGER PRIMARY KEY,
  run_id TEXT NOT NULL,
  base INTEGER,
  data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS keldrun_checkpoints (
  run_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  checkpoint_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  steps INTEGER NOT NULL,
  state TEXT NOT NULL,
  channels TEXT NOT NULL,
  PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS keldrun_runs (
  run_id TEXT PRIMARY KEY,
  graph TEXT NOT NULL
);
)";

// Stored text that does not parse throws instead of returning an error, which stops the read in
// progress.
json::Value parse_stored(std::string_view text) {
  auto value = json::parse(text);
  if (!value)
    throw StoreError("checkpoint file: a stored value is not JSON: " + value.error().message);
  return std::move(*value);
}

// True when `now` is `before` with elements added at its end.
bool extends(const json::Value& before, const json::Value& now) {
  // Only arrays are stored as deltas. With before [a,b], the check returns true for now [a,b,c],
  // false for [a,b] because nothing was added, and false for [a,x,c].
  if (!before.is_array() || !now.is_array()) return false;
  const json::Array& a = before.as_array();
  const json::Array& b = now.as_array();
  if (b.size() <= a.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Elements carried over by the reducer share their payloads: no need to compare contents.
    if (!a[i].same_payload(b[i]) && !(a[i] == b[i])) return false;
  }
  return true;
}

// Commits on success, rolls back when an exception leaves the scope.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at BEGIN, so a writer in another process waits here under the
  // busy timeout instead of failing partway through the save.
  explicit Transaction(sqlite3* db) : db_(db) { run("BEGIN IMMEDIATE"); }
  ~Transaction() {
    // A rollback failure is ignored because a destructor must not throw.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    run("COMMIT");
    // done_ is set only after COMMIT succeeds, so a failing COMMIT still leads to a rollback in
    // the destructor.
    done_ = true;
  }

 private:
  void run(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("checkpoint file: ") + sqlite3_errmsg(db_));
    }
  }
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

SqliteCheckpointer::SqliteCheckpointer(const std::string& path) {
  // NOMUTEX leaves the connection unserialized inside SQLite, and the store's own mutex serializes
  // the calls instead.
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which carries the more specific message and must be
    // closed.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open checkpoint file '" + path + "': " + message);
  }
  // While another process holds the lock, SQLite retries for up to 10000 ms before reporting
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 10000);
  try {
    // Write-ahead logging: readers in other processes never block a run's writes, and a commit
    // needs no sync of the whole file.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec(kSchema);
  } catch (const StoreError& e) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("cannot open checkpoint file '" + path + "': " + e.what());
  }
}

SqliteCheckpointer::~SqliteCheckpointer() {
  // Every cached statement is finalized first, because sqlite3_close refuses with SQLITE_BUSY
  // while prepared statements remain.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// Prepared once per store: preparing costs more than running these small statements.
Statement SqliteCheckpointer::statement(const char* sql) const {
  // The cache is keyed by the literal's address, not its text, so only SQL literals with static
  // storage may be passed in. Two live Statements for the same SQL would share and reset one
  // handle, and each caller here keeps at most one per SQL.
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      throw StoreError(std::string("checkpoint file: ") + sqlite3_errmsg(db_));
    }
    it = statements_.emplace(sql, stmt).first;
  }
  return Statement(db_, it->second);
}

bool SqliteCheckpointer::contains(std::string_view run_id) const {
  auto lock = mutex_.lock();
  Statement select = statement("SELECT 1 FROM keldrun_checkpoints WHERE run_id = ? LIMIT 1");
  select.bind(1, run_id);
  return select.step();
}

void SqliteCheckpointer::exec(const char* sql) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message allocated by sqlite3_exec is preferred and then released with sqlite3_free.
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    throw StoreError("checkpoint file: " + message);
  }
}

// Runs inside save's transaction. For example, if previous is id 7 holding [a,b] and value is
// [a,b,c], the inserted row has base 7 and data [c]. Any other value is written whole with a NULL
// base. Returns the new row id.
int64_t SqliteCheckpointer::store_value(std::string_view run_id, const json::Value& value,
                                        const Stored* previous) {
  Statement insert = statement("INSERT INTO keldrun_values(run_id, base, data) VALUES (?, ?, ?)");
  insert.bind(1, run_id);
  if (previous && extends(previous->value, value)) {
    const json::Array& all = value.as_array();
    json::Array added(all.begin() + static_cast<std::ptrdiff_t>(previous->value.size()), all.end());
    insert.bind(2, previous->id).bind(3, json::to_string(json::Value(std::move(added))));
  } else {
    insert.bind_null(2).bind(3, json::to_string(value));
  }
  insert.step();
  // The INTEGER PRIMARY KEY id aliases the rowid, and the held mutex keeps another insert on this
  // connection from coming in between.
  return sqlite3_last_insert_rowid(db_);
}

void SqliteCheckpointer::save(runtime::Checkpoint checkpoint) {
  auto lock = mutex_.lock();
  // For a run this process has neither saved nor read, the entry starts empty, so every channel of
  // its first save is written whole.
  Latest& latest = latest_[checkpoint.run_id];
  // Built on the side and swapped in only after commit, so a failed save leaves Latest matching
  // the rolled-back file.
  Latest next;
  json::Object refs;
  Transaction tx(db_);
  for (const json::Member& m : checkpoint.state.channels) {
    auto it = latest.find(m.name());
    const Stored* previous = it == latest.end() ? nullptr : &it->second;
    // An unchanged channel names the earlier id and writes no row. Channels missing from this
    // checkpoint drop out of next.
    bool unchanged =
        previous && (previous->value.same_payload(m.value) || previous->value == m.value);
    int64_t id = unchanged ? previous->id : store_value(checkpoint.run_id, m.value, previous);
    refs.insert_or_assign(m.name(), json::Value(id));
    next.emplace(std::string(m.name()), Stored{id, m.value});
  }
  // The state is stored without its channels, which go into a separate object mapping each channel
  // name to a value id.
  graph::GraphState bare = checkpoint.state;
  bare.channels = {};
  // Keyed by run and save order, so that a save writes one tree and a run's checkpoints are
  // read back in order without an index beside it.
  Statement insert = statement(
      "INSERT INTO keldrun_checkpoints(run_id, seq, checkpoint_id, created_at, steps, state, "
      "channels) VALUES (?1, (SELECT COALESCE(MAX(seq), -1) + 1 FROM keldrun_checkpoints WHERE "
      "run_id = ?1), ?2, ?3, ?4, ?5, ?6)");
  // ?1 is used twice. seq is MAX+1 for the run, so a run's first checkpoint gets 0. It is computed
  // under the immediate transaction, so two writers never pick the same seq.
  insert.bind(1, checkpoint.run_id)
      .bind(2, checkpoint.checkpoint_id)
      .bind(3, checkpoint.created_at)
      .bind(4, static_cast<int64_t>(checkpoint.steps))
      .bind(5, json::to_string(graph::to_value(bare)))
      .bind(6, json::to_string(json::Value(std::move(refs))));
  insert.step();
  tx.commit();
  latest = std::move(next);
}

// For example, id 9 with base 7 and data [c], and id 7 with a NULL base holding [a,b]: the walk
// goes 9 then 7, starts from [a,b], appends [c] to get [a,b,c], and memoizes both ids. A memo hit
// ends the walk early.
json::Value SqliteCheckpointer::materialize(int64_t value_id,
                                            std::unordered_map<int64_t, json::Value>& memo) const {
  // Walk down to the full value, then add the appended parts on the way back up.
  std::vector<std::pair<int64_t, json::Value>> parts;  // newest first
  json::Value value;
  int64_t id = value_id;
  for (;;) {
    if (auto hit = memo.find(id); hit != memo.end()) {
      value = hit->second;
      break;
    }
    Statement row = statement("SELECT base, data FROM keldrun_values WHERE id = ?");
    row.bind(1, id);
    // A base id with no row means the chain is broken, and the read stops.
    if (!row.step()) throw StoreError("checkpoint file: a stored value is missing");
    json::Value data = parse_stored(row.text(1));
    if (row.is_null(0)) {
      value = std::move(data);
      memo.emplace(id, value);
      break;
    }
    parts.emplace_back(id, std::move(data));
    id = row.integer(0);
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    json::Array list = value.is_array() ? value.as_array() : json::Array{};
    for (const json::Value& v : it->second.as_array()) list.push_back(v);
    value = json::Value(std::move(list));
    memo.emplace(it->first, value);
  }
  return value;
}

// The caller holds the mutex. Checkpoints come back in ascending seq order, or only the newest
// when latest_only is set.
std::vector<runtime::Checkpoint> SqliteCheckpointer::read_checkpoints(std::string_view run_id,
                                                                      bool latest_only) const {
  Statement select =
      statement(latest_only ? "SELECT checkpoint_id, created_at, steps, state, channels FROM "
                              "keldrun_checkpoints WHERE run_id = ? ORDER BY seq DESC LIMIT 1"
                            : "SELECT checkpoint_id, created_at, steps, state, channels FROM "
                              "keldrun_checkpoints WHERE run_id = ? ORDER BY seq");
  select.bind(1, run_id);
  std::vector<runtime::Checkpoint> out;
  std::unordered_map<int64_t, json::Value> memo;
  Latest refs_of_last;
  while (select.step()) {
    json::Value state_value = parse_stored(select.text(3));
    json::Value refs = parse_stored(select.text(4));
    json::Object channels;
    // Cleared for every row, so after the loop it holds the last row read: the newest checkpoint
    // in either mode.
    refs_of_last.clear();
    for (const json::Member& m : refs.as_object()) {
      auto id = m.value.get_i64();
      if (!id) throw StoreError("checkpoint file: a channel reference is not a number");
      json::Value v = materialize(*id, memo);
      refs_of_last.emplace(std::string(m.name()), Stored{*id, v});
      channels.insert_or_assign(m.name(), std::move(v));
    }
    // The rebuilt channels are put back in place of the reference object before the state is
    // decoded.
    state_value.object_mut().insert_or_assign("channels", json::Value(std::move(channels)));
    auto state = graph::graph_state_from_value(state_value);
    if (!state) throw StoreError("checkpoint file: a stored state does not read back");
    out.push_back(runtime::Checkpoint{std::string(select.text(0)), graph::RunId(run_id),
                                      std::move(*state), std::string(select.text(1)),
                                      static_cast<uint64_t>(select.integer(2))});
    if (!latest_only) memo.clear();  // keeps one checkpoint's values alive at a time, not all
    if (!latest_only) {
      // The next checkpoint's chains usually end at these ids, so a memo hit stops its walk after
      // one row.
      for (auto& [name, stored] : refs_of_last) memo.emplace(stored.id, stored.value);
    }
  }
  // The latest checkpoint is what the next save of the run is compared with.
  if (!out.empty()) latest_[std::string(run_id)] = std::move(refs_of_last);
  return out;
}

// Reads one row, and through read_checkpoints also reseeds Latest so a save after resuming writes
// deltas against it.
std::optional<runtime::Checkpoint> SqliteCheckpointer::load(std::string_view run_id) const {
  auto lock = mutex_.lock();
  std::vector<runtime::Checkpoint> found = read_checkpoints(run_id, true);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::vector<runtime::Checkpoint> SqliteCheckpointer::history(std::string_view run_id) const {
  auto lock = mutex_.lock();
  return read_checkpoints(run_id, false);
}

void SqliteCheckpointer::remember_graph(std::string_view run_id, const json::Value& graph) {
  auto lock = mutex_.lock();
  // The PRIMARY KEY on run_id is what makes OR IGNORE drop any later graph for the same run.
  Statement insert = statement("INSERT OR IGNORE INTO keldrun_runs(run_id, graph) VALUES (?, ?)");
  insert.bind(1, run_id).bind(2, json::to_string(graph));
  insert.step();
}

std::optional<json::Value> SqliteCheckpointer::graph_of(std::string_view run_id) const {
  auto lock = mutex_.lock();
  Statement select = statement("SELECT graph FROM keldrun_runs WHERE run_id = ?");
  select.bind(1, run_id);
  if (!select.step()) return std::nullopt;
  return parse_stored(select.text(0));
}

uint64_t SqliteCheckpointer::stored_value_bytes() const {
  auto lock = mutex_.lock();
  // COALESCE turns the NULL that SUM gives on an empty table into 0.
  Statement select = statement("SELECT COALESCE(SUM(LENGTH(data)), 0) FROM keldrun_values");
  select.step();
  return static_cast<uint64_t>(select.integer(0));
}

}  // namespace keldrun::engine
