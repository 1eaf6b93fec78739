#include "platform/Registry.h"

#include "platform/AsciiCase.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace krel::reg {
namespace {

// How long one operation keeps retrying while another process holds the database.
constexpr int kBusyTimeoutMs = 10000;
constexpr auto kRetryLimit = std::chrono::seconds(30);
// How long the look at a database before it is used (its read-through, the start's check that
// it can be written) waits for another program's lock: what the user's own programs do with the
// settings takes far less, and a start should not wait in silence for a lock that stays.
constexpr int kHeldWaitMs = 1000 * kHeldStoreWaitSeconds;

thread_local std::string t_lastError;
// Why the last open on this thread refused the database after reading it through (Usable when
// it did not), for CheckUserHive to report.
thread_local HiveCheck t_refusal;

void SetError(std::string text) {
    t_lastError = std::move(text);
}

// A key path split into its names; the lower-cased full path identifies the key.
struct KeyPath {
    std::vector<std::string> names;
    bool valid = true;

    std::string Lowered(size_t count) const {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            if (i != 0)
                out += '\\';
            out += AsciiLowered(names[i]);
        }
        return out;
    }
    std::string Lowered() const { return Lowered(names.size()); }
};

KeyPath SplitPath(std::string_view path) {
    KeyPath result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start) {
            if (end - start > kMaxKeyNameLength)
                result.valid = false;
            result.names.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

// An open connection with the statements it keeps compiled: the program reads its settings
// one value at a time, and compiling the same few statements for every read was most of the
// cost of a read. A statement is lent to one user at a time and reset when it comes back, so
// it holds no lock between uses.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Close(); }

    sqlite3* db = nullptr;

    // A kept statement for sql, or a newly compiled one (null with the result code in rc).
    sqlite3_stmt* Borrow(const char* sql, int& rc) {
        rc = SQLITE_OK;
        if (const auto it = m_kept.find(sql); it != m_kept.end()) {
            sqlite3_stmt* stmt = it->second;
            m_kept.erase(it);
            return stmt;
        }
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        return stmt;
    }
    // Takes a lent statement back: kept for the next user of its text, finalised when another
    // one of the same text is already kept (the two were in use at once).
    void Return(sqlite3_stmt* stmt) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (!m_kept.emplace(sqlite3_sql(stmt), stmt).second)
            sqlite3_finalize(stmt);
    }
    void Close() {
        for (const auto& [sql, stmt] : m_kept)
            sqlite3_finalize(stmt);
        m_kept.clear();
        if (db != nullptr)
            sqlite3_close_v2(db);
        db = nullptr;
    }
    // Forgets the connection without closing it (one inherited over fork belongs to the parent).
    void Abandon() {
        m_kept.clear();
        db = nullptr;
    }

private:
    // Keyed by the statement's text (SQLite's own copy of it, alive as long as the statement).
    std::unordered_map<std::string_view, sqlite3_stmt*> m_kept;
};

