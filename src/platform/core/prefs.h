// The persistent key-value settings store (scripts know it as CS.Engine.PlayerPrefs): integer,
// float and string values in one SQLite file.
//
// What must stay true:
// - A set is durable when the call returns: every set is its own transaction in WAL mode with
//   synchronous=FULL, so the commit record is synced before the call comes back.
// - A value keeps the type it was stored with; a get of another type gives the caller's default.
// - A file that is not a readable database is never written over: it is logged, renamed aside to
//   "<file>.corrupt-<yyyyMMdd-HHmmss>" together with its "-wal" and "-shm" files, and a fresh
//   store is started in its place.
// - If no file can be opened at all (say, an unwritable folder), the store runs in memory and says
//   so in the log, so that the game still runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quen::engine {

class Prefs {
 public:
  // The store of the run. Used before Open(), it opens "<persistent data folder>/prefs.sqlite".
  static Prefs& Global();

  Prefs();
  ~Prefs();
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  // Opens (creating when missing) the store in dbFile, closing any store open before.
  void Open(const std::filesystem::path& dbFile);
  // Closes the file. The next use opens the file given to Open() again, or else the default file of
  // the persistent data folder as it is then.
  void Close();
  bool IsOpen() const;
  // The file in use; empty while the store runs in memory or before the first open.
  std::filesystem::path File() const;
  // Opens the store when it is not open yet, and gives the file in use (empty while it runs in
  // memory): for tables of other parts kept in the same database.
  std::filesystem::path OpenedFile();

  void SetInt(std::string_view key, int64_t value);
  // NaN cannot be stored (SQLite keeps it as NULL); it is refused with an error and the old value stays.
  void SetFloat(std::string_view key, double value);
  void SetString(std::string_view key, std::string_view value);
  int64_t GetInt(std::string_view key, int64_t def = 0);
  double GetFloat(std::string_view key, double def = 0);
  std::string GetString(std::string_view key, std::string_view def = "");
  bool HasKey(std::string_view key);
  void DeleteKey(std::string_view key);
  void DeleteAll();
  // Nothing to do: every set is already durable. Kept for scripts that call it.
  void Save() {}

 private:
  struct Db;

  void EnsureOpen();
  void OpenLocked(const std::filesystem::path& dbFile);
  // Opens the file and checks it; false (with the reason in `why`) when it is not a usable store.
  bool TryOpen(const std::filesystem::path& dbFile, std::string& why);
  void OpenInMemory();
  void MoveAside(const std::filesystem::path& dbFile);
  // Called when a statement finds the open file damaged: move it aside and start fresh.
  void RecoverFromCorruption(std::string_view during);
  template <class Bind>
  void Write(std::string_view what, std::string_view key, sqlite3_stmt* Db::*stmt, Bind bind);
  // Runs the lookup; calls `read` with the row when the key is stored with `type` (SQLITE_*, or
  // 0 for any type).
  template <class Read>
  bool Lookup(std::string_view key, int type, Read read);

  mutable std::mutex mutex_;
  std::unique_ptr<Db> db_;
  std::filesystem::path chosenFile_;  // given to Open(), reopened after Close(); empty: the default
  std::filesystem::path file_;        // the file in use or last used
  bool inMemory_ = false;
};

}  // namespace quen::engine
