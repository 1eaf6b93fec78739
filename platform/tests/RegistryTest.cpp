#include "platform/Registry.h"

#include "TempHome.h"
#include "platform/Paths.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using TempHome = ::testsupport::TempHomeTest;

using RegistryTest = TempHome;

TEST_F(RegistryTest, ValuesKeepTypeAndExactBytes) {
    const std::string withNul("a\0b", 3);
    const std::vector<RegistryValue> cases = {
        {REG_SZ, Bytes(std::string("text\0", 5))},
        {REG_SZ, Bytes(withNul)}, // no terminating NUL, inner NUL kept
        {REG_BINARY, {0, 0, 255, 0}},
        {REG_DWORD, {1, 2, 3, 4}},
        {REG_BINARY, {}},
        {7, {9}}, // a type the system does not name is kept too
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "v" + std::to_string(i);
        ASSERT_EQ(
            reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", name, cases[i].type, cases[i].data),
            RegStatus::Ok)
            << reg::LastError();
        const auto read = reg::QueryValue(HKEY_CURRENT_USER, "Software\\Test", name);
        ASSERT_TRUE(read.has_value()) << name;
        EXPECT_EQ(*read, cases[i]) << name;
    }
    // Overwriting changes type and size.
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "v0", REG_DWORD,
                            std::vector<uint8_t>{5, 0, 0, 0}),
              RegStatus::Ok);
    EXPECT_EQ(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Test", "v0"),
              (RegistryValue{REG_DWORD, {5, 0, 0, 0}}));
    EXPECT_FALSE(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Test", "missing"));
    EXPECT_FALSE(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Nowhere", "v0"));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Velmar\\Krel\\Settings", "Debug",
                            REG_DWORD, std::vector<uint8_t>{1, 0, 0, 0}),
              RegStatus::Ok);
    // Other letter case, a trailing and a doubled separator: the same key and value.
    EXPECT_TRUE(reg::KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\velmar\\\\KREL\\settings\\"));
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, "software\\VELMAR\\krel\\Settings", "DEBUG"));
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "software\\velmar\\krel\\settings", "DEBUG",
                            REG_DWORD, std::vector<uint8_t>{2, 0, 0, 0}),
              RegStatus::Ok);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, "Software\\Velmar\\Krel\\Settings"),
              std::vector<std::string>{"Debug"});
    EXPECT_EQ(reg::SubKeyNames(HKEY_CURRENT_USER, "software"), std::vector<std::string>{"Velmar"});
    EXPECT_EQ(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Velmar\\Krel\\Settings", "debug")->data,
              (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "A\\" + std::string(256, 'x')),
              RegStatus::InvalidName);
    EXPECT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "A\\" + std::string(255, 'x')), RegStatus::Ok);
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrder) {
    const std::string key = "Software\\Order";
    for (const char* name : {"charlie", "alpha", "bravo"}) {
        ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, key, name, REG_SZ, Bytes("x")), RegStatus::Ok);
        ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, key + "\\" + name), RegStatus::Ok);
    }
    // Rewriting a value keeps its place.
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, key, "ALPHA", REG_SZ, Bytes("y")), RegStatus::Ok);
    const std::vector<std::string> expected{"charlie", "alpha", "bravo"};
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, key), expected);
    EXPECT_EQ(reg::SubKeyNames(HKEY_CURRENT_USER, key), expected);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reg::EnumValueName(HKEY_CURRENT_USER, key, i), expected[i]);
        EXPECT_EQ(reg::EnumSubKeyName(HKEY_CURRENT_USER, key, i), expected[i]);
    }
    EXPECT_FALSE(reg::EnumValueName(HKEY_CURRENT_USER, key, 3));
    EXPECT_FALSE(reg::EnumSubKeyName(HKEY_CURRENT_USER, key, 3));
    EXPECT_FALSE(reg::EnumValueName(HKEY_CURRENT_USER, "Software\\Missing", 0));
    // All values at once, or handed on one by one, in the same order.
    std::vector<std::string> handed;
    EXPECT_EQ(reg::ForEachValue(HKEY_CURRENT_USER, key,
                                [&](const RegistryValueView& value) {
                                    handed.push_back(std::string(value.name) + "=" +
                                                     std::string(value.data));
                                }),
              RegStatus::Ok);
    EXPECT_EQ(handed, (std::vector<std::string>{"charlie=x", "alpha=y", "bravo=x"}));
    const auto all = reg::AllValues(HKEY_CURRENT_USER, key);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].name, "alpha");
    EXPECT_EQ(reg::ForEachValue(HKEY_CURRENT_USER, "Software\\Missing",
                                [&](const RegistryValueView&) { ADD_FAILURE(); }),
              RegStatus::NotFound);

    ASSERT_EQ(reg::DeleteValue(HKEY_CURRENT_USER, key, "Alpha"), RegStatus::Ok);
    EXPECT_EQ(reg::DeleteValue(HKEY_CURRENT_USER, key, "Alpha"), RegStatus::NotFound);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, key),
              (std::vector<std::string>{"charlie", "bravo"}));
}