// One prepared statement: a connection's kept one, given back on scope exit, or one compiled
// for a single use on a connection that keeps none.
class Statement {
public:
    Statement(Connection& connection, const char* sql) : m_connection(&connection) {
        m_stmt = connection.Borrow(sql, m_rc);
    }
    Statement(sqlite3* db, const char* sql) {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~Statement() {
        if (m_connection != nullptr && m_stmt != nullptr)
            m_connection->Return(m_stmt);
        else
            sqlite3_finalize(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int PrepareResult() const { return m_rc; }
    Statement& Bind(int i, int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& Bind(int i, std::string_view text) {
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindBlob(int i, std::span<const uint8_t> data) {
        if (data.empty())
            sqlite3_bind_zeroblob(m_stmt, i, 0);
        else
            sqlite3_bind_blob(m_stmt, i, data.data(), static_cast<int>(data.size()),
                              SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_rc == SQLITE_OK ? sqlite3_step(m_stmt) : m_rc; }
    int64_t Int(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string Text(int col) const {
        const auto* p = sqlite3_column_text(m_stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    // Text and blob columns as the statement holds them, valid until its next step.
    std::string_view View(int col) const {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(m_stmt, col));
        return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string_view();
    }
    std::vector<uint8_t> Blob(int col) const {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
        const int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }

private:
    Connection* m_connection = nullptr;
    int m_rc = SQLITE_OK;
    sqlite3_stmt* m_stmt = nullptr;
};

// An SQLite failure carried out of a transaction body.
struct DbError {
    int code;
};

// SQLite's text for a failure, with the system's reason where the file system failed (a full
// disk, a file that cannot be opened).
std::string FailureText(sqlite3* db, int rc, const char* message) {
    std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    const int primary = rc & 0xFF;
    const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (system != 0 &&
        (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN))
        text += std::string(" (") + std::strerror(system) + ")";
    return text;
}

void Check(sqlite3* db, int rc, int expected1, int expected2 = -1) {
    if (rc != expected1 && rc != expected2) {
        SetError(FailureText(db, rc, sqlite3_errmsg(db)));
        throw DbError{rc};
    }
}

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        SetError(FailureText(db, rc, message));
        sqlite3_free(message);
        throw DbError{rc};
    }
}

bool IsBusy(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Runs body again while another connection holds the database, up to kRetryLimit. Writing
// bodies run inside BEGIN IMMEDIATE, so a transaction never has to upgrade its lock (which
// SQLite would refuse at once with "database is locked" instead of waiting).
RegStatus WithRetry(sqlite3* db, bool write, const std::function<RegStatus()>& body,
                    std::chrono::milliseconds limit = kRetryLimit, int* failure = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            if (write)
                Exec(db, "BEGIN IMMEDIATE");
            const RegStatus status = body();
            if (write)
                Exec(db, status == RegStatus::Ok ? "COMMIT" : "ROLLBACK");
            return status;
        } catch (const DbError& e) {
            if (write && sqlite3_get_autocommit(db) == 0)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (failure != nullptr)
                *failure = e.code;
            if (!IsBusy(e.code) || std::chrono::steady_clock::now() > deadline)
                return RegStatus::Failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " lpath TEXT NOT NULL UNIQUE, name TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, id);"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY, key INTEGER NOT NULL, lname TEXT NOT NULL,"
    " name TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " UNIQUE(key, lname));"
    "CREATE INDEX IF NOT EXISTS vals_key ON vals(key, id);"
    "INSERT OR IGNORE INTO keys(id, parent, lpath, name) VALUES(0, -1, '', '');";

// One open database file.
struct Hive {
    std::mutex lock;
    Connection connection;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    pid_t pid = 0;
    bool readOnly = false;

    ~Hive() {
        // A connection inherited over fork belongs to the parent: it is left alone.
        if (pid != ::getpid())
            connection.Abandon();
    }
};

bool SameFile(const Hive& hive) {
    struct stat st {};
    return ::stat(hive.path.c_str(), &st) == 0 && st.st_dev == hive.device &&
           st.st_ino == hive.inode;
}

// Whether the hive is this process's connection to the file now at its path: only then is it
// used again (a test may remove its folder; a forked child must not use its parent's connection,
// though a child that needs the registry should rather exec a fresh program).
bool Current(const Hive& hive) {
    return hive.pid == ::getpid() && SameFile(hive);
}

// The settings hold proxy passwords: the database is created, or narrowed, to mode 0600 before
// SQLite opens it. SQLite gives its -wal and -shm files the mode of the database; files of
// both kinds left wider by an older version are narrowed too.
//
// An existing database is never opened here: closing any descriptor of a file drops every
// POSIX lock that the process holds on it, those of a connection that is already open in this
// process included (a plug-in links its own copy of this code and opens the same database).
// SQLite's connection would then run on without its locks, and another connection could reset
// the write-ahead log under it: what it commits afterwards would be lost to every other reader.
bool MakePrivate(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A new database: nobody can hold it open yet.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            SetError(std::strerror(errno));
            return false;
        }
        if (fd >= 0)
            ::close(fd);
        if (::lstat(path.c_str(), &st) != 0) {
            SetError(std::strerror(errno));
            return false;
        }
    }
    // Only narrowed: the owner's own read and write bits are kept as they are, so that a store
    // the user made read-only stays so (and is refused below) instead of being made writable.
    const mode_t narrowed = st.st_mode & 0600;
    const bool ok = S_ISREG(st.st_mode) &&
                    ((st.st_mode & 07777) == narrowed || ::chmod(path.c_str(), narrowed) == 0);
    if (!ok) {
        SetError("it cannot be made private to its user");
        return false;
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        SetError(std::strerror(errno));
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = path + suffix;
        if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & 07777) != 0600)
            (void)::chmod(companion.c_str(), 0600);
    }
    return true;
}

// Why the file at path cannot be a database, found without opening it: Usable when it is a
// regular file or missing. `holdsData` tells whether it has content that the connection must
// read through before anything else (ReadThrough).
HiveCheck InspectFile(const std::string& path, bool& holdsData) {
    using Verdict = HiveCheck::Verdict;
    holdsData = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return {Verdict::Unreadable, std::strerror(errno)};
    }
    if (S_ISLNK(st.st_mode))
        return {Verdict::Unreadable, "it is a symbolic link"};
    if (S_ISDIR(st.st_mode))
        return {Verdict::Unreadable, "it is a folder"};
    if (!S_ISREG(st.st_mode))
        return {Verdict::Unreadable, "it is not a regular file"};
    holdsData = st.st_size != 0;
    return {};
}

// Who holds a write lock of the database at path or of its shared index, as "NAME, process ID",
// found in the system's list of locks; empty when no other process of this system shows there.
std::string LockHolder(const std::string& path) {
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const std::string& file : {path, path + "-shm"}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0)
            files.emplace_back(st.st_dev, st.st_ino);
    }
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: POSIX  ADVISORY  WRITE 1234 00:2a:5678 120 120"; a waiter's line has "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, device;
        long pid = 0;
        if (!(fields >> number >> kind >> mode >> access >> pid >> device) || access != "WRITE" ||
            pid <= 0 || pid == ::getpid())
            continue;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
            continue;
        const bool ours = std::any_of(files.begin(), files.end(), [&](const auto& file) {
            return major == ::major(file.first) && minor == ::minor(file.first) &&
                   inode == file.second;
        });
        if (!ours)
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        return (name.empty() ? std::string("process ") : name + ", process ") + std::to_string(pid);
    }
    return {};
}

