#include "storage_sqlite.h"

#include <pthread.h>
#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <unordered_map>

#include "pool.h"

namespace vekt::backend {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr std::size_t kMaxReaders = 64;  // read connections open at most: reads rarely wait
constexpr std::size_t kMaxBatch = 256;
// Pages in the WAL past which the checkpoint thread copies them into the database (SQLite's own
// threshold, which it would otherwise run inside a commit, before the commit's callers hear of it).
constexpr int kCheckpointPages = 1000;

class SqliteConnection final : public SqlConnection {
 public:
  // Opens (and for the writer, creates) the file; throws StorageError.
  SqliteConnection(const std::string& path, bool writer) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (writer ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw StorageError("cannot open " + path + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    Exec("PRAGMA foreign_keys = ON");
    if (writer) {
      Exec("PRAGMA journal_mode = WAL");
      // Every acknowledged write must survive a power cut, not only a crash of this process.
      Exec("PRAGMA synchronous = FULL");
      // Checkpoints run on a thread of their own (see SqliteBackend), not inside a commit.
      Exec("PRAGMA wal_autocheckpoint = 0");
    } else {
      Exec("PRAGMA query_only = ON");
    }
  }

  ~SqliteConnection() override {
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close_v2(db_);
  }

  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  using SqlConnection::Run;

  // Calls `committed(pages in the WAL)` after each commit of this connection.
  void OnCommit(std::function<void(int)> committed) {
    on_commit_ = std::move(committed);
    sqlite3_wal_hook(
        db_,
        [](void* self, sqlite3*, const char*, int pages) {
          static_cast<SqliteConnection*>(self)->on_commit_(pages);
          return SQLITE_OK;
        },
        this);
  }

  // Copies what the WAL holds into the database as far as no reader still needs it; never waits
  // for the writer or the readers.
  void Checkpoint() { sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); }

  SqlResult Run(std::string_view sql, std::span<const SqlValue> params) override {
    sqlite3_stmt* statement = Prepare(sql);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      int rc = SQLITE_OK;
      if (const auto* v = std::get_if<std::int64_t>(&params[i])) {
        rc = sqlite3_bind_int64(statement, index, *v);
      } else {
        const auto& text = std::get<std::string>(params[i]);
        rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) throw StorageError(std::string("bind failed: ") + sqlite3_errmsg(db_));
    }
    SqlResult result;
    const int columns = sqlite3_column_count(statement);
    for (;;) {
      const int rc = sqlite3_step(statement);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_reset(statement);
        throw StorageError("sqlite: " + message);
      }
      std::vector<SqlCell> row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL:
            row.emplace_back(SqlCell::Value{});
            break;
          case SQLITE_INTEGER:
            row.emplace_back(SqlCell::Value{sqlite3_column_int64(statement, c)});
            break;
          default: {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            const int size = sqlite3_column_bytes(statement, c);
            row.emplace_back(SqlCell::Value{std::string(data ? data : "", static_cast<std::size_t>(size))});
          }
        }
      }
      result.rows.push_back(std::move(row));
    }
    result.affected = sqlite3_changes64(db_);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);  // the bound texts belong to the caller
    return result;
  }

 private:
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "unknown error";
      sqlite3_free(message);
      throw StorageError(std::string(sql) + ": " + text);
    }
  }

  sqlite3_stmt* Prepare(std::string_view sql) {
    if (const auto it = statements_.find(sql); it != statements_.end()) return it->second;
    const std::string key(sql);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size() + 1),
                                      SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK || statement == nullptr) {
      sqlite3_finalize(statement);
      throw StorageError("prepare failed: " + std::string(sqlite3_errmsg(db_)));
    }
    if (tail != nullptr && *tail != '\0') {
      sqlite3_finalize(statement);
      throw StorageError("one statement at a time");
    }
    statements_.emplace(key, statement);
    return statement;
  }

  sqlite3* db_ = nullptr;
  // Found by the statement's text without a copy of it (the profile's is long and read most).
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
  std::function<void(int)> on_commit_;
};

const SqlDialect kSqliteDialect{
    .name = "sqlite",
    .account_id = "INTEGER PRIMARY KEY AUTOINCREMENT",
    .serial = "INTEGER PRIMARY KEY",  // the rowid: appends without the sequence table
    .migration_lock = "",
};