TEST_F(RegistryTest, DeletingKeys) {
    const auto one = std::vector<uint8_t>{1};
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "A\\B\\C", "v", REG_BINARY, one), RegStatus::Ok);
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "A\\B", "v", REG_BINARY, one), RegStatus::Ok);
    // A sibling whose name starts with the deleted key's name survives.
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "A\\BC", "v", REG_BINARY, one), RegStatus::Ok);
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "A\\B]", "v", REG_BINARY, one), RegStatus::Ok);

    EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "A\\B"), RegStatus::NotEmpty);
    EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "A\\B\\C"), RegStatus::Ok);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, "A\\B\\C"));
    EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "A\\B\\C"), RegStatus::NotFound);

    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "A\\B\\C\\D", "v", REG_BINARY, one), RegStatus::Ok);
    EXPECT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, "a\\b"), RegStatus::Ok);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, "A\\B"));
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, "A\\B\\C\\D"));
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, "A\\BC", "v"));
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, "A\\B]", "v"));
    EXPECT_EQ(reg::SubKeyNames(HKEY_CURRENT_USER, "A"), (std::vector<std::string>{"BC", "B]"}));
    // A key created again under the old name starts empty.
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, "A\\B"), RegStatus::Ok);
    EXPECT_TRUE(reg::ValueNames(HKEY_CURRENT_USER, "A\\B").empty());

    EXPECT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, "Missing"), RegStatus::NotFound);
    EXPECT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, ""), RegStatus::AccessDenied);
    EXPECT_EQ(reg::DeleteKey(HKEY_CURRENT_USER, "\\"), RegStatus::AccessDenied);
}

TEST_F(RegistryTest, EditsApplyAllOrNothing) {
    using Kind = reg::RegistryEdit::Kind;
    const RegistryValue one{REG_SZ, Bytes(std::string("1\0", 2))};
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "K\\Old", "a", REG_SZ, one.data), RegStatus::Ok);
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "K", "b", REG_SZ, one.data), RegStatus::Ok);

    // A failing step (deleting the root) undoes the steps before it.
    const std::vector<reg::RegistryEdit> failing = {
        {Kind::DeleteTree, "K\\Old", "", {}},
        {Kind::SetValue, "K\\New", "c", one},
        {Kind::DeleteTree, "", "", {}},
    };
    EXPECT_EQ(reg::ApplyEdits(HKEY_CURRENT_USER, failing), RegStatus::AccessDenied);
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, "K\\Old", "a"));
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, "K\\New"));

    // Missing items to delete are no failure.
    const std::vector<reg::RegistryEdit> edits = {
        {Kind::DeleteTree, "K\\Old", "", {}}, {Kind::DeleteTree, "K\\Missing", "", {}},
        {Kind::DeleteValue, "K", "b", {}},    {Kind::DeleteValue, "K", "missing", {}},
        {Kind::SetValue, "K\\New", "c", one},
    };
    EXPECT_EQ(reg::ApplyEdits(HKEY_CURRENT_USER, edits), RegStatus::Ok);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, "K\\Old"));
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, "K", "b"));
    EXPECT_EQ(reg::QueryValue(HKEY_CURRENT_USER, "K\\New", "c"), one);
}