// The refusal of a database that another program keeps locked.
HiveCheck Held(const std::string& path) {
    return {HiveCheck::Verdict::Busy, LockHolder(path)};
}

// Why a database cannot be read, found by reading it through on its connection before the
// connection does anything else: Usable when it is whole. The connection writes nothing while
// it reads (query_only) and leaves its log as it is when it is closed after a refusal, so that a
// damaged database stays exactly as it is; a whole one stays in the connection's page cache for
// the reads that follow (the keyring is most of the settings store). A read that fails for want
// of room (SQLite's shared index beside the database) makes the database Unwritable rather than
// Unreadable; one that another program keeps locked makes it Busy.
HiveCheck ReadThrough(sqlite3* db, const std::string& path) {
    using Verdict = HiveCheck::Verdict;
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    int rc = sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
    HiveCheck check;
    if (rc == SQLITE_OK) {
        Statement quick(db, "PRAGMA quick_check(1)");
        rc = quick.Step();
        if (rc == SQLITE_ROW) {
            std::string verdict = quick.Text(0);
            for (char& c : verdict)
                if (c == '\n' || c == '\r')
                    c = ' ';
            if (verdict != "ok")
                check = {Verdict::Unreadable, "it is damaged: " + verdict};
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK) {
        const int system = sqlite3_system_errno(db);
        const bool noRoom = (rc & 0xFF) == SQLITE_FULL || system == ENOSPC || system == EDQUOT;
        check = {noRoom ? Verdict::Unwritable : Verdict::Unreadable,
                 FailureText(db, rc, sqlite3_errmsg(db))};
        if (IsBusy(rc))
            check = Held(path);
    }
    if (check.verdict == Verdict::Usable) {
        sqlite3_exec(db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    }
    return check;
}

// The store's two tables, each with the columns of its own in name order (a later version may
// add some).
constexpr const char* kKeysColumns[] = {"id", "lpath", "name", "parent"};
constexpr const char* kValsColumns[] = {"data", "id", "key", "lname", "name", "type"};
struct StoreTable {
    const char* name;
    std::span<const char* const> columns;
};
constexpr StoreTable kStoreTables[] = {{"keys", kKeysColumns}, {"vals", kValsColumns}};

// Whether the database is a settings store, found by reading its list of tables: one that holds
// no table yet becomes one (complete false), one that holds the store's two tables with their
// columns is one (complete true); any other is another program's database, which is refused
// before anything of it is changed.
HiveCheck SchemaCheck(sqlite3* db, const std::string& path, bool& complete) {
    using Verdict = HiveCheck::Verdict;
    complete = false;
    // The store's own tables and columns, as SQLite's catalogue answers them without a statement
    // to compile: the everyday case. Anything else is looked at below.
    const bool whole = std::all_of(
        std::begin(kStoreTables), std::end(kStoreTables), [db](const StoreTable& expected) {
            return std::all_of(
                expected.columns.begin(), expected.columns.end(), [&](const char* column) {
                    return sqlite3_table_column_metadata(db, "main", expected.name, column, nullptr,
                                                         nullptr, nullptr, nullptr,
                                                         nullptr) == SQLITE_OK;
                });
        });
    if (whole) {
        complete = true;
        return {};
    }
    const auto failed = [&](int rc) {
        return IsBusy(rc) ? Held(path)
                          : HiveCheck{Verdict::Unreadable, FailureText(db, rc, sqlite3_errmsg(db))};
    };
    std::vector<std::string> tables;
    {
        Statement list(db, "SELECT name FROM sqlite_schema WHERE type = 'table'"
                           " AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name");
        int rc;
        while ((rc = list.Step()) == SQLITE_ROW)
            tables.push_back(list.Text(0));
        if (rc != SQLITE_DONE)
            return failed(rc);
    }
    if (tables.empty())
        return {};
    bool ours = true;
    for (const StoreTable& expected : kStoreTables) {
        Statement columns(db, "SELECT name FROM pragma_table_info(?) ORDER BY name");
        columns.Bind(1, expected.name);
        std::vector<std::string> found;
        int rc;
        while ((rc = columns.Step()) == SQLITE_ROW)
            found.push_back(columns.Text(0));
        if (rc != SQLITE_DONE)
            return failed(rc);
        // Its own columns at least (a later version may add some).
        ours = ours && std::includes(found.begin(), found.end(), expected.columns.begin(),
                                     expected.columns.end());
    }
    if (!ours) {
        std::string names;
        for (const std::string& table : tables)
            names += (names.empty() ? "" : ", ") + table;
        return {Verdict::Unreadable,
                "it is not a settings store: it holds another program's tables (" + names + ")"};
    }
    complete = true;
    return {};
}

// Sets the database's journal mode unless it has it already (which needs no lock).
void KeepJournalMode(sqlite3* db, bool walMode) {
    std::string mode;
    {
        Statement current(db, "PRAGMA journal_mode");
        Check(db, current.Step(), SQLITE_ROW);
        mode = current.Text(0);
    }
    if (mode != (walMode ? "wal" : "delete"))
        Exec(db, walMode ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
}

// Whether a descriptor of this process refers to the file at path already. The connection that
// holds it, of this code or of a plug-in's own copy of it, read the database through when it
// opened it, as the user's database is read through at the program's start, and found it to be a
// settings store in the journal mode it keeps: reading it through and looking at its tables and
// journal once more for each copy would be a start-up cost for nothing.
bool HeldByThisProcess(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return false;
    DIR* const folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return false;
    // Each entry is looked at through its name (which leads to the file it stands for), never
    // through the descriptor itself: those are other threads' to open and close.
    bool held = false;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat st {};
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(folder), entry->d_name, &st, 0) == 0 &&
            S_ISREG(st.st_mode) && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            held = true;
            break;
        }
    }
    ::closedir(folder);
    return held;
}

