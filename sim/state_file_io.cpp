#include "sim/state_file_io.h"

#include <cerrno>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include "platform/types.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#endif

namespace sim {

namespace {

std::string LockPath(const std::string &statePath) { return statePath + ".lock"; }

std::string HeldTooLong(int waitMs) {
    return "another run has held its lock for " + std::to_string(waitMs / 1000) + " s";
}

}  // namespace

#if defined(_WIN32)

// The few kernel32 declarations used here.
extern "C" {
struct BK_OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
PLATFORM_DLLIMPORT HANDLE PLATFORM_STDCALL CreateFileA(const char *name, DWORD access, DWORD share, void *security,
                                           DWORD disposition, DWORD flags, HANDLE templateFile);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow,
                                        DWORD lengthHigh, BK_OVERLAPPED *overlapped);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL UnlockFileEx(HANDLE file, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                                          BK_OVERLAPPED *overlapped);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL CloseHandle(HANDLE handle);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL ReadFile(HANDLE file, void *buffer, DWORD size, DWORD *done, void *overlapped);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL WriteFile(HANDLE file, const void *buffer, DWORD size, DWORD *done, void *overlapped);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL FlushFileBuffers(HANDLE file);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL MoveFileExA(const char *from, const char *to, DWORD flags);
PLATFORM_DLLIMPORT BOOL PLATFORM_STDCALL DeleteFileA(const char *name);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetFileAttributesA(const char *name);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetCurrentProcessId(void);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetLastError(void);
PLATFORM_DLLIMPORT DWORD PLATFORM_STDCALL GetTickCount(void);
PLATFORM_DLLIMPORT void PLATFORM_STDCALL Sleep(DWORD milliseconds);
}

namespace {

constexpr DWORD kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr DWORD kShareAll = 0x1 | 0x2 | 0x4;  // read, write, delete
constexpr DWORD kCreateNew = 1, kOpenExisting = 3, kOpenAlways = 4;
constexpr DWORD kAttributeNormal = 0x80;
constexpr DWORD kAttributeReadOnly = 0x1, kAttributeDirectory = 0x10;
constexpr DWORD kInvalidAttributes = 0xFFFFFFFF;
constexpr DWORD kLockExclusive = 0x2, kLockFailImmediately = 0x1;
constexpr DWORD kErrLockViolation = 33;
constexpr DWORD kMoveReplace = 0x1, kMoveWriteThrough = 0x8;
constexpr DWORD kErrFileNotFound = 2, kErrPathNotFound = 3, kErrFileExists = 80, kErrAlreadyExists = 183;
// Not constexpr like the values above, because a reinterpret_cast is not allowed in a constant
// expression.
const HANDLE kInvalidHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Codes without a text of their own keep their number, so 5 gives "Access denied" and 1234 gives
// "Windows error 1234".
std::string ErrorText(DWORD code) {
    switch (code) {
    case kErrFileNotFound: return "No such file";
    case kErrPathNotFound: return "No such folder";
    case 5: return "Access denied";
    case 32: return "In use by another program";
    case 112: return "Disk full";
    case 123: return "Invalid file name";
    case 206: return "File name too long";
    default: return "Windows error " + std::to_string(code);
    }
}

}  // namespace

bool StateFileLock::Acquire(const std::string &statePath, std::string &error, int waitMs) {
    Release();
    HANDLE h = CreateFileA(LockPath(statePath).c_str(), kGenericRead | kGenericWrite, kShareAll, nullptr, kOpenAlways,
                           kAttributeNormal, nullptr);
    if (h == kInvalidHandle) {
        error = ErrorText(GetLastError());
        return false;
    }
    // Tried again every 10 ms until the wall clock says the wait is over.
    const DWORD start = GetTickCount();
    for (;;) {
        BK_OVERLAPPED at{};
        if (LockFileEx(h, kLockExclusive | kLockFailImmediately, 0, 1, 0, &at)) break;
        const DWORD why = GetLastError();
        if (why != kErrLockViolation || GetTickCount() - start >= DWORD(waitMs)) {
            error = why == kErrLockViolation ? HeldTooLong(waitMs) : ErrorText(why);
            CloseHandle(h);
            return false;
        }
        Sleep(10);
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

void StateFileLock::Release() {
    if (handle_ == kNone) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    BK_OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    handle_ = kNone;
}

StateFileKind StateFileKindOf(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    if (a == kInvalidAttributes) {
        DWORD e = GetLastError();
        return e == kErrFileNotFound || e == kErrPathNotFound ? StateFileKind::kMissing : StateFileKind::kOther;
    }
    return (a & kAttributeDirectory) ? StateFileKind::kFolder : StateFileKind::kFile;
}

bool StateFolderWritable(const std::string &) { return true; }  // a failed write says so

bool StateFileReadOnly(const std::string &path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != kInvalidAttributes && (a & kAttributeDirectory) == 0 && (a & kAttributeReadOnly) != 0;
}

bool ReadStateFile(const std::string &path, std::string &text, bool &exists, std::string &error) {
    exists = false;
    text.clear();
    if (StateFileKindOf(path) == StateFileKind::kFolder) {
        error = "is a folder";
        return false;
    }
    HANDLE h = CreateFileA(path.c_str(), kGenericRead, kShareAll, nullptr, kOpenExisting, kAttributeNormal, nullptr);
    if (h == kInvalidHandle) {
        DWORD e = GetLastError();
        if (e == kErrFileNotFound) return true;
        error = ErrorText(e);
        return false;
    }
    exists = true;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            error = ErrorText(GetLastError());
            CloseHandle(h);
            return false;
        }
        if (got == 0) break;
        text.append(buf, got);
    }
    CloseHandle(h);
    return true;
}