TEST_F(RegistryTest, PolicyHiveIsReadOnlyAndSeparate) {
    const auto one = std::vector<uint8_t>{1, 0, 0, 0};
    // No policy database at all: everything reads as missing.
    EXPECT_FALSE(reg::KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies"));
    EXPECT_FALSE(reg::QueryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies", "x"));
    EXPECT_EQ(reg::SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies", "x", REG_DWORD, one),
              RegStatus::AccessDenied);
    EXPECT_FALSE(std::filesystem::exists(PolicyDatabasePath()));

    reg::PolicyEditor editor;
    ASSERT_EQ(editor.SetValue("SOFTWARE\\Policies\\Velmar", "x", REG_DWORD, one), RegStatus::Ok)
        << reg::LastError();
    EXPECT_EQ(reg::QueryValue(HKEY_LOCAL_MACHINE, "software\\policies\\velmar", "X")->data, one);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Policies\\Velmar"));
    EXPECT_EQ(reg::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE"), RegStatus::AccessDenied);

    // The program's read-only connection sees the administrator's later changes.
    ASSERT_EQ(editor.SetValue("SOFTWARE\\Policies\\Velmar", "x", REG_DWORD,
                              std::vector<uint8_t>{2, 0, 0, 0}),
              RegStatus::Ok);
    EXPECT_EQ(reg::QueryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Velmar", "x")->data,
              (std::vector<uint8_t>{2, 0, 0, 0}));
    ASSERT_EQ(editor.DeleteValue("SOFTWARE\\Policies\\Velmar", "x"), RegStatus::Ok);
    EXPECT_FALSE(reg::ValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Velmar", "x"));
}

TEST_F(RegistryTest, AnotherHomeIsAnotherRegistry) {
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "K", "v", REG_SZ, Bytes("1")), RegStatus::Ok);
    EXPECT_TRUE(std::filesystem::exists(m_home + "/config/registry.sqlite"));
    // The folder disappears under the open connection: the next use starts a fresh database.
    reg::CloseAll();
    std::filesystem::remove_all(m_home + "/config");
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, "K", "v"));
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "K", "v", REG_SZ, Bytes("2")), RegStatus::Ok);
    std::filesystem::remove_all(m_home + "/config");
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, "K", "v"));
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The settings hold proxy passwords: the database and SQLite's files beside it are the
// user's alone, whatever the process's umask, and a database left readable by an older
// version is narrowed when it is opened.
TEST_F(RegistryTest, SettingsFilesAreReadableByTheirUserOnly) {
    const mode_t saved = ::umask(022);
    const std::string db = m_home + "/config/registry.sqlite";
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "K", "v", REG_SZ, Bytes("1")), RegStatus::Ok);
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(ModeOf(db + suffix), 0600u) << suffix;

    reg::CloseAll();
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, "K", "v"));
    EXPECT_EQ(ModeOf(db), 0600u);
    ::umask(saved);
}

// Waits for a child process, killing it when it takes longer than the limit.
int WaitChild(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

constexpr int kWritesPerWriter = 250;

// Writes its own values and shared keys; returns the number of failed operations.
int WriteMany(const std::string& writer) {
    int failures = 0;
    for (int i = 0; i < kWritesPerWriter; ++i) {
        const std::string name = writer + "-" + std::to_string(i);
        if (reg::SetValue(HKEY_CURRENT_USER, "Shared", name, REG_SZ, Bytes(name)) !=
            RegStatus::Ok) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), reg::LastError().c_str());
            ++failures;
        }
        // Both writers create the same keys: neither may fail on the other's row.
        if (reg::CreateKey(HKEY_CURRENT_USER, "Shared\\k" + std::to_string(i % 17)) !=
            RegStatus::Ok)
            ++failures;
    }
    return failures;
}

void ExpectAllWritten(const std::vector<std::string>& writers) {
    const auto names = reg::ValueNames(HKEY_CURRENT_USER, "Shared");
    EXPECT_EQ(names.size(), writers.size() * kWritesPerWriter + 1);
    for (const auto& writer : writers)
        for (int i = 0; i < kWritesPerWriter; ++i) {
            const std::string name = writer + "-" + std::to_string(i);
            const auto value = reg::QueryValue(HKEY_CURRENT_USER, "Shared", name);
            ASSERT_TRUE(value.has_value()) << name;
            EXPECT_EQ(value->data, Bytes(name));
        }
    EXPECT_EQ(reg::SubKeyNames(HKEY_CURRENT_USER, "Shared").size(), 17u);
}