// SQLite's memory for the process, set before its first connection (later, SQLite refuses and
// keeps what it has): a small lookaside and no page cache made in advance. Each connection would
// otherwise take and write through some 120 KiB of lookaside slots and 20 cache pages when it
// opens, most of them never used by the store's few small statements and pages; in memory that
// the process has not touched yet, that writing was a good part of a connection's opening. The
// 64 slots of 128 bytes (8 KiB) still take the many small pieces of compiling a statement off
// the C library's heap.
void ConfigureSqlite() {
    static const bool configured = [] {
        (void)sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 128, 64);
        (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        return true;
    }();
    (void)configured;
}

// Opens a database: the user's hive is created when missing and switched to WAL; the policy
// hive is opened read-only, or rollback-journal read/write for the editor. A database that
// exists is read through first, unless this process holds it open already: a damaged one is
// refused and left untouched.
std::unique_ptr<Hive> OpenHive(const std::string& path, bool readOnly, bool walMode) {
    t_refusal = {};
    auto hive = std::make_unique<Hive>();
    hive->path = path;
    hive->readOnly = readOnly;
    hive->pid = ::getpid();
    // A refusal found by looking at or reading the database, for CheckUserHive to report.
    const auto refuse = [](HiveCheck check) {
        SetError(check.reason);
        t_refusal = std::move(check);
        return nullptr;
    };
    // A database that exists is read through on the connection that is to serve it, before
    // that does anything else, unless this process holds it open already: it was read through
    // then, and found to be a settings store in the journal mode it keeps.
    bool readThrough = false;
    bool held = false;
    if (!readOnly) {
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos) {
            const std::string folder = path.substr(0, slash);
            MakeFolders(folder);
            // The user's settings (the keyring among them) are never taken from, nor written
            // to, a folder that someone else could put another store in.
            if (walMode) {
                if (const std::string why = ClosedFolderProblem(folder); !why.empty())
                    return refuse(
                        {HiveCheck::Verdict::Unreadable, "its folder cannot be used: " + why});
            }
        }
        held = HeldByThisProcess(path);
        if (!held) {
            if (HiveCheck check = InspectFile(path, readThrough);
                check.verdict != HiveCheck::Verdict::Usable)
                return refuse(std::move(check));
        }
        // A new database is made private to its user before SQLite creates it.
        if (!readThrough && !MakePrivate(path))
            return nullptr;
    }
    ConfigureSqlite();
    const int flags =
        readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc =
        sqlite3_open_v2(path.c_str(), &hive->connection.db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3* const db = hive->connection.db;
    if (rc != SQLITE_OK) {
        SetError(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A database that exists but does not open cannot be read.
        if (readThrough)
            t_refusal = {HiveCheck::Verdict::Unreadable,
                         FailureText(db, rc, db != nullptr ? sqlite3_errmsg(db) : nullptr)};
        return nullptr;
    }
    // Until the database is known to be a settings store that can be used, a lock that another
    // program keeps is waited for only briefly.
    sqlite3_busy_timeout(db, kHeldWaitMs);
    if (readThrough) {
        if (HiveCheck check = ReadThrough(db, path); check.verdict != HiveCheck::Verdict::Usable)
            return refuse(std::move(check));
    }
    // Another program's database is refused before anything of it changes (its mode, its
    // journal, its tables).
    bool complete = held;
    if (!readOnly && !held) {
        if (HiveCheck check = SchemaCheck(db, path, complete);
            check.verdict != HiveCheck::Verdict::Usable)
            return refuse(std::move(check));
    }
    if (readThrough && !MakePrivate(path))
        return nullptr;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (!readOnly) {
        // A store that has its tables is not written to here: it may be opened to be read while
        // another program writes.
        const RegStatus status = WithRetry(db, false, [&] {
            if (!held)
                KeepJournalMode(db, walMode);
            Exec(db, "PRAGMA synchronous=NORMAL");
            if (complete)
                return RegStatus::Ok;
            Exec(db, "BEGIN IMMEDIATE");
            try {
                Exec(db, kSchema);
                Exec(db, "COMMIT");
            } catch (const DbError&) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            return RegStatus::Ok;
        });
        if (status != RegStatus::Ok)
            return nullptr;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetError("database file vanished: " + path);
        return nullptr;
    }
    hive->device = st.st_dev;
    hive->inode = st.st_ino;
    return hive;
}

std::mutex g_hivesLock;

// Built on first use, so that registry calls work from other static initialisers too. Never
// destroyed: worker threads may still use the registry while the program exits.
std::map<std::string, std::unique_ptr<Hive>>& Hives() {
    static auto* hives = new std::map<std::string, std::unique_ptr<Hive>>();
    return *hives;
}

// The hive of a root, locked for the caller; an empty lock when the hive cannot be opened (for
// the policy hive: when there is no policy database).
struct LockedHive {
    Hive* hive = nullptr;
    std::unique_lock<std::mutex> lock;
    explicit operator bool() const { return hive != nullptr; }
};

LockedHive AcquireFile(const std::string& path, bool readOnly, bool walMode) {
    std::lock_guard<std::mutex> global(g_hivesLock);
    const std::string id = path + (readOnly ? "|ro" : "|rw");
    auto& hives = Hives();
    auto it = hives.find(id);
    if (it != hives.end()) {
        Hive& hive = *it->second;
        std::unique_lock<std::mutex> lock(hive.lock);
        if (Current(hive))
            return LockedHive{&hive, std::move(lock)};
        lock.unlock();
        hives.erase(it);
    }
    if (readOnly) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return {};
    }
    auto hive = OpenHive(path, readOnly, walMode);
    if (!hive)
        return {};
    Hive* raw = hive.get();
    hives.emplace(id, std::move(hive));
    return LockedHive{raw, std::unique_lock<std::mutex>(raw->lock)};
}

