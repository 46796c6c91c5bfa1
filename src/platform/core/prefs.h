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
// - Other parts of the shell keep tables of their own in the same file (UseDatabase); the store's
//   own table and its checks are unaffected by them, and DeleteAll leaves them alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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

  struct Db;
  // The open database, lent to a caller of UseDatabase for the length of the call.
  class Database {
   public:
    sqlite3* handle() const;
    // The statement for `sql`, prepared once per open file and handed out reset, with the values
    // bound to ?1, ?2 … in order: text (a string, a view, an optional string: null when empty),
    // integers and bools. Null (with the failure logged) when it does not prepare.
    template <class... V>
    sqlite3_stmt* Statement(const char* sql, const V&... values) {
      sqlite3_stmt* s = Prepared(sql);
      int i = 0;
      if (s) (Bind(s, ++i, values), ...);
      return s;
    }
    // Runs a statement that returns no rows, with its values bound; false (logged with `what`)
    // when it fails.
    template <class... V>
    bool Run(const char* sql, std::string_view what, const V&... values) {
      return Step(Statement(sql, values...), what);
    }
    // Reads a row's column.
    static std::string Text(sqlite3_stmt* s, int column);
    static std::optional<std::string> OptionalText(sqlite3_stmt* s, int column);
    static int64_t Integer(sqlite3_stmt* s, int column);
    // Runs a statement that takes no parameters (BEGIN, COMMIT); false when it fails (logged).
    bool Exec(const char* sql);
    // Reports a failed step: logged with `what`; a damaged file is moved aside after the call.
    void Failed(int rc, std::string_view what);
    const std::string& name() const;

   private:
    friend class Prefs;
    explicit Database(Db& db) : db_(db) {}
    sqlite3_stmt* Prepared(const char* sql);
    bool Step(sqlite3_stmt* s, std::string_view what);
    static void Bind(sqlite3_stmt* s, int index, std::string_view text);
    static void Bind(sqlite3_stmt* s, int index, const std::string& text) { Bind(s, index, std::string_view(text)); }
    static void Bind(sqlite3_stmt* s, int index, const char* text) { Bind(s, index, std::string_view(text)); }
    static void Bind(sqlite3_stmt* s, int index, const std::optional<std::string>& text);
    static void Bind(sqlite3_stmt* s, int index, int64_t value);
    static void Bind(sqlite3_stmt* s, int index, int32_t value) { Bind(s, index, int64_t{value}); }
    static void Bind(sqlite3_stmt* s, int index, bool value) { Bind(s, index, int64_t{value ? 1 : 0}); }
    Db& db_;
  };
  // Runs `use` under the store's lock with the open database, once `schema` (statements that may
  // run again, such as CREATE TABLE IF NOT EXISTS) has run on it. False when no database can be
  // opened or the schema fails. The database is good for the call only: a damaged file is moved
  // aside and replaced between calls.
  bool UseDatabase(std::string_view schema, const std::function<void(Database&)>& use);
  // Whether anything may have been stored: a database is open, or its file exists. Lets a part
  // with tables here skip opening the store in a run that never stored anything.
  bool MayHoldData() const;

 private:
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