// A writer process: this test program started again with the writer's name in the
// environment; it writes and exits before any test runs.
const bool g_writerProcess = [] {
    if (const char* writer = std::getenv("KREL_TEST_REGISTRY_WRITER"))
        ::_exit(WriteMany(writer) == 0 ? 0 : 1);
    return false;
}();

void RunTwoWriterProcesses(const std::vector<std::string>& writers) {
    std::vector<pid_t> children;
    for (const auto& writer : writers) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("KREL_TEST_REGISTRY_WRITER", writer.c_str(), 1);
            ::execl("/proc/self/exe", "platform_tests", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children)
        EXPECT_EQ(WaitChild(pid, std::chrono::seconds(120)), 0);
}

// A damaged database is never taken for an empty one: nothing is read from it, nothing written
// to it, and the check says why; the file stays byte for byte as it was.
TEST_F(RegistryTest, ADamagedDatabaseIsNeitherReadNorWritten) {
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "kept", REG_SZ, Bytes("yes")),
              RegStatus::Ok);
    EXPECT_EQ(reg::CheckUserHive().verdict, reg::HiveCheck::Verdict::Usable);
    reg::CloseAll();
    const std::string path = UserDatabasePath();
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        const std::string zeros(100, '\0');
        ASSERT_EQ(std::fwrite(zeros.data(), 1, zeros.size(), file), zeros.size());
        std::fclose(file);
    }
    const auto before = FileBytes(path);
    const reg::HiveCheck check = reg::CheckUserHive();
    EXPECT_EQ(check.verdict, reg::HiveCheck::Verdict::Unreadable);
    EXPECT_EQ(check.reason, "file is not a database");
    std::optional<RegistryValue> value;
    EXPECT_EQ(reg::ReadValue(HKEY_CURRENT_USER, "Software\\Test", "kept", value),
              RegStatus::Failed);
    EXPECT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "new", REG_SZ, Bytes("no")),
              RegStatus::Failed);
    reg::CloseAll();
    EXPECT_EQ(FileBytes(path), before);

    // A folder in its place is no database either, and stays as it is.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(reg::CheckUserHive().reason, "it is a folder");
    EXPECT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "new", REG_SZ, Bytes("no")),
              RegStatus::Failed);
    EXPECT_TRUE(std::filesystem::is_empty(path));
}

// Damage inside a database is found by the connection that opens it, before it reads or writes
// anything else; refused, the database keeps its log too: that connection folds nothing into it
// when it closes.
TEST_F(RegistryTest, ADatabaseDamagedInsideKeepsItsLog) {
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "v" + std::to_string(i),
                                REG_SZ, Bytes(std::string(500, 'x'))),
                  RegStatus::Ok);
    reg::CloseAll();
    const std::string path = UserDatabasePath();
    {
        // A change that stays in the log: its connection does not fold it in when it closes.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        EXPECT_EQ(sqlite3_exec(db, "UPDATE vals SET data = x'01' WHERE name = 'v0'", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    {
        // The last page (values written last, not in the log) made garbage.
        const auto size = std::filesystem::file_size(path);
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fseek(file, static_cast<long>(size - 4096), SEEK_SET), 0);
        const std::string garbage(4096, '\x55');
        ASSERT_EQ(std::fwrite(garbage.data(), 1, garbage.size(), file), garbage.size());
        std::fclose(file);
    }
    const auto database = FileBytes(path);
    const auto log = FileBytes(path + "-wal");
    EXPECT_EQ(reg::CheckUserHive().verdict, reg::HiveCheck::Verdict::Unreadable);
    EXPECT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "new", REG_SZ, Bytes("no")),
              RegStatus::Failed);
    reg::CloseAll();
    EXPECT_EQ(FileBytes(path), database);
    EXPECT_EQ(FileBytes(path + "-wal"), log);
}

// What the file at path is: its bytes and its permission bits.
std::string BytesAndMode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return FileBytes(path) + "|mode " + std::to_string(st.st_mode & 07777);
}

// Runs the statements on a database of its own, as another program would.
void MakeDatabase(const std::string& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr), SQLITE_OK) << statements;
    sqlite3_close(db);
}