// Whether this process holds a connection to the file now at path.
bool IsOpen(const std::string& path, bool readOnly) {
    std::lock_guard<std::mutex> global(g_hivesLock);
    const auto it = Hives().find(path + (readOnly ? "|ro" : "|rw"));
    if (it == Hives().end())
        return false;
    return Current(*it->second);
}

LockedHive Acquire(HKey root) {
    if (root == HKey::LocalMachine)
        return AcquireFile(PolicyDatabasePath(), true, false);
    return AcquireFile(UserDatabasePath(), false, true);
}

// --- operations on one open database; they throw DbError on failure ---

std::optional<int64_t> FindKey(Connection& c, const std::string& lpath) {
    Statement st(c, "SELECT id FROM keys WHERE lpath = ?");
    st.Bind(1, lpath);
    const int rc = st.Step();
    Check(c.db, rc, SQLITE_ROW, SQLITE_DONE);
    if (rc == SQLITE_ROW)
        return st.Int(0);
    return std::nullopt;
}

int64_t EnsureKey(Connection& c, const KeyPath& path) {
    int64_t parent = 0;
    for (size_t i = 1; i <= path.names.size(); ++i) {
        const std::string lpath = path.Lowered(i);
        if (auto id = FindKey(c, lpath)) {
            parent = *id;
            continue;
        }
        Statement st(c, "INSERT INTO keys(parent, lpath, name) VALUES(?, ?, ?)");
        st.Bind(1, parent).Bind(2, lpath).Bind(3, path.names[i - 1]);
        Check(c.db, st.Step(), SQLITE_DONE);
        parent = sqlite3_last_insert_rowid(c.db);
    }
    return parent;
}

void WriteValue(Connection& c, int64_t key, std::string_view name, const RegistryValue& value) {
    Statement st(c, "INSERT INTO vals(key, lname, name, type, data) VALUES(?, ?, ?, ?, ?)"
                    " ON CONFLICT(key, lname) DO UPDATE SET type = excluded.type,"
                    " data = excluded.data");
    st.Bind(1, key)
        .Bind(2, AsciiLowered(name))
        .Bind(3, name)
        .Bind(4, static_cast<int64_t>(value.type));
    st.BindBlob(5, value.data);
    Check(c.db, st.Step(), SQLITE_DONE);
}

RegStatus WriteValues(Connection& c, const KeyPath& path,
                      std::span<const RegistryNamedValue> values) {
    const int64_t key = EnsureKey(c, path);
    for (const auto& v : values)
        WriteValue(c, key, v.name, v.value);
    return RegStatus::Ok;
}