bool ReplaceStateFile(const std::string &path, const std::string &text, std::string &error) {
    // A name no other process uses: ours by process id and a counter, created only if new.
    static unsigned counter = 0;
    std::string tmp;
    HANDLE h = kInvalidHandle;
    // Only a name that is already taken leads to another attempt, with the next counter value; any
    // other error ends the function at once.
    for (int attempt = 0; attempt < 100 && h == kInvalidHandle; ++attempt) {
        tmp = path + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(++counter) + ".tmp";
        h = CreateFileA(tmp.c_str(), kGenericWrite, 0, nullptr, kCreateNew, kAttributeNormal, nullptr);
        if (h == kInvalidHandle) {
            DWORD e = GetLastError();
            if (e != kErrFileExists && e != kErrAlreadyExists) {
                error = ErrorText(e);
                return false;
            }
        }
    }
    if (h == kInvalidHandle) {
        error = "no free temporary file name";
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        DWORD wrote = 0;
        // Writes at most 1 MiB at a time, which also keeps the count within a DWORD: 2.5 MiB goes
        // out as 1, 1 and 0.5 MiB.
        DWORD chunk = static_cast<DWORD>(text.size() - done > 0x100000 ? 0x100000 : text.size() - done);
        ok = WriteFile(h, text.data() + done, chunk, &wrote, nullptr) && wrote == chunk;
        done += wrote;
    }
    // The contents must reach the disk before the rename, or a crash could leave the state file's
    // name on incomplete data.
    ok = ok && FlushFileBuffers(h);
    if (!ok) error = ErrorText(GetLastError());
    CloseHandle(h);
    // Comes after CloseHandle because the temporary file was opened without sharing, and the open
    // handle would block the move.
    if (ok && !MoveFileExA(tmp.c_str(), path.c_str(), kMoveReplace | kMoveWriteThrough)) {
        error = ErrorText(GetLastError());
        ok = false;
    }
    if (!ok) DeleteFileA(tmp.c_str());
    return ok;
}

#else  // POSIX

namespace {

// A lock file's descriptor: the one beside the state file, made when missing; where the
// folder takes no new file (read-only folder or file system) an existing lock file
// opened for reading, else the state file itself. A writer replaces the state file by a
// rename in its folder, which such a folder refuses too, so nobody can change the file
// while it is read under either lock. -1 and errno when nothing can be opened.
int OpenLockFile(const std::string &statePath) {
    int fd = ::open(LockPath(statePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
    const int denied = errno;
    fd = ::open(LockPath(statePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) fd = ::open(statePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        ::close(fd);
    }
    errno = denied;
    return -1;
}

}  // namespace

bool StateFileLock::Acquire(const std::string &statePath, std::string &error, int waitMs) {
    Release();
    int fd = OpenLockFile(statePath);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Tried again every 10 ms until the wall clock says the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        if (!held || std::chrono::steady_clock::now() >= deadline) {
            error = held ? HeldTooLong(waitMs) : std::strerror(errno);
            ::close(fd);
            return false;
        }
        ::poll(nullptr, 0, 10);
    }
    handle_ = fd;
    return true;
}

void StateFileLock::Release() {
    if (handle_ == kNone) return;
    ::close(static_cast<int>(handle_));  // closing drops the lock
    handle_ = kNone;
}

StateFileKind StateFileKindOf(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? StateFileKind::kMissing : StateFileKind::kOther;
    if (S_ISDIR(st.st_mode)) return StateFileKind::kFolder;
    return S_ISREG(st.st_mode) ? StateFileKind::kFile : StateFileKind::kSpecial;
}

bool StateFolderWritable(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool StateFileReadOnly(const std::string &path) {
    // The permission bits, not access(): a read-only file stays read-only for root too.
    struct stat st {};
    // 0222 is the write bits of owner, group and others: 0444 counts as read-only, while 0644
    // leaves 0200 and does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

bool ReadStateFile(const std::string &path, std::string &text, bool &exists, std::string &error) {
    exists = false;
    text.clear();
    // Without blocking: a FIFO put in the file's place opens at once and is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = S_ISDIR(st.st_mode) ? "is a folder" : "is not a regular file";
        return false;
    }
    exists = true;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        text.append(buf, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}

bool ReplaceStateFile(const std::string &path, const std::string &text, std::string &error) {
    std::string tmp = path + ".XXXXXX";
    // mkstemp replaces the X characters in tmp itself, so tmp then names the created file. It lies
    // beside the state file because rename cannot cross file systems.
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The new file keeps the old one's permissions; a new state file gets the usual ones.
    struct stat st {};
    mode_t mode;
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The mask can only be read by setting it, so it is set to 0 and put back at once. A mask
        // of 022 gives 0666 & ~022 = 0644.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    // mkstemp creates the file for its owner only, so the mode must be set explicitly; fchmod,
    // unlike open, ignores the mask.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        // A write may take only part of the data; the loop goes on from there.
        if (ok) done += static_cast<size_t>(wrote);
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error = std::strerror(errno);
    // close can report a late write error, which must stop the rename; an earlier error keeps its
    // own text.
    if (::close(fd) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable.
    std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    // The folder is "." for "b.json" and "a/" for "a/b.json". Failing to open it is not an error,
    // since the new file is already in place.
    int dir = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

#endif

}  // namespace sim
