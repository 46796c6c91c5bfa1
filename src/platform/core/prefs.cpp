#include "platform/core/prefs.h"

#include <sqlite3.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <set>

#include "platform/core/application.h"
#include "platform/core/runtime.h"
#include "platform/base/log.h"

namespace quen::engine {
namespace {

namespace fs = std::filesystem;

// Values keep SQLite's storage class: the value column has no declared type, hence no affinity,
// so an integer, a real and a text come back exactly as they were bound.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID";

// SQLite reads a null pointer as SQL NULL, even with a length of 0; an empty view must stay "".
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Lookup's type for "stored under any type".
constexpr int kAnyType = 0;

bool IsDamage(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
  return buffer;
}

// SQLite takes a file shorter than one page for an empty database and would write over it, so the
// header is checked here first: an existing non-empty file must look like a database.
std::string HeaderProblem(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size == 0) return {};
  constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  std::string head(kMagic.size(), '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (!in || head != kMagic) return "not an SQLite database (bad header)";
  if (size < 512) return "truncated database (" + std::to_string(size) + " bytes)";
  return {};
}

fs::path WithSuffix(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  out += std::string(suffix);
  return out;
}

}  // namespace

struct Prefs::Db {
  sqlite3* handle = nullptr;
  sqlite3_stmt* get = nullptr;
  sqlite3_stmt* set = nullptr;
  sqlite3_stmt* remove = nullptr;
  sqlite3_stmt* removeAll = nullptr;
  std::string name;  // the file, or ":memory:", for messages
  // Tables of other parts: the schemas run on this file, and their statements by SQL text.
  std::set<std::string, std::less<>> schemas;
  std::map<std::string, sqlite3_stmt*, std::less<>> statements;
  bool damaged = false;  // a statement of another part found the file damaged

  ~Db() {
    for (sqlite3_stmt* s : {get, set, remove, removeAll}) sqlite3_finalize(s);
    for (auto& [sql, s] : statements) sqlite3_finalize(s);
    sqlite3_close_v2(handle);
  }
  std::string Error() const { return handle ? sqlite3_errmsg(handle) : "out of memory"; }