// Another program's SQLite database in the store's place is refused before anything of it
// changes: its bytes (its journal mode among them), its mode, its tables. A database without
// tables becomes the store; a store with a table more (a later version's) is one.
TEST_F(RegistryTest, AnotherProgramsDatabaseIsRefusedAndLeftAsItWas) {
    (void)ConfigFolder(); // made, as the store's folder is before anything opens it
    const std::string path = UserDatabasePath();
    struct Case {
        const char* name;
        const char* statements;
        bool store;
    };
    const Case cases[] = {
        {"another program's tables", "CREATE TABLE notes(a, b); INSERT INTO notes VALUES(1, 'x');",
         false},
        {"a table named as the store's with other columns",
         "CREATE TABLE keys(k, v); INSERT INTO keys VALUES('a', 'b');", false},
        {"another program's database in WAL mode",
         "PRAGMA journal_mode=WAL; CREATE TABLE notes(a); INSERT INTO notes VALUES(1);", false},
        {"a database without tables", "PRAGMA user_version = 7;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reg::CloseAll();
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
        MakeDatabase(path, c.statements);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        const std::string before = BytesAndMode(path);
        const reg::HiveCheck check = reg::CheckUserHive();
        if (c.store) {
            EXPECT_EQ(check.verdict, reg::HiveCheck::Verdict::Usable) << check.reason;
            EXPECT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "v", REG_SZ, Bytes("1")),
                      RegStatus::Ok);
            continue;
        }
        EXPECT_EQ(check.verdict, reg::HiveCheck::Verdict::Unreadable);
        EXPECT_TRUE(check.reason.starts_with("it is not a settings store")) << check.reason;
        EXPECT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "v", REG_SZ, Bytes("1")),
                  RegStatus::Failed);
        reg::CloseAll();
        EXPECT_EQ(BytesAndMode(path), before);
    }
    // A store of a later version, with a table of its own more.
    reg::CloseAll();
    MakeDatabase(path, "CREATE TABLE later(x);");
    EXPECT_EQ(reg::CheckUserHive().verdict, reg::HiveCheck::Verdict::Usable);
    EXPECT_EQ(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Test", "v")->data, Bytes("1"));
}

// Another program that keeps the store's write lock: this test program started again with the
// store's path in the environment. It takes the lock, says so on descriptor 3 and keeps it until
// descriptor 4 is closed.
const bool g_lockHolderProcess = [] {
    const char* path = std::getenv("KREL_TEST_REGISTRY_LOCK_HOLDER");
    if (path == nullptr)
        return false;
    sqlite3* db = nullptr;
    char byte = 'x';
    const bool held = sqlite3_open(path, &db) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                      ::write(3, &byte, 1) == 1 && ::read(4, &byte, 1) >= 0;
    ::_exit(held ? 0 : 1);
}();

// A store that another program keeps locked is said at once, with the program that holds it,
// and left as it was; once the lock is gone, the store is used.
TEST_F(RegistryTest, AStoreLockedByAnotherProgramIsSaidAtOnce) {
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Software\\Test", "kept", REG_SZ, Bytes("yes")),
              RegStatus::Ok);
    reg::CloseAll();
    const std::string path = UserDatabasePath();
    int locked[2];
    int release[2];
    // Only descriptors 3 and 4 reach the holder: its end of the release pipe closes with ours.
    ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (::dup2(locked[1], 3) < 0 || ::dup2(release[0], 4) < 0 || ::fcntl(3, F_SETFD, 0) != 0 ||
            ::fcntl(4, F_SETFD, 0) != 0)
            ::_exit(127);
        ::setenv("KREL_TEST_REGISTRY_LOCK_HOLDER", path.c_str(), 1);
        ::execl("/proc/self/exe", "platform_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(locked[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(locked[0], &byte, 1), 1);
    const std::string before = FileBytes(path);

    const auto start = std::chrono::steady_clock::now();
    const reg::HiveCheck check = reg::CheckUserHive();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(check.verdict, reg::HiveCheck::Verdict::Busy);
    EXPECT_TRUE(check.reason.ends_with(", process " + std::to_string(holder))) << check.reason;
    EXPECT_LT(waited, std::chrono::seconds(reg::kHeldStoreWaitSeconds + 3));
    // Reading needs no write lock.
    EXPECT_EQ(reg::QueryValue(HKEY_CURRENT_USER, "Software\\Test", "kept")->data, Bytes("yes"));
    EXPECT_EQ(FileBytes(path), before);

    ::close(release[1]);
    ::close(locked[0]);
    EXPECT_EQ(WaitChild(holder, std::chrono::seconds(10)), 0);
    EXPECT_EQ(reg::CheckUserHive().verdict, reg::HiveCheck::Verdict::Usable);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    const std::vector<std::string> writers{"first", "second"};
    // The children race to create the database, switch it to WAL and create its tables.
    RunTwoWriterProcesses(writers);
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "parent", REG_SZ, Bytes("p")),
              RegStatus::Ok);
    ExpectAllWritten(writers);

    // Again on a database that a third process (this one) holds open.
    ASSERT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, "Shared"), RegStatus::Ok);
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "parent", REG_SZ, Bytes("p")),
              RegStatus::Ok);
    RunTwoWriterProcesses(writers);
    ExpectAllWritten(writers);
}

