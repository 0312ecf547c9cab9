// The registry for the native Win32 layer, over SQLite.
//
// Where the hives live:
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/tarncore/registry.db (else ~/.config/tarncore/registry.db)
//   HKEY_LOCAL_MACHINE  /var/lib/tarncore/registry.db
//   HKEY_CLASSES_ROOT   the machine hive's Software\Classes, as on Windows
// TARNCORE_REGISTRY_DIR moves both stores into one folder (user.db, machine.db): tests and
// portable installs use it.
//
// Who may read and write: the user's store is private to the user: its folder is made 0700 and
// the file 0600 (SQLite gives its side files the file's permissions), and an older store that
// others could read is made private when it is opened. The machine store is made readable by
// everyone (0755 folder, 0644 file). A store is writable when the user may write both the file
// and its folder (SQLite makes its journal beside the file); otherwise it is opened read-only,
// and, as on Windows, opening a key with any right to change it, creating a key, and every
// change through a predefined root fail with ERROR_ACCESS_DENIED. A machine store that does not
// exist and cannot be made holds no keys: reading finds nothing (ERROR_FILE_NOT_FOUND), creating
// and changing are refused (ERROR_ACCESS_DENIED).
//
// Journals: the user's store runs in WAL mode (readers never wait for a writer). The machine
// store keeps SQLite's rollback journal, because a WAL store can be read only by users who can
// make its -wal and -shm files or find them present, and they vanish whenever the last
// connection closes; with the rollback journal, reading needs nothing but read access to the
// file. A machine store left in WAL mode by an earlier version is put back to the rollback
// journal by the next process that may write it. Where a user who may not write the store cannot
// read it in place (that earlier WAL store without its side files, or a store whose writer was
// killed mid-change, whose journal only a writer may roll back), the process reads a private
// copy recovered as SQLite would recover the store, held in memory: the store as it stood when
// the process first used it.
//
// Each store is one SQLite database:
//   keys(id, parent, name, folded)           the root key has id 1; names unique per parent
//   vals(key, name, folded, type, data)      the unnamed default value has the name ''
// `folded` is the name in lower case: names are compared ignoring case and kept as first
// written. Subkeys enumerate in name order, values in the order they were first written. Key
// ids are AUTOINCREMENT, never given twice, so the id of a deleted key never comes back to
// stand for another; a store made before that is rebuilt with the same ids when it is first
// opened for writing.
//
// Every change is one transaction (BEGIN IMMEDIATE), so a process killed in the middle of one
// leaves the store as it was before it or after it; every read runs in one read transaction, so
// it sees one state of the store; a busy store is waited for (10 s), so several processes can
// share it; one connection per store serves all threads of a process (SQLite's serialized mode).
//
// Handles: an HKEY is a heap record (hive, key id, access rights) kept in a table of open
// handles, so that closed or foreign handles fail with ERROR_INVALID_HANDLE. A handle whose key
// has been deleted (by this process or another) fails with ERROR_KEY_DELETED in every operation
// but RegCloseKey; the check runs inside the operation's transaction. Keys opened for reading
// refuse changes with ERROR_ACCESS_DENIED. RegDeleteKeyA refuses a key that has subkeys with the
// same code; with an empty name it deletes the handle's own key, as Windows does.
#include "internal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

enum Hive { kUser = 0, kMachine = 1 };

struct Store {
    sqlite3* db = nullptr;
    bool writable = false;
};

struct Key {
    Hive hive;
    sqlite3_int64 id;
    REGSAM access;
    // Where the last value enumeration through this handle stopped, so that enumerating index
    // after index costs one step each instead of a scan from the start.
    DWORD lastValueIndex = 0xFFFFFFFFu;
    sqlite3_int64 lastValueRow = 0;
};

// Access rights beyond the ones the Win32 subset names.
constexpr REGSAM kCreateLink = 0x0020u;
constexpr REGSAM kDelete = 0x00010000u;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericRead = 0x80000000u;
// The rights that change a key or what lies below it: refused on a store the user may not write.
constexpr REGSAM kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kCreateLink | kDelete | kWriteDac | kWriteOwner;

// One connection per store serves every thread, and a SQLite transaction belongs to its
// connection, so the registry functions run one at a time within a process (other processes
// are kept apart by SQLite's own locking). Taken first, by every exported function.
std::recursive_mutex g_operation;
// Guards the stores' opening and the handle table. A leaf lock.
std::mutex g_lock;
Store g_stores[2];
bool g_opened[2] = {false, false};
std::unordered_set<Key*>* g_handles = new std::unordered_set<Key*>();  // never destroyed