RegStatus RemoveValue(Connection& c, const KeyPath& path, std::string_view name) {
    const auto key = FindKey(c, path.Lowered());
    if (!key)
        return RegStatus::NotFound;
    Statement st(c, "DELETE FROM vals WHERE key = ? AND lname = ?");
    st.Bind(1, *key).Bind(2, AsciiLowered(name));
    Check(c.db, st.Step(), SQLITE_DONE);
    return sqlite3_changes(c.db) > 0 ? RegStatus::Ok : RegStatus::NotFound;
}

RegStatus RemoveTree(Connection& c, const KeyPath& path) {
    if (path.names.empty())
        return RegStatus::AccessDenied;
    const std::string lpath = path.Lowered();
    if (!FindKey(c, lpath))
        return RegStatus::NotFound;
    // Every key whose lower-cased path is lpath or starts with lpath + "\": the range from
    // lpath + "\" up to (not including) lpath + "]", "]" being the character after "\".
    Statement vals(c, "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE lpath = ?1"
                      " OR (lpath >= ?2 AND lpath < ?3))");
    vals.Bind(1, lpath).Bind(2, lpath + "\\").Bind(3, lpath + "]");
    Check(c.db, vals.Step(), SQLITE_DONE);
    Statement keys(c, "DELETE FROM keys WHERE lpath = ?1 OR (lpath >= ?2 AND lpath < ?3)");
    keys.Bind(1, lpath).Bind(2, lpath + "\\").Bind(3, lpath + "]");
    Check(c.db, keys.Step(), SQLITE_DONE);
    return RegStatus::Ok;
}

template <typename Fn>
RegStatus Read(HKey root, const Fn& fn) {
    LockedHive h = Acquire(root);
    if (!h)
        return root == HKey::LocalMachine ? RegStatus::NotFound : RegStatus::Failed;
    return WithRetry(h.hive->connection.db, false, [&] { return fn(h.hive->connection); });
}

template <typename Fn>
RegStatus Write(HKey root, const Fn& fn) {
    if (root == HKey::LocalMachine) {
        SetError("the policy hive is read-only");
        return RegStatus::AccessDenied;
    }
    LockedHive h = Acquire(root);
    if (!h)
        return RegStatus::Failed;
    return WithRetry(h.hive->connection.db, true, [&] { return fn(h.hive->connection); });
}

std::optional<std::string> EnumName(HKey root, std::string_view path, uint32_t index,
                                    const char* sql) {
    const KeyPath kp = SplitPath(path);
    std::optional<std::string> name;
    Read(root, [&](Connection& c) {
        name.reset();
        const auto key = FindKey(c, kp.Lowered());
        if (!key)
            return RegStatus::NotFound;
        Statement st(c, sql);
        st.Bind(1, *key).Bind(2, static_cast<int64_t>(index));
        const int rc = st.Step();
        Check(c.db, rc, SQLITE_ROW, SQLITE_DONE);
        if (rc == SQLITE_ROW)
            name = st.Text(0);
        return RegStatus::Ok;
    });
    return name;
}

std::vector<std::string> AllNames(HKey root, std::string_view path, const char* sql) {
    const KeyPath kp = SplitPath(path);
    std::vector<std::string> names;
    Read(root, [&](Connection& c) {
        names.clear();
        const auto key = FindKey(c, kp.Lowered());
        if (!key)
            return RegStatus::NotFound;
        Statement st(c, sql);
        st.Bind(1, *key);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW)
            names.push_back(st.Text(0));
        Check(c.db, rc, SQLITE_DONE);
        return RegStatus::Ok;
    });
    return names;
}

} // namespace

std::string CanonicalKeyPath(std::string_view path) {
    return SplitPath(path).Lowered();
}

bool KeyExists(HKey root, std::string_view path) {
    const KeyPath kp = SplitPath(path);
    bool found = false;
    Read(root, [&](Connection& c) {
        found = FindKey(c, kp.Lowered()).has_value();
        return RegStatus::Ok;
    });
    return found;
}

RegStatus CreateKey(HKey root, std::string_view path) {
    const KeyPath kp = SplitPath(path);
    if (!kp.valid)
        return RegStatus::InvalidName;
    return Write(root, [&](Connection& c) {
        EnsureKey(c, kp);
        return RegStatus::Ok;
    });
}

RegStatus SetValue(HKey root, std::string_view path, std::string_view name, uint32_t type,
                   std::span<const uint8_t> data) {
    const RegistryNamedValue value{std::string(name),
                                   RegistryValue{type, {data.begin(), data.end()}}};
    return SetValues(root, path, std::span<const RegistryNamedValue>(&value, 1));
}

RegStatus SetValues(HKey root, std::string_view path, std::span<const RegistryNamedValue> values) {
    const KeyPath kp = SplitPath(path);
    if (!kp.valid)
        return RegStatus::InvalidName;
    return Write(root, [&](Connection& c) { return WriteValues(c, kp, values); });
}