  // Runs one statement that needs no parameters; returns the first column of its first row.
  int Exec(const char* sql, std::string* firstValue = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && firstValue) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      *firstValue = text ? reinterpret_cast<const char*>(text) : "";
    }
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }

  int Prepare() {
    struct {
      sqlite3_stmt** slot;
      const char* sql;
    } statements[] = {
        {&get, "SELECT value FROM prefs WHERE key = ?1"},
        {&set, "INSERT OR REPLACE INTO prefs(key, value) VALUES(?1, ?2)"},
        {&remove, "DELETE FROM prefs WHERE key = ?1"},
        {&removeAll, "DELETE FROM prefs"},
    };
    for (auto& s : statements) {
      int rc = sqlite3_prepare_v3(handle, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.slot, nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

Prefs& Prefs::Global() { return Runtime::Current().prefs(); }

Prefs::Prefs() = default;
Prefs::~Prefs() = default;

void Prefs::Open(const fs::path& dbFile) {
  std::lock_guard lock(mutex_);
  chosenFile_ = dbFile;
  OpenLocked(dbFile);
}

void Prefs::Close() {
  std::lock_guard lock(mutex_);
  db_.reset();
  inMemory_ = false;
}

bool Prefs::IsOpen() const {
  std::lock_guard lock(mutex_);
  return db_ != nullptr;
}

fs::path Prefs::File() const {
  std::lock_guard lock(mutex_);
  return inMemory_ ? fs::path{} : file_;
}

fs::path Prefs::OpenedFile() {
  std::lock_guard lock(mutex_);
  EnsureOpen();
  return inMemory_ || !db_ ? fs::path{} : file_;
}

void Prefs::EnsureOpen() {
  if (db_) return;
  OpenLocked(chosenFile_.empty() ? Application::PersistentDataFolder() / "prefs.sqlite" : chosenFile_);
}

void Prefs::OpenLocked(const fs::path& dbFile) {
  db_.reset();
  inMemory_ = false;
  file_ = dbFile;
  std::string why;
  if (TryOpen(dbFile, why)) return;
  if (why.empty()) {  // could not even try: the folder or the file is out of reach
    OpenInMemory();
    return;
  }
  log::Errorf("Settings store {} is unusable ({}); moving it aside and starting a fresh store", dbFile.string(), why);
  MoveAside(dbFile);
  if (fs::exists(dbFile)) {  // not moved: never write over it
    OpenInMemory();
    return;
  }
  if (!TryOpen(dbFile, why)) {
    log::Errorf("Settings store {}: a fresh store cannot be made either ({})", dbFile.string(), why);
    OpenInMemory();
  }
}

// `why` is left empty when the failure is not the file's fault (a missing folder that cannot be
// made, a store held locked by another process): then the file must not be moved aside.
bool Prefs::TryOpen(const fs::path& dbFile, std::string& why) {
  why.clear();
  std::error_code ec;
  if (dbFile.has_parent_path()) fs::create_directories(dbFile.parent_path(), ec);
  if (ec) {
    log::Errorf("Settings store {}: cannot create its folder: {}", dbFile.string(), ec.message());
    return false;
  }
  bool existed = fs::exists(dbFile, ec);
  if (existed && !fs::is_regular_file(dbFile, ec)) {
    why = "not a regular file";
    return false;
  }
  if (existed) {
    if (std::string problem = HeaderProblem(dbFile); !problem.empty()) {
      why = problem;
      return false;
    }
  }
  auto db = std::make_unique<Db>();
  db->name = dbFile.string();
  int rc = sqlite3_open_v2(dbFile.c_str(), &db->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto fail = [&](std::string_view step) {
    std::string message = std::string(step) + ": " + db->Error();
    int primary = rc & 0xff;
    bool fileAtFault = IsDamage(rc) || (existed && (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY ||
                                                    primary == SQLITE_PERM || primary == SQLITE_AUTH));
    if (fileAtFault) why = message;
    else log::Errorf("Settings store {}: {}", dbFile.string(), message);
    return false;
  };
  if (rc != SQLITE_OK) return fail("open");
  sqlite3_extended_result_codes(db->handle, 1);
  sqlite3_busy_timeout(db->handle, 5000);
  if (sqlite3_db_readonly(db->handle, "main") == 1) {
    rc = SQLITE_READONLY;
    return fail("open");
  }
  // Only reads until the file is known to be ours: a file that is not is moved aside unchanged.
  std::string check, schema;
  if ((rc = db->Exec("PRAGMA quick_check(1)", &check)) != SQLITE_OK) return fail("integrity check");
  if (check != "ok") {
    why = "integrity check: " + check;
    return false;
  }
  if ((rc = db->Exec("SELECT group_concat(name, ',') FROM pragma_table_info('prefs')", &schema)) != SQLITE_OK)
    return fail("schema");
  if (!schema.empty() && schema != "key,value") {
    why = "not a settings store: its table 'prefs' has the columns " + schema;
    return false;
  }
  std::string mode;
  if ((rc = db->Exec("PRAGMA journal_mode=WAL", &mode)) != SQLITE_OK) return fail("journal mode");
  if (mode != "wal") log::Warningf("Settings store {}: journal mode is '{}', not WAL", dbFile.string(), mode);
  if ((rc = db->Exec("PRAGMA synchronous=FULL")) != SQLITE_OK) return fail("synchronous mode");
  if ((rc = db->Exec(kSchema)) != SQLITE_OK) return fail("schema");
  if ((rc = db->Prepare()) != SQLITE_OK) return fail("prepare");
  db_ = std::move(db);
  return true;
}

void Prefs::OpenInMemory() {
  log::Errorf("Settings store {}: running in memory; settings will not outlive this run", file_.string());
  auto db = std::make_unique<Db>();
  db->name = ":memory:";
  if (sqlite3_open(":memory:", &db->handle) == SQLITE_OK && db->Exec(kSchema) == SQLITE_OK &&
      db->Prepare() == SQLITE_OK) {
    db_ = std::move(db);
    inMemory_ = true;
  } else {
    log::Errorf("Settings store: cannot open an in-memory store: {}", db->Error());
  }
}

void Prefs::MoveAside(const fs::path& dbFile) {
  db_.reset();
  fs::path aside = WithSuffix(dbFile, ".corrupt-" + Stamp());
  for (int n = 2; fs::exists(aside) || fs::exists(WithSuffix(aside, "-wal")); ++n)
    aside = WithSuffix(dbFile, ".corrupt-" + Stamp() + "-" + std::to_string(n));
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    fs::path from = WithSuffix(dbFile, suffix);
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    fs::rename(from, WithSuffix(aside, suffix), ec);
    if (ec) log::Errorf("Settings store: cannot move {} aside: {}", from.string(), ec.message());
  }
  log::Errorf("Settings store {} was moved aside to {}", dbFile.string(), aside.string());
}

void Prefs::RecoverFromCorruption(std::string_view during) {
  log::Errorf("Settings store {} is damaged ({}: {}); moving it aside and starting a fresh store", file_.string(),
              during, db_ ? db_->Error() : "");
  if (inMemory_) return;
  MoveAside(file_);
  std::string why;
  if (fs::exists(file_) || !TryOpen(file_, why)) OpenInMemory();
}

// Binds the key (when the statement takes one), lets `bind` add the value, and runs it. A store
// found damaged is moved aside and the write is made once more on the fresh store.
template <class Bind>
void Prefs::Write(std::string_view what, std::string_view key, sqlite3_stmt* Db::*stmt, Bind bind) {
  std::lock_guard lock(mutex_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EnsureOpen();
    if (!db_) return;
    sqlite3_stmt* s = (*db_).*stmt;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    if (sqlite3_bind_parameter_count(s) > 0)
      BindText(s, 1, key);
    bind(s);
    int rc = sqlite3_step(s);
    sqlite3_reset(s);
    if (rc == SQLITE_DONE) return;
    if (IsDamage(rc) && attempt == 0) {
      RecoverFromCorruption(what);
      continue;
    }
    log::Errorf("Settings store {}: {} '{}' failed: {}", db_->name, what, key, db_->Error());
    return;
  }
}

template <class Read>
bool Prefs::Lookup(std::string_view key, int type, Read read) {
  std::lock_guard lock(mutex_);
  EnsureOpen();
  if (!db_) return false;
  sqlite3_stmt* s = db_->get;
  sqlite3_reset(s);
  BindText(s, 1, key);
  int rc = sqlite3_step(s);
  bool found = rc == SQLITE_ROW && (type == kAnyType || sqlite3_column_type(s, 0) == type);
  if (found) read(s);
  sqlite3_reset(s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    if (IsDamage(rc)) RecoverFromCorruption("read");
    else log::Errorf("Settings store {}: reading '{}' failed: {}", db_->name, key, db_->Error());
  }
  return found;
}

void Prefs::SetInt(std::string_view key, int64_t value) {
  Write("set", key, &Db::set, [&](sqlite3_stmt* s) {
    sqlite3_bind_int64(s, 2, value);
  });
}

void Prefs::SetFloat(std::string_view key, double value) {
  if (std::isnan(value)) {
    log::Errorf("Settings store: SetFloat('{}', NaN) refused; NaN cannot be stored", key);
    return;
  }
  Write("set", key, &Db::set, [&](sqlite3_stmt* s) {
    sqlite3_bind_double(s, 2, value);
  });
}

void Prefs::SetString(std::string_view key, std::string_view value) {
  Write("set", key, &Db::set, [&](sqlite3_stmt* s) {
    BindText(s, 2, value);
  });
}

int64_t Prefs::GetInt(std::string_view key, int64_t def) {
  int64_t out = def;
  Lookup(key, SQLITE_INTEGER, [&](sqlite3_stmt* s) { out = sqlite3_column_int64(s, 0); });
  return out;
}

double Prefs::GetFloat(std::string_view key, double def) {
  double out = def;
  Lookup(key, SQLITE_FLOAT, [&](sqlite3_stmt* s) { out = sqlite3_column_double(s, 0); });
  return out;
}

std::string Prefs::GetString(std::string_view key, std::string_view def) {
  std::string out(def);
  Lookup(key, SQLITE_TEXT, [&](sqlite3_stmt* s) {
    const void* text = sqlite3_column_blob(s, 0);
    out.assign(text ? static_cast<const char*>(text) : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
  });
  return out;
}

bool Prefs::HasKey(std::string_view key) {
  return Lookup(key, kAnyType, [](sqlite3_stmt*) {});
}

void Prefs::DeleteKey(std::string_view key) {
  Write("delete", key, &Db::remove, [](sqlite3_stmt*) {});
}

void Prefs::DeleteAll() {
  Write("delete all", "*", &Db::removeAll, [](sqlite3_stmt*) {});
}

}  // namespace quen::engine

namespace quen::engine {

sqlite3* Prefs::Database::handle() const { return db_.handle; }
const std::string& Prefs::Database::name() const { return db_.name; }

sqlite3_stmt* Prefs::Database::Prepared(const char* sql) {
  auto it = db_.statements.find(std::string_view(sql));
  if (it == db_.statements.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_.handle, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      Failed(rc, std::string("prepare ") + sql);
      sqlite3_finalize(stmt);
      return nullptr;
    }
    it = db_.statements.emplace(sql, stmt).first;
  }
  sqlite3_reset(it->second);
  sqlite3_clear_bindings(it->second);
  return it->second;
}

bool Prefs::Database::Step(sqlite3_stmt* s, std::string_view what) {
  if (!s) return false;
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if (rc == SQLITE_DONE) return true;
  Failed(rc, what);
  return false;
}

void Prefs::Database::Bind(sqlite3_stmt* s, int index, std::string_view text) { BindText(s, index, text); }

void Prefs::Database::Bind(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
  if (text)
    BindText(s, index, *text);
  else
    sqlite3_bind_null(s, index);
}

void Prefs::Database::Bind(sqlite3_stmt* s, int index, int64_t value) { sqlite3_bind_int64(s, index, value); }

std::string Prefs::Database::Text(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  return {p ? static_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(s, column))};
}

std::optional<std::string> Prefs::Database::OptionalText(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return Text(s, column);
}

int64_t Prefs::Database::Integer(sqlite3_stmt* s, int column) { return sqlite3_column_int64(s, column); }

bool Prefs::Database::Exec(const char* sql) {
  int rc = db_.Exec(sql);
  if (rc != SQLITE_OK) Failed(rc, sql);
  return rc == SQLITE_OK;
}

void Prefs::Database::Failed(int rc, std::string_view what) {
  if (IsDamage(rc)) db_.damaged = true;
  log::Errorf("Settings store {}: {} failed: {}", db_.name, what, db_.Error());
}

bool Prefs::UseDatabase(std::string_view schema, const std::function<void(Database&)>& use) {
  std::lock_guard lock(mutex_);
  EnsureOpen();
  if (!db_) return false;
  if (!db_->schemas.contains(schema)) {
    // A script of several statements: sqlite3_exec runs them in turn.
    char* message = nullptr;
    int rc = sqlite3_exec(db_->handle, std::string(schema).c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
      log::Errorf("Settings store {}: schema failed: {}", db_->name, text);
      if (IsDamage(rc)) RecoverFromCorruption("schema");
      return false;
    }
    db_->schemas.emplace(schema);
  }
  Database database(*db_);
  try {
    use(database);
  } catch (...) {
    if (db_ && db_->damaged) RecoverFromCorruption("read or write");
    throw;
  }
  if (db_ && db_->damaged) RecoverFromCorruption("read or write");
  return true;
}

bool Prefs::MayHoldData() const {
  std::lock_guard lock(mutex_);
  if (db_) return true;
  std::error_code ec;
  return fs::exists(chosenFile_.empty() ? Application::PersistentDataFolder() / "prefs.sqlite" : chosenFile_, ec);
}

}  // namespace quen::engine