// A reader process: this test program started again with the values to look for in the
// environment; it exits with 0 when every one of them is there, before any test runs. It closes
// its connection as a program that ends does (the last connection of a process to a database
// checkpoints and removes the write-ahead log when no other process holds the database).
const bool g_readerProcess = [] {
    const char* expected = std::getenv("KREL_TEST_REGISTRY_EXPECT");
    if (expected == nullptr)
        return false;
    const std::string names = expected;
    bool all = true;
    for (size_t start = 0; start <= names.size();) {
        const size_t end = std::min(names.find(',', start), names.size());
        all =
            reg::ValueExists(HKEY_CURRENT_USER, "Shared", names.substr(start, end - start)) && all;
        start = end + 1;
    }
    reg::CloseAll();
    ::_exit(all ? 0 : 1);
}();

int ReadInAnotherProcess(const char* expected) {
    const pid_t reader = ::fork();
    if (reader < 0)
        return -1;
    if (reader == 0) {
        ::setenv("KREL_TEST_REGISTRY_EXPECT", expected, 1);
        ::execl("/proc/self/exe", "platform_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return WaitChild(reader, std::chrono::seconds(60));
}

TEST_F(RegistryTest, ASecondCopyOfTheLayerInTheProcessLosesNothing) {
    // A plug-in links its own copy of this layer and opens the same database. What this process
    // writes afterwards must still reach the other processes, also after one of them has ended.
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "before", REG_SZ, Bytes("1")),
              RegStatus::Ok);
    void* module = ::dlopen(KREL_SECOND_REGISTRY_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Write = int(const char*, const char*, const char*);
    auto* write = reinterpret_cast<Write*>(::dlsym(module, "SecondRegistryWrite"));
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write("Shared", "second", "2"), 0);
    EXPECT_EQ(ReadInAnotherProcess("before,second"), 0);

    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "after", REG_SZ, Bytes("3")),
              RegStatus::Ok);
    EXPECT_EQ(write("Shared", "second again", "4"), 0);
    EXPECT_EQ(ReadInAnotherProcess("before,second,after,second again"), 0);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "parent", REG_SZ, Bytes("p")),
              RegStatus::Ok);
    const std::vector<std::string> writers{"t1", "t2", "t3"};
    std::vector<std::thread> threads;
    std::vector<int> failures(writers.size(), -1);
    for (size_t i = 0; i < writers.size(); ++i)
        threads.emplace_back([&, i] { failures[i] = WriteMany(writers[i]); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(writers.size(), 0));
    ExpectAllWritten(writers);
}

// The length of a write-ahead log of the given number of frames, the page size read from its
// header (SQLite's log format: a 32-byte header, then a 24-byte header before each page).
std::size_t LogLength(const std::string& log, std::size_t frames) {
    if (log.size() < 32)
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(uint8_t(log[i])); };
    const std::size_t pageSize = byte(8) << 24 | byte(9) << 16 | byte(10) << 8 | byte(11);
    return 32 + frames * (24 + pageSize);
}

// Whether the database file itself, read without its log, holds the value in "Shared". Looked
// at in a child process: a descriptor of the database closed in this one would drop the locks
// of this process's connection.
bool DatabaseFileHolds(const std::string& name) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const std::string copy = UserDatabasePath() + ".copy";
        std::error_code error;
        std::filesystem::copy_file(UserDatabasePath(), copy,
                                   std::filesystem::copy_options::overwrite_existing, error);
        sqlite3* db = nullptr;
        bool found = false;
        if (!error &&
            sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM vals WHERE name = ?", -1, &st,
                                   nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                found = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(copy + suffix, error);
        ::_exit(found ? 0 : 1);
    }
    return WaitChild(child, std::chrono::seconds(60)) == 0;
}