RegStatus ApplyEdits(HKey root, std::span<const RegistryEdit> edits) {
    std::vector<KeyPath> paths;
    paths.reserve(edits.size());
    for (const RegistryEdit& edit : edits) {
        paths.push_back(SplitPath(edit.path));
        if (!paths.back().valid)
            return RegStatus::InvalidName;
    }
    return Write(root, [&](Connection& c) {
        for (size_t i = 0; i < edits.size(); ++i) {
            const RegistryEdit& edit = edits[i];
            RegStatus status = RegStatus::Ok;
            switch (edit.kind) {
            case RegistryEdit::Kind::SetValue:
                WriteValue(c, EnsureKey(c, paths[i]), edit.name, edit.value);
                break;
            case RegistryEdit::Kind::DeleteValue:
                status = RemoveValue(c, paths[i], edit.name);
                break;
            case RegistryEdit::Kind::DeleteTree:
                status = RemoveTree(c, paths[i]);
                break;
            }
            // Anything but a missing item undoes the whole batch.
            if (status != RegStatus::Ok && status != RegStatus::NotFound)
                return status;
        }
        return RegStatus::Ok;
    });
}

RegStatus ReadValue(HKey root, std::string_view path, std::string_view name,
                    std::optional<RegistryValue>& value) {
    const KeyPath kp = SplitPath(path);
    value.reset();
    return Read(root, [&](Connection& c) {
        value.reset();
        Statement st(c, "SELECT v.type, v.data FROM vals v JOIN keys k ON v.key = k.id"
                        " WHERE k.lpath = ? AND v.lname = ?");
        st.Bind(1, kp.Lowered()).Bind(2, AsciiLowered(name));
        const int rc = st.Step();
        Check(c.db, rc, SQLITE_ROW, SQLITE_DONE);
        if (rc == SQLITE_ROW)
            value = RegistryValue{static_cast<uint32_t>(st.Int(0)), st.Blob(1)};
        return RegStatus::Ok;
    });
}

std::optional<RegistryValue> QueryValue(HKey root, std::string_view path, std::string_view name) {
    std::optional<RegistryValue> result;
    if (ReadValue(root, path, name, result) != RegStatus::Ok)
        result.reset();
    return result;
}

bool ValueExists(HKey root, std::string_view path, std::string_view name) {
    return QueryValue(root, path, name).has_value();
}

RegStatus DeleteValue(HKey root, std::string_view path, std::string_view name) {
    const KeyPath kp = SplitPath(path);
    return Write(root, [&](Connection& c) { return RemoveValue(c, kp, name); });
}