class SqliteBackend final : public SqlBackend {
 public:
  explicit SqliteBackend(const std::string& path)
      : writer_(path, /*writer=*/true),
        readers_([path] { return std::make_unique<SqliteConnection>(path, /*writer=*/false); }, kMaxReaders) {
    readers_.Take();  // opens the first reader now: a file readers cannot open fails here, not later
    writer_.OnCommit([this](int pages) {
      if (pages < kCheckpointPages) return;
      {
        std::lock_guard lock(checkpoint_mu_);
        checkpoint_due_ = true;
      }
      checkpoint_cv_.notify_one();
    });
    checkpointer_ = std::thread([this, path] {
      pthread_setname_np(pthread_self(), "sqlite-checkpoint");
      CheckpointLoop(path);
    });
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "sqlite-writer");
      WriterLoop();
    });
  }

  ~SqliteBackend() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    queue_cv_.notify_all();
    thread_.join();
    {
      std::lock_guard lock(checkpoint_mu_);
      checkpoint_stopping_ = true;
    }
    checkpoint_cv_.notify_one();
    checkpointer_.join();
  }

  const SqlDialect& Dialect() const override { return kSqliteDialect; }

  void Read(const Work& work) override {
    const auto reader = readers_.Take();
    work(*reader);
  }

  void Write(const Work& work) override {
    Job job{&work};
    {
      std::lock_guard lock(mu_);
      if (stopping_) throw StorageError("storage is closing");
      queue_.push_back(&job);
    }
    queue_cv_.notify_one();
    job.done.acquire();
    if (job.error) std::rethrow_exception(job.error);
  }

  std::string CheckIntegrity() override {
    std::string problems;
    Read([&](SqlConnection& db) {
      const SqlResult result = db.Run("PRAGMA integrity_check");
      for (const auto& row : result.rows) {
        const std::string line = row.front().Text();
        if (line != "ok") problems += line + "\n";
      }
      if (result.rows.empty()) problems = "integrity check gave no answer";
    });
    return problems;
  }

 private:
  struct Job {
    const Work* work;
    std::exception_ptr error;       // written by the writer before it releases `done`
    std::binary_semaphore done{0};  // its caller alone waits on it
  };

  // Hands each write of the batch its outcome and wakes its caller, and no one else.
  static void Finish(const std::vector<Job*>& batch, const std::vector<std::exception_ptr>& errors,
                     const std::exception_ptr& batch_error) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch[i]->error = errors[i] ? errors[i] : batch_error;
      batch[i]->done.release();  // the job lives on its caller's stack: not touched after this
    }
  }

  // A connection of its own that checkpoints when the writer's commits have filled the WAL, and
  // once more at the end.
  void CheckpointLoop(const std::string& path) {
    std::unique_ptr<SqliteConnection> connection;
    try {
      connection = std::make_unique<SqliteConnection>(path, /*writer=*/false);
      connection->Run("SELECT COUNT(*) FROM sqlite_master");  // a first read: it sees the WAL from here on
    } catch (const StorageError&) {
      return;  // then the WAL grows until the next start checkpoints it: nothing is lost
    }
    std::unique_lock lock(checkpoint_mu_);
    for (;;) {
      checkpoint_cv_.wait(lock, [&] { return checkpoint_due_ || checkpoint_stopping_; });
      const bool last = checkpoint_stopping_;
      checkpoint_due_ = false;
      lock.unlock();
      connection->Checkpoint();
      lock.lock();
      if (last) return;
    }
  }

  void WriterLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every accepted write has run
      std::vector<Job*> batch;
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(queue_.front());
        queue_.pop_front();
      }
      lock.unlock();
      RunBatch(batch);
      lock.lock();
    }
  }

  // One transaction for the whole batch, one savepoint per write. Results are handed out only after
  // the commit, so no caller hears of a write that a crash could still take back.
  void RunBatch(const std::vector<Job*>& batch) {
    std::vector<std::exception_ptr> errors(batch.size());
    try {
      writer_.Run("BEGIN IMMEDIATE");
    } catch (...) {
      Finish(batch, errors, std::current_exception());
      return;
    }
    bool broken = false;
    for (std::size_t i = 0; i < batch.size() && !broken; ++i) {
      try {
        writer_.Run("SAVEPOINT one_write");
      } catch (...) {
        broken = true;
        break;
      }
      try {
        (*batch[i]->work)(writer_);
        writer_.Run("RELEASE one_write");
      } catch (...) {
        errors[i] = std::current_exception();
        try {
          writer_.Run("ROLLBACK TO one_write");
          writer_.Run("RELEASE one_write");
        } catch (...) {
          broken = true;
        }
      }
    }
    std::exception_ptr batch_error;
    if (!broken) {
      try {
        writer_.Run("COMMIT");
      } catch (...) {
        batch_error = std::current_exception();
      }
    } else {
      batch_error = std::make_exception_ptr(StorageError("write transaction failed"));
    }
    if (batch_error) {
      try {
        writer_.Run("ROLLBACK");
      } catch (...) {
        // Nothing more to undo: the transaction is gone either way.
      }
    }
    Finish(batch, errors, batch_error);
  }

  SqliteConnection writer_;
  ConnectionPool<SqliteConnection> readers_;

  std::mutex mu_;
  std::deque<Job*> queue_;
  std::condition_variable queue_cv_;
  bool stopping_ = false;
  std::mutex checkpoint_mu_;
  std::condition_variable checkpoint_cv_;
  bool checkpoint_due_ = false;
  bool checkpoint_stopping_ = false;
  std::thread checkpointer_;
  std::thread thread_;
};

}  // namespace

void PrepareSqliteForProcess() {
  // Refused (SQLITE_MISUSE) once SQLite has started, which leaves the default: nothing to handle.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

std::unique_ptr<SqlBackend> OpenSqliteBackend(const std::string& path, std::string& error) {
  try {
    return std::make_unique<SqliteBackend>(path);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace vekt::backend