// At its end the program folds the log into the database, so that the next start has nothing
// of it to read back; a reader elsewhere makes it give up at once rather than wait. The emptied
// log is begun again with one frame (a log that begins waits for the disk to hold its header),
// and the next write adds to that log instead of beginning it once more.
TEST_F(RegistryTest, TheLogIsFoldedAtTheEndUnlessSomeoneReads) {
    const std::string wal = UserDatabasePath() + "-wal";
    const auto logSize = [&] { return std::filesystem::file_size(wal); };
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "kept", REG_SZ, Bytes("1")),
              RegStatus::Ok);
    ASSERT_GT(logSize(), 0u);
    EXPECT_FALSE(DatabaseFileHolds("kept"));
    reg::FoldUserLog();
    EXPECT_TRUE(DatabaseFileHolds("kept"));
    const std::string begun = FileBytes(wal);
    EXPECT_EQ(begun.size(), LogLength(begun, 1));
    EXPECT_EQ(ReadInAnotherProcess("kept"), 0);

    // The next write: the same log header, one more frame or a few.
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "next", REG_SZ, Bytes("n")),
              RegStatus::Ok);
    const std::string added = FileBytes(wal);
    EXPECT_EQ(added.substr(0, 32), begun.substr(0, 32));
    EXPECT_GT(added.size(), begun.size());
    EXPECT_EQ(added.substr(0, begun.size()), begun);
    EXPECT_EQ(ReadInAnotherProcess("kept,next"), 0);

    // Another connection in the middle of a read.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(UserDatabasePath().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, "Shared", "later", REG_SZ, Bytes("2")),
              RegStatus::Ok);
    const auto start = std::chrono::steady_clock::now();
    reg::FoldUserLog();
    // Well below the ten seconds a write would wait for a lock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_GT(logSize(), 0u);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(ReadInAnotherProcess("kept,later"), 0);
}

using PathsTest = TempHome;

TEST_F(PathsTest, EverythingLivesUnderKrelHome) {
    EXPECT_EQ(DataFolder(), m_home + "/data");
    EXPECT_EQ(ConfigFolder(), m_home + "/config");
    EXPECT_EQ(LogFolder(), m_home + "/logs");
    EXPECT_EQ(PolicyDatabasePath(), m_home + "/policy/policy.sqlite");
    EXPECT_EQ(UserDatabasePath(), m_home + "/config/registry.sqlite");
    for (const auto& dir : {m_home + "/data", m_home + "/config", m_home + "/logs"})
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;

    // The runtime folder is closed to others, even when it was made open before.
    ASSERT_TRUE(MakeFolders(m_home + "/run", 0755));
    ::chmod((m_home + "/run").c_str(), 0755);
    EXPECT_EQ(RuntimeFolder(), m_home + "/run");
    struct stat st {};
    ASSERT_EQ(::stat((m_home + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PathsTest, XdgFoldersWithoutKrelHome) {
    ::unsetenv("KREL_HOME");
    ::setenv("XDG_CONFIG_HOME", (m_home + "/xc").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_home + "/xd").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_home + "/xs").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_home + "/xr").c_str(), 1);
    ASSERT_TRUE(MakeFolders(m_home + "/xr", 0700));
    EXPECT_EQ(ConfigFolder(), m_home + "/xc/krel");
    EXPECT_EQ(DataFolder(), m_home + "/xd/krel");
    EXPECT_EQ(LogFolder(), m_home + "/xs/krel/KrelLogs");
    EXPECT_EQ(RuntimeFolder(), m_home + "/xr/krel");
    EXPECT_EQ(PolicyDatabasePath(), "/etc/krel/policy.sqlite");
    // A relative XDG value does not count.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", m_home.c_str(), 1);
    EXPECT_EQ(ConfigFolder(), m_home + "/.config/krel");
    ::setenv("KREL_HOME", m_home.c_str(), 1);
}

} // namespace
} // namespace krel