RegStatus DeleteKey(HKey root, std::string_view path) {
    const KeyPath kp = SplitPath(path);
    return Write(root, [&](Connection& c) {
        if (kp.names.empty())
            return RegStatus::AccessDenied;
        const auto key = FindKey(c, kp.Lowered());
        if (!key)
            return RegStatus::NotFound;
        Statement children(c, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        children.Bind(1, *key);
        const int rc = children.Step();
        Check(c.db, rc, SQLITE_ROW, SQLITE_DONE);
        if (rc == SQLITE_ROW)
            return RegStatus::NotEmpty;
        return RemoveTree(c, kp);
    });
}

RegStatus DeleteTree(HKey root, std::string_view path) {
    const KeyPath kp = SplitPath(path);
    return Write(root, [&](Connection& c) { return RemoveTree(c, kp); });
}

std::optional<std::string> EnumValueName(HKey root, std::string_view path, uint32_t index) {
    return EnumName(root, path, index,
                    "SELECT name FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
}

std::optional<std::string> EnumSubKeyName(HKey root, std::string_view path, uint32_t index) {
    return EnumName(root, path, index,
                    "SELECT name FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?");
}

std::vector<std::string> ValueNames(HKey root, std::string_view path) {
    return AllNames(root, path, "SELECT name FROM vals WHERE key = ? ORDER BY id");
}

RegStatus ForEachValue(HKey root, std::string_view path,
                       const std::function<void(const RegistryValueView&)>& each) {
    const KeyPath kp = SplitPath(path);
    bool delivered = false;
    return Read(root, [&](Connection& c) {
        // A value handed on cannot be taken back: a read that would start again after the
        // first one (another process busy with the database) fails instead.
        if (delivered)
            return RegStatus::Failed;
        const auto key = FindKey(c, kp.Lowered());
        if (!key)
            return RegStatus::NotFound;
        Statement st(c, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
        st.Bind(1, *key);
        int rc;
        while ((rc = st.Step()) == SQLITE_ROW) {
            delivered = true;
            each({st.View(0), static_cast<uint32_t>(st.Int(1)), st.View(2)});
        }
        Check(c.db, rc, SQLITE_DONE);
        return RegStatus::Ok;
    });
}

std::vector<RegistryNamedValue> AllValues(HKey root, std::string_view path) {
    std::vector<RegistryNamedValue> values;
    if (ForEachValue(root, path, [&](const RegistryValueView& value) {
            values.push_back(
                {std::string(value.name),
                 {value.type, std::vector<uint8_t>(value.data.begin(), value.data.end())}});
        }) != RegStatus::Ok)
        values.clear();
    return values;
}

std::vector<std::string> SubKeyNames(HKey root, std::string_view path) {
    return AllNames(root, path, "SELECT name FROM keys WHERE parent = ? ORDER BY id");
}

std::string LastError() {
    return t_lastError;
}

namespace {

// Writes the database's version number back as it is: a write that changes nothing (DbError when
// it fails).
void WriteBackUserVersion(Connection& connection) {
    int64_t version = 0;
    {
        Statement read(connection, "PRAGMA user_version");
        Check(connection.db, read.Step(), SQLITE_ROW);
        version = read.Int(0);
    }
    Exec(connection.db, ("PRAGMA user_version = " + std::to_string(version)).c_str());
}

} // namespace

HiveCheck CheckUserHive() {
    using Verdict = HiveCheck::Verdict;
    // Opening the database reads it through, unless this process holds it already (it was read
    // through then); a refusal there is reported as it was found.
    LockedHive h = AcquireFile(UserDatabasePath(), false, true);
    if (!h) {
        if (t_refusal.verdict != Verdict::Usable)
            return std::exchange(t_refusal, {});
        return {Verdict::Unwritable, LastError()};
    }
    // The version number written back as it is: the commit needs room in the database's log
    // and the right to write, as every later change does. Another program that keeps the store
    // locked is waited for briefly, then named.
    sqlite3* const db = h.hive->connection.db;
    sqlite3_busy_timeout(db, kHeldWaitMs);
    int failure = SQLITE_OK;
    const RegStatus status = WithRetry(
        db, true,
        [&] {
            WriteBackUserVersion(h.hive->connection);
            return RegStatus::Ok;
        },
        std::chrono::milliseconds(kHeldWaitMs), &failure);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (status != RegStatus::Ok)
        return IsBusy(failure) ? Held(UserDatabasePath())
                               : HiveCheck{Verdict::Unwritable, LastError()};
    return {};
}

void FoldUserLog() {
    const std::string path = UserDatabasePath();
    if (!IsOpen(path, false))
        return; // nothing written through this process's connection
    LockedHive h = AcquireFile(path, false, true);
    if (!h)
        return;
    // Without waiting: a reader elsewhere (SetupGuide, a plug-in's own connection in the middle
    // of a read) makes the checkpoint give up at once, and the log stays for a later one.
    sqlite3* db = h.hive->connection.db;
    sqlite3_busy_timeout(db, 0);
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
        SQLITE_OK) {
        // The emptied log is begun again now, with one frame that changes nothing (the version
        // number written back as it is). A log that begins writes its header and waits until
        // the disk holds it, which SQLite does so that no later frame can reach the disk before
        // it; begun here, that wait is the end's, and the next start (which writes at once: the
        // check that the store can be written, the mark of an unfinished run) adds its frames
        // to this log without it.
        try {
            WriteBackUserVersion(h.hive->connection);
        } catch (const DbError&) {
            // The next start begins the log itself.
        }
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

void CloseAll() {
    std::lock_guard<std::mutex> global(g_hivesLock);
    for (auto& [path, hive] : Hives()) {
        // Wait for any user of the hive to finish before closing it.
        std::lock_guard<std::mutex> lock(hive->lock);
    }
    Hives().clear();
}

PolicyEditor::PolicyEditor(std::string databasePath) : m_path(std::move(databasePath)) {}
PolicyEditor::PolicyEditor() : PolicyEditor(PolicyDatabasePath()) {}

namespace {
template <typename Fn>
RegStatus EditPolicy(const std::string& path, const Fn& fn) {
    LockedHive h = AcquireFile(path, false, false);
    if (!h)
        return RegStatus::Failed;
    return WithRetry(h.hive->connection.db, true, [&] { return fn(h.hive->connection); });
}
} // namespace

RegStatus PolicyEditor::SetValue(std::string_view path, std::string_view name, uint32_t type,
                                 std::span<const uint8_t> data) {
    const KeyPath kp = SplitPath(path);
    if (!kp.valid)
        return RegStatus::InvalidName;
    const RegistryNamedValue value{std::string(name),
                                   RegistryValue{type, {data.begin(), data.end()}}};
    return EditPolicy(m_path, [&](Connection& c) {
        return WriteValues(c, kp, std::span<const RegistryNamedValue>(&value, 1));
    });
}

RegStatus PolicyEditor::DeleteValue(std::string_view path, std::string_view name) {
    const KeyPath kp = SplitPath(path);
    return EditPolicy(m_path, [&](Connection& c) { return RemoveValue(c, kp, name); });
}

RegStatus PolicyEditor::DeleteTree(std::string_view path) {
    const KeyPath kp = SplitPath(path);
    return EditPolicy(m_path, [&](Connection& c) { return RemoveTree(c, kp); });
}

} // namespace krel::reg