std::string lowered(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// Makes the folders of `path` that are missing, each with exactly `mode` (whatever the umask).
void makeFolders(const std::string& path, mode_t mode)
{
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string folder = path.substr(0, i);
        if (mkdir(folder.c_str(), mode) == 0) chmod(folder.c_str(), mode);
    }
}

// Takes away what others may do with a file or folder of the user's (a store made by an
// earlier version under a looser umask). Links are not followed: the path names the thing itself.
void makePrivate(const std::string& path, mode_t mode)
{
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077))
        chmod(path.c_str(), mode);
}

bool explicitFolder()
{
    const char* dir = std::getenv("TARNCORE_REGISTRY_DIR");
    return dir && *dir;
}

std::string storePath(Hive hive)
{
    if (explicitFolder()) return std::string(std::getenv("TARNCORE_REGISTRY_DIR")) + (hive == kUser ? "/user.db" : "/machine.db");
    if (hive == kMachine) return "/var/lib/tarncore/registry.db";
    return tcplat::configHome() + "/tarncore/registry.db";
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A prepared statement, finalised with the object.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement& bind(int i, sqlite3_int64 v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& v)
    {
        sqlite3_bind_text(m_stmt, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bindBlob(int i, const void* data, int size)
    {
        sqlite3_bind_blob(m_stmt, i, data ? data : "", size, SQLITE_TRANSIENT);
        return *this;
    }
    bool row() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_ROW; }
    bool run() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_DONE; }
    sqlite3_int64 integer(int column) { return sqlite3_column_int64(m_stmt, column); }
    std::string text(int column)
    {
        const unsigned char* t = sqlite3_column_text(m_stmt, column);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    const void* blob(int column) { return sqlite3_column_blob(m_stmt, column); }
    int bytes(int column) { return sqlite3_column_bytes(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// One transaction: a change (BEGIN IMMEDIATE: the store's write lock from the start) or a read
// (BEGIN: one state of the store throughout). Rolled back unless commit() was reached; for a
// read that is the same as its end. Declared before the statements that run inside it, so that
// they are finalised first.
class Transaction {
public:
    enum Kind { kRead, kChange };
    Transaction(sqlite3* db, Kind kind) : m_db(db), m_open(exec(db, kind == kChange ? "BEGIN IMMEDIATE" : "BEGIN")) {}
    ~Transaction()
    {
        if (m_open) exec(m_db, "ROLLBACK");
    }
    bool ok() const { return m_open; }
    bool commit()
    {
        m_open = false;
        return exec(m_db, "COMMIT");
    }

private:
    sqlite3* m_db;
    bool m_open;
};

sqlite3_int64 childKey(sqlite3* db, sqlite3_int64 parent, const std::string& name, bool create);

// What Windows already holds on a new user's machine for the values the library reads.
void seedUserStore(sqlite3* db)
{
    sqlite3_int64 key = 1;
    for (const char* part : {"Software", "Microsoft", "Windows", "CurrentVersion", "Explorer", "Shell Folders"})
        key = childKey(db, key, part, true);
    // Programs: where freedesktop menus take application entries from, the Start menu's
    // counterpart.
    std::string programs = tcplat::dataHome() + "/applications";
    std::string desktop = tcplat::userFolder("DESKTOP", "Desktop");
    for (auto& [name, value] : {std::pair<const char*, std::string>{"Desktop", desktop}, {"Programs", programs}}) {
        Statement(db, "INSERT OR IGNORE INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, 1, ?)")
            .bind(1, key)
            .bind(2, std::string(name))
            .bind(3, lowered(name))
            .bindBlob(4, value.c_str(), static_cast<int>(value.size() + 1))
            .run();
    }
}

// The keys table, under a name of the caller's.
std::string keysTable(const char* name)
{
    return std::string("CREATE TABLE ") + name +
           "(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
           " UNIQUE(parent, folded));";
}

// Makes the tables of a store that lacks them and brings an older layout up to date, in one
// transaction; seeds a new user store. False when the store could not be changed.
bool prepareTables(sqlite3* db, Hive hive)
{
    Transaction t(db, Transaction::kChange);
    if (!t.ok()) return false;
    bool fresh = !Statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keys'").row();
    bool ok = true;
    if (fresh) {
        ok = exec(db, keysTable("keys").c_str());
    } else if (!Statement(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keys'"
                              " AND sql LIKE '%AUTOINCREMENT%'")
                    .row()) {
        // Keys of a store made without AUTOINCREMENT: the same rows under the same ids in a table
        // that never gives an id twice (copying them in sets its counter to the highest).
        ok = exec(db, (keysTable("keys_next") +
                       "INSERT INTO keys_next(id, parent, name, folded) SELECT id, parent, name, folded FROM keys;"
                       "DROP TABLE keys;"
                       "ALTER TABLE keys_next RENAME TO keys;")
                          .c_str());
    }
    ok = ok &&
         exec(db,
              "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL,"
              " type INTEGER NOT NULL, data BLOB, UNIQUE(key, folded));"
              "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, 0, '', '');");
    if (ok && fresh && hive == kUser) seedUserStore(db);
    return ok && t.commit();
}

// The store file, made when missing with the permissions of its hive.
enum class FileAccess { kMissing, kReadOnly, kWritable };

FileAccess prepareFile(const std::string& path, mode_t mode)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
        fchmod(fd, mode);  // whatever the umask: the machine store must stay readable by all
        close(fd);
        return FileAccess::kWritable;
    }
    if (errno != EEXIST) return FileAccess::kMissing;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return FileAccess::kMissing;
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FileAccess::kReadOnly;
    close(fd);
    return FileAccess::kWritable;
}

// Copies a file whole into a new file of the user's alone.
bool copyFile(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = out >= 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t written = write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (written > 0)
                done += written;
            else
                ok = written < 0 && errno == EINTR;
        }
    }
    close(in);
    if (out >= 0) close(out);
    return ok;
}

// The store as SQLite would recover it, for a user who may not write it and so cannot let SQLite
// recover it in place: the file and its journal or WAL are copied into a private folder, opened
// there (SQLite rolls back the journal of a writer killed mid-change, folds in a WAL whose -shm is
// gone), and the result is kept in memory; the copies are removed at once.
bool openSnapshot(Store& s, const std::string& path)
{
    std::string folder;
    for (const char* base : {static_cast<const char*>(std::getenv("TMPDIR")), "/tmp"}) {
        if (!base || !*base) continue;
        std::string pattern = std::string(base) + "/tarncore-registry-XXXXXX";
        if (mkdtemp(pattern.data())) {
            folder = pattern;
            break;
        }
    }
    if (folder.empty()) return false;
    std::string copy = folder + "/store.db";
    bool ok = copyFile(path, copy);
    for (const char* side : {"-journal", "-wal"})
        if (ok && access((path + side).c_str(), F_OK) == 0) ok = copyFile(path + side, copy + side);
    sqlite3* recovered = nullptr;
    ok = ok && sqlite3_open_v2(copy.c_str(), &recovered, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
         Statement(recovered, "SELECT count(*) FROM sqlite_master").row() &&
         sqlite3_open_v2(":memory:", &s.db, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_backup* backup = sqlite3_backup_init(s.db, "main", recovered, "main");
        ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
        ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
    }
    sqlite3_close(recovered);
    for (const char* side : {"", "-journal", "-wal", "-shm"}) unlink((copy + side).c_str());
    rmdir(folder.c_str());
    if (!ok) {
        sqlite3_close(s.db);
        s.db = nullptr;
    }
    return ok;
}

// Waiting for another process's change: SQLite's own wait backs off to 100 ms between tries,
// which a process that changes the store without pause (one short transaction after another)
// never leaves open long enough, so its readers would starve. This one looks every millisecond,
// for up to 10 s, and so finds the gaps between the other's transactions.
int waitForStore(void*, int tries)
{
    if (tries >= 10000) return 0;
    usleep(1000);
    return 1;
}

void setWait(sqlite3* db) { sqlite3_busy_handler(db, waitForStore, nullptr); }

bool openWritable(Store& s, const std::string& path, Hive hive)
{
    if (sqlite3_open_v2(path.c_str(), &s.db, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_db_readonly(s.db, "main") == 0) {
        setWait(s.db);
        // Where the journal mode cannot be set now (another process holds a WAL store open), the
        // store stays as it is and the next opener tries again.
        exec(s.db, hive == kUser ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
        if (prepareTables(s.db, hive)) return true;
    }
    sqlite3_close(s.db);
    s.db = nullptr;
    return false;
}

bool openReadOnly(Store& s, const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &s.db, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        setWait(s.db);
        if (Statement(s.db, "SELECT count(*) FROM sqlite_master").row()) return true;
    }
    sqlite3_close(s.db);
    s.db = nullptr;
    return openSnapshot(s, path);
}

// Opens a hive's store on first use; null when it cannot be had at all (then tried again at the
// next use).
Store* store(Hive hive)
{
    std::lock_guard<std::mutex> lock(g_lock);
    Store& s = g_stores[hive];
    if (g_opened[hive]) return &s;
    std::string path = storePath(hive);
    std::string folder = path.substr(0, path.rfind('/'));
    // The folder of TARNCORE_REGISTRY_DIR holds a user store too.
    bool privateFolder = hive == kUser || explicitFolder();
    makeFolders(folder, privateFolder ? 0700 : 0755);
    if (hive == kUser) {
        if (!explicitFolder()) makePrivate(folder, 0700);  // ours alone; the explicit one is the caller's
        for (const char* suffix : {"", "-wal", "-shm"}) makePrivate(path + suffix, 0600);
    }
    FileAccess file = prepareFile(path, hive == kUser ? 0600 : 0644);
    if (file == FileAccess::kMissing) return nullptr;
    // SQLite makes its journal beside the store: changing it takes the folder too. A store the
    // user may write that cannot be opened now (busy beyond the wait) is tried again next time,
    // never taken for a read-only one.
    bool writable = file == FileAccess::kWritable && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (writable ? !openWritable(s, path, hive) : !openReadOnly(s, path)) return nullptr;
    s.writable = writable;
    g_opened[hive] = true;
    return &s;
}

// The child `name` of `parent`, created when asked; 0 when absent (or not creatable).
sqlite3_int64 childKey(sqlite3* db, sqlite3_int64 parent, const std::string& name, bool create)
{
    {
        Statement find(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
        find.bind(1, parent).bind(2, lowered(name));
        if (find.row()) return find.integer(0);
    }
    if (!create) return 0;
    // Another process may have made it since the look-up: then its key is the one.
    if (!Statement(db, "INSERT OR IGNORE INTO keys(parent, name, folded) VALUES(?, ?, ?)")
             .bind(1, parent)
             .bind(2, name)
             .bind(3, lowered(name))
             .run())
        return 0;
    Statement find(db, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    find.bind(1, parent).bind(2, lowered(name));
    return find.row() ? find.integer(0) : 0;
}

bool keyExists(sqlite3* db, sqlite3_int64 id)
{
    Statement find(db, "SELECT 1 FROM keys WHERE id = ?");
    find.bind(1, id);
    return find.row();
}

std::vector<std::string> components(LPCSTR path)
{
    std::vector<std::string> parts;
    std::string current;
    for (const char* p = path ? path : ""; *p; ++p) {
        if (*p == '\\') {
            if (!current.empty()) parts.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

// The key a handle stands for (predefined roots included), or an error code. `changing`: the
// caller means to change the hive, which a hive without a store refuses.
LONG lookup(HKEY handle, bool changing, Key& key, Store*& s)
{
    auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value == 0x80000001u || value == 0x80000002u || value == 0x80000000u) {
        key.hive = value == 0x80000001u ? kUser : kMachine;
        key.id = 1;
        key.access = KEY_ALL_ACCESS;
        s = store(key.hive);
        if (!s) return changing ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        if (value == 0x80000000u) {  // HKEY_CLASSES_ROOT: the machine's Software\Classes
            sqlite3_int64 id;
            {
                Transaction read(s->db, Transaction::kRead);
                id = childKey(s->db, 1, "Software", false);
                id = id ? childKey(s->db, id, "Classes", false) : 0;
            }
            if (!id && s->writable) {
                Transaction t(s->db, Transaction::kChange);
                id = childKey(s->db, childKey(s->db, 1, "Software", true), "Classes", true);
                if (!id || !t.commit()) return ERROR_ACCESS_DENIED;
            }
            if (!id) return changing ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            key.id = id;
        }
        return ERROR_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (!g_handles->count(reinterpret_cast<Key*>(handle))) return ERROR_INVALID_HANDLE;
        key = *reinterpret_cast<Key*>(handle);
    }
    s = store(key.hive);
    return s ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

HKEY newHandle(const Key& key)
{
    auto* k = new Key(key);
    std::lock_guard<std::mutex> lock(g_lock);
    g_handles->insert(k);
    return reinterpret_cast<HKEY>(k);
}

bool mayWrite(const Key& key, const Store* s, REGSAM right) { return s->writable && (key.access & right) == right; }

// The specific rights an access mask asks for: generic rights mapped as Windows maps them for
// keys; MAXIMUM_ALLOWED as whatever the store allows.
REGSAM specificRights(REGSAM access, const Store* s)
{
    REGSAM rights = access & ~(kMaximumAllowed | kGenericAll | kGenericExecute | kGenericWrite | kGenericRead);
    if (access & (kGenericRead | kGenericExecute)) rights |= KEY_READ;
    if (access & kGenericWrite) rights |= KEY_WRITE;
    if (access & kGenericAll) rights |= KEY_ALL_ACCESS;
    if (access & kMaximumAllowed) rights |= s->writable ? KEY_ALL_ACCESS : KEY_READ;
    return rights;
}

LONG openOrCreate(HKEY parent, LPCSTR subKey, REGSAM access, bool create, PHKEY result, DWORD* disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Key key;
    Store* s;
    if (LONG rc = lookup(parent, create, key, s)) return rc;
    std::vector<std::string> parts = components(subKey);
    for (const std::string& part : parts)
        if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    // Find what exists; create the rest in one transaction.
    sqlite3_int64 id = key.id;
    std::size_t found = 0;
    {
        Transaction read(s->db, Transaction::kRead);
        if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
        for (; found < parts.size(); ++found) {
            sqlite3_int64 next = childKey(s->db, id, parts[found], false);
            if (!next) break;
            id = next;
        }
    }
    bool created = false;
    if (found < parts.size()) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!mayWrite(key, s, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        Transaction t(s->db, Transaction::kChange);
        if (!t.ok()) return ERROR_ACCESS_DENIED;
        if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;  // deleted by another process since
        // Walked again under the write lock: another process may have made some of it since.
        id = key.id;
        for (const std::string& part : parts) {
            sqlite3_int64 next = childKey(s->db, id, part, false);
            if (!next) {
                next = childKey(s->db, id, part, true);
                created = true;
            }
            id = next;
            if (!id) return ERROR_ACCESS_DENIED;
        }
        if (!t.commit()) return ERROR_ACCESS_DENIED;
    }
    // A key of a store the user may not write opens for reading only, as Windows grants.
    REGSAM rights = specificRights(access, s);
    if ((rights & kChangeRights) && !s->writable) return ERROR_ACCESS_DENIED;
    key.id = id;
    key.access = rights;
    *result = newHandle(key);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Copies `bytes` out the Windows way: the size is always reported; data only when it fits.
LONG deliver(const void* bytes, DWORD size, BYTE* data, DWORD* dataSize)
{
    if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD room = *dataSize;
    *dataSize = size;
    if (!data) return ERROR_SUCCESS;
    if (room < size) return ERROR_MORE_DATA;
    if (size) std::memcpy(data, bytes, size);
    return ERROR_SUCCESS;
}

LONG deliverName(const std::string& name, LPSTR buffer, DWORD* size)
{
    if (!buffer || !size) return ERROR_INVALID_PARAMETER;
    if (*size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace

using namespace tcplat;

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void*, PHKEY result, DWORD* disposition)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    return openOrCreate(key, subKey, access, true, result, disposition);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    return openOrCreate(key, subKey, access, false, result, nullptr);
}

LONG RegCloseKey(HKEY handle)
{
    auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (value >= 0x80000000u && value <= 0x80000002u) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_lock);
    auto* key = reinterpret_cast<Key*>(handle);
    if (!g_handles->erase(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY handle, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* size)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    Key key;
    Store* s;
    if (LONG rc = lookup(handle, false, key, s)) return rc;
    Transaction read(s->db, Transaction::kRead);
    if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
    Statement find(s->db, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    find.bind(1, key.id).bind(2, lowered(name ? name : ""));
    if (!find.row()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = static_cast<DWORD>(find.integer(0));
    return deliver(find.blob(1), static_cast<DWORD>(find.bytes(1)), data, size);
}

LONG RegSetValueExA(HKEY handle, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    Key key;
    Store* s;
    if (LONG rc = lookup(handle, true, key, s)) return rc;
    if (!mayWrite(key, s, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (!data && size) return ERROR_INVALID_PARAMETER;
    std::string valueName = name ? name : "";
    if (valueName.size() > 16383) return ERROR_INVALID_PARAMETER;
    Transaction t(s->db, Transaction::kChange);
    if (!t.ok()) return ERROR_ACCESS_DENIED;
    if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
    bool ok = Statement(s->db,
                        "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
                        " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data")
                  .bind(1, key.id)
                  .bind(2, valueName)
                  .bind(3, lowered(valueName))
                  .bind(4, type)
                  .bindBlob(5, data, static_cast<int>(size))
                  .run() &&
              t.commit();
    return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegDeleteValueA(HKEY handle, LPCSTR name)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    Key key;
    Store* s;
    if (LONG rc = lookup(handle, true, key, s)) return rc;
    if (!mayWrite(key, s, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    Transaction t(s->db, Transaction::kChange);
    if (!t.ok()) return ERROR_ACCESS_DENIED;
    if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
    if (!Statement(s->db, "DELETE FROM vals WHERE key = ? AND folded = ?").bind(1, key.id).bind(2, lowered(name ? name : "")).run())
        return ERROR_ACCESS_DENIED;
    if (sqlite3_changes(s->db) == 0) return ERROR_FILE_NOT_FOUND;
    return t.commit() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegEnumValueA(HKEY handle, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    Key key;
    Store* s;
    if (LONG rc = lookup(handle, false, key, s)) return rc;
    Transaction read(s->db, Transaction::kRead);
    if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
    Key* cursor = nullptr;  // the handle's own record, when it is not a predefined root
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (g_handles->count(reinterpret_cast<Key*>(handle))) cursor = reinterpret_cast<Key*>(handle);
    }
    bool next = cursor && cursor->lastValueIndex + 1 == index;
    Statement find(s->db, next ? "SELECT name, type, data, rowid FROM vals WHERE key = ? AND rowid > ? ORDER BY rowid LIMIT 1"
                               : "SELECT name, type, data, rowid FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
    find.bind(1, key.id).bind(2, next ? cursor->lastValueRow : static_cast<sqlite3_int64>(index));
    if (!find.row()) return ERROR_NO_MORE_ITEMS;
    if (cursor) {
        cursor->lastValueIndex = index;
        cursor->lastValueRow = find.integer(3);
    }
    if (LONG rc = deliverName(find.text(0), name, nameSize)) return rc;
    if (type) *type = static_cast<DWORD>(find.integer(1));
    return deliver(find.blob(2), static_cast<DWORD>(find.bytes(2)), data, dataSize);
}

LONG RegEnumKeyExA(HKEY handle, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR keyClass, DWORD* classSize,
                   PFILETIME lastWrite)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    Key key;
    Store* s;
    if (LONG rc = lookup(handle, false, key, s)) return rc;
    Transaction read(s->db, Transaction::kRead);
    if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
    Statement find(s->db, "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
    find.bind(1, key.id).bind(2, static_cast<sqlite3_int64>(index));
    if (!find.row()) return ERROR_NO_MORE_ITEMS;
    if (LONG rc = deliverName(find.text(0), name, nameSize)) return rc;
    if (keyClass && classSize && *classSize) keyClass[0] = 0;
    if (classSize) *classSize = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyA(HKEY handle, LPCSTR subKey)
{
    std::lock_guard<std::recursive_mutex> serial(g_operation);
    Key key;
    Store* s;
    if (!subKey) return ERROR_INVALID_PARAMETER;
    if (LONG rc = lookup(handle, false, key, s)) return rc;
    // An empty name deletes the handle's own key, whatever rights the handle holds (Windows opens
    // the key anew for deletion); the root of a hive stays.
    std::vector<std::string> parts = components(subKey);
    auto value = reinterpret_cast<ULONG_PTR>(handle);
    if (parts.empty() && value >= 0x80000000u && value <= 0x80000002u) return ERROR_ACCESS_DENIED;
    // A store the user may write is locked for the change from the start; another is only read.
    Transaction t(s->db, s->writable ? Transaction::kChange : Transaction::kRead);
    if (!t.ok()) return ERROR_ACCESS_DENIED;
    if (!keyExists(s->db, key.id)) return ERROR_KEY_DELETED;
    sqlite3_int64 id = key.id;
    for (const std::string& part : parts) {
        id = childKey(s->db, id, part, false);
        if (!id) return ERROR_FILE_NOT_FOUND;
    }
    if (!s->writable) return ERROR_ACCESS_DENIED;
    {
        Statement children(s->db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        children.bind(1, id);
        if (children.row()) return ERROR_ACCESS_DENIED;  // subkeys must go first
    }
    bool ok = Statement(s->db, "DELETE FROM vals WHERE key = ?").bind(1, id).run() &&
              Statement(s->db, "DELETE FROM keys WHERE id = ?").bind(1, id).run() && t.commit();
    return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
