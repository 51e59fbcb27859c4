// LD_PRELOAD shim for the crash-point sweep: counts the file-system-changing
// calls of the updater's applying copy (the process started with --apply)
// and kills it with SIGKILL on entering the Nth one, before that call acts.
//
// Environment:
//   ZYT_CRASH_COUNTER  a file of at least 8 bytes; its first 8 bytes are the
//                      shared count (every thread and process adds to it)
//   ZYT_CRASH_AT       N; 0 or unset: only count
//   ZYT_CRASH_LOG      optional: one line "N pid call detail" per counted call
//   ZYT_CRASH_PIDS     optional: each applying copy appends "pid\n" on start,
//                      so the sweep can wait until every one has ended
//
// Counted: opens for writing (open, openat, creat, fopen with w/a/+,
// the mkstemp family; mkdtemp counts as a mkdir), writes
// to regular files (write, writev, pwrite, pwritev, copy_file_range,
// sendfile), rename, link, symlink, unlink, remove, rmdir, mkdir, truncate,
// ftruncate, fallocate, fsync and fdatasync, in all their *at and 64 forms.
// Calls inside libc itself (e.g. stdio flushing) are not seen; the sweep
// compares this count with strace's on a traced run.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Set once, at the end of init. While it is false every wrapper only forwards, which is the state
// in any process other than the applying copy.
bool g_active = false;
// Points into the shared mapping of the counter file; null unless init got that far, so it may be
// used only after checking g_active.
uint64_t* g_counter = nullptr;
// 0 matches no call, because a counter that starts at zero gives the first call number 1.
uint64_t g_at = 0;
// Stays open until the process ends; -1 means no log.
int g_log = -1;

// RTLD_NEXT finds the definition that follows this library in the search order, normally libc's. A
// plain lookup could return the wrapper itself and recurse for ever. Each wrapper keeps the result
// in a function-local static, so the lookup runs once, even with several threads.
template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Raw system calls for the shim's own work, so it never counts itself.
int raw_open(const char* path, int flags) {
    // The mode 0600 matters only when the flags include O_CREAT. O_CLOEXEC keeps the shim's
    // descriptors out of programs the updater starts.
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, 0600));
}
// One system call per line: with O_APPEND the kernel moves to the end and writes in one step, so
// lines from several processes do not overwrite each other.
void raw_write(int fd, const char* text, size_t n) {
    syscall(SYS_write, fd, text, n);
}

// True when the first argument after the program name is exactly --apply. The kernel gives the
// arguments each ended by a zero byte: for "updater --apply" n is 16 and first is 7, so the text
// at 8 is compared. For "updater" alone n is 8, and 7 + 1 < 8 fails before anything past the end
// is read.
bool is_applying_copy() {
    const int fd = raw_open("/proc/self/cmdline", O_RDONLY);
    if (fd < 0) return false;
    char buf[4096];
    // One byte is kept back for the terminator, so strlen and strcmp stop inside the buffer even
    // if the command line is longer.
    const long n = syscall(SYS_read, fd, buf, sizeof buf - 1);
    syscall(SYS_close, fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const size_t first = strlen(buf);
    return static_cast<long>(first) + 1 < n && strcmp(buf + first + 1, "--apply") == 0;
}

// Runs when the library is loaded, before main, in every process that inherits LD_PRELOAD. Any
// early return leaves the shim inactive and the program running as usual.
__attribute__((constructor)) void init() {
    const char* counter = getenv("ZYT_CRASH_COUNTER");
    if (!counter || !is_applying_copy()) return;
    // No O_CREAT: the sweep must have made the counter file beforehand. It must not be empty
    // either, as touching a mapped page wholly past the end of a file raises SIGBUS.
    const int fd = raw_open(counter, O_RDWR);
    if (fd < 0) return;
    // MAP_SHARED lets every process with this file mapped add to the same number, and a forked
    // child goes on using it. The mapping outlives the descriptor closed next.
    void* map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    syscall(SYS_close, fd);
    if (map == MAP_FAILED) return;
    g_counter = static_cast<uint64_t*>(map);
    // Text without a leading number yields 0, which means only count.
    if (const char* at = getenv("ZYT_CRASH_AT")) g_at = strtoull(at, nullptr, 10);
    if (const char* log = getenv("ZYT_CRASH_LOG"))
        g_log = raw_open(log, O_WRONLY | O_CREAT | O_APPEND);
    if (const char* pids = getenv("ZYT_CRASH_PIDS")) {
        const int pid_fd = raw_open(pids, O_WRONLY | O_CREAT | O_APPEND);
        if (pid_fd >= 0) {
            char line[32];
            const int len = snprintf(line, sizeof line, "%d\n", static_cast<int>(getpid()));
            raw_write(pid_fd, line, static_cast<size_t>(len));
            syscall(SYS_close, pid_fd);
        }
    }
    // Last, so that no wrapper can count before the counter, the chosen number and the log are in
    // place.
    g_active = true;
}

// Counts one call; dies on the chosen one.
void count(const char* call, const char* detail) {
    if (!g_active) return;
    // Atomic across threads and processes, so no two calls get the same number and at most one of
    // them is the chosen one.
    const uint64_t n = __atomic_add_fetch(g_counter, 1, __ATOMIC_SEQ_CST);
    // Logged before the kill, so the log's line for the chosen number names the call that was
    // about to happen. The second field is the calling thread's id, which equals the process id on
    // the main thread.
    if (g_log >= 0) {
        char line[1200];
        const int len =
            snprintf(line, sizeof line, "%llu %d %s %s\n", static_cast<unsigned long long>(n),
                     static_cast<int>(syscall(SYS_gettid)), call, detail ? detail : "");
        // snprintf returns the length it wanted, not what it stored. A path that needs 1500 bytes
        // is cut to the 1199 that fit in the buffer.
        if (len > 0)
            raw_write(g_log, line, static_cast<size_t>(len) < sizeof line ? len : sizeof line - 1);
    }
    // Equality, not "at least": once the number has passed, a process started later goes on
    // counting and is not killed.
    if (n == g_at) {
        // SIGKILL cannot be caught, so no destructor, exit handler or stdio flush tidies up, much
        // as in a sudden crash.
        syscall(SYS_kill, getpid(), SIGKILL);
        // Keeps this thread from returning to the wrapper, which would carry out the very call
        // that must not happen.
        for (;;) pause();
    }
}

// O_RDONLY is 0 on Linux and cannot be tested as a bit, so the flags that can change something are
// tested instead. O_RDONLY | O_CREAT counts, even if the file turns out to exist.
bool writes(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// Whether the caller passed a mode; reading one that is absent is undefined. O_TMPFILE contains
// the O_DIRECTORY bit, so the whole pattern is compared: a simple non-zero test would take every
// directory open for one with a mode.
bool needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Leaves out pipes, sockets and terminals, whose writes do not change the installation and would
// shift the numbering. g_active comes first to spare inactive processes the fstat.
bool regular(int fd) {
    struct stat st;
    return g_active && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// For calls that know only a descriptor; the log then shows, for example, "fd 7" instead of a
// path.
void count_fd(const char* call, int fd) {
    if (!regular(fd)) return;
    char detail[32];
    snprintf(detail, sizeof detail, "fd %d", fd);
    count(call, detail);
}

}  // namespace

// A macro because va_start works only inside the variadic function itself. It declares mode in
// that function, 0 when the caller gave none, so the wrapper can always pass one on.
#define ZYT_OPEN_MODE(flags)                         \
    mode_t mode = 0;                                 \
    if (needs_mode(flags)) {                         \
        va_list ap;                                  \
        va_start(ap, flags);                         \
        mode = static_cast<mode_t>(va_arg(ap, int)); \
        va_end(ap);                                  \
    }

extern "C" {

// The pattern of all the wrappers: count first, then forward the arguments unchanged and return
// the real result. Counting first means that a kill leaves the disk as it was before the call, and
// that calls which go on to fail are counted too.
int open(const char* path, int flags, ...) {
    ZYT_OPEN_MODE(flags)
    if (writes(flags)) count("open", path);
    static auto f = real<int (*)(const char*, int, ...)>("open");
    return f(path, flags, mode);
}
// Logged under the same name as open, so a log reads alike whichever form the program was built
// with.
int open64(const char* path, int flags, ...) {
    ZYT_OPEN_MODE(flags)
    if (writes(flags)) count("open", path);
    static auto f = real<int (*)(const char*, int, ...)>("open64");
    return f(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    ZYT_OPEN_MODE(flags)
    if (writes(flags)) count("openat", path);
    static auto f = real<int (*)(int, const char*, int, ...)>("openat");
    return f(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    ZYT_OPEN_MODE(flags)
    if (writes(flags)) count("openat", path);
    static auto f = real<int (*)(int, const char*, int, ...)>("openat64");
    return f(dir, path, flags, mode);
}
// Counted without looking at flags: creat always opens for writing and creates or truncates.
int creat(const char* path, mode_t mode) {
    count("creat", path);
    static auto f = real<int (*)(const char*, mode_t)>("creat");
    return f(path, mode);
}
int creat64(const char* path, mode_t mode) {
    count("creat", path);
    static auto f = real<int (*)(const char*, mode_t)>("creat64");
    return f(path, mode);
}
// libc opens these files itself, out of the shim's reach.
int mkstemp(char* path) {
    // The path is still the template here, ending in XXXXXX, because the real call fills in the
    // name later.
    count("mkstemp", path);
    static auto f = real<int (*)(char*)>("mkstemp");
    return f(path);
}
int mkstemp64(char* path) {
    count("mkstemp", path);
    static auto f = real<int (*)(char*)>("mkstemp64");
    return f(path);
}
int mkostemp(char* path, int flags) {
    count("mkostemp", path);
    static auto f = real<int (*)(char*, int)>("mkostemp");
    return f(path, flags);
}
int mkostemp64(char* path, int flags) {
    count("mkostemp", path);
    static auto f = real<int (*)(char*, int)>("mkostemp64");
    return f(path, flags);
}
int mkstemps(char* path, int suffix) {
    count("mkstemp", path);
    static auto f = real<int (*)(char*, int)>("mkstemps");
    return f(path, suffix);
}
int mkostemps(char* path, int suffix, int flags) {
    count("mkostemp", path);
    static auto f = real<int (*)(char*, int, int)>("mkostemps");
    return f(path, suffix, flags);
}
char* mkdtemp(char* path) {
    count("mkdtemp", path);
    static auto f = real<char* (*)(char*)>("mkdtemp");
    return f(path);
}
FILE* fopen(const char* path, const char* mode) {
    // Catches "w", "a" and any update mode such as "r+" or "rb+"; "r" and "rb" pass uncounted.
    if (strpbrk(mode, "wa+")) count("fopen", path);
    static auto f = real<FILE* (*)(const char*, const char*)>("fopen");
    return f(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    if (strpbrk(mode, "wa+")) count("fopen", path);
    static auto f = real<FILE* (*)(const char*, const char*)>("fopen64");
    return f(path, mode);
}

// The shim's own log lines use raw system calls and so do not come back through here.
ssize_t write(int fd, const void* buf, size_t n) {
    count_fd("write", fd);
    static auto f = real<ssize_t (*)(int, const void*, size_t)>("write");
    return f(fd, buf, n);
}
ssize_t writev(int fd, const struct iovec* iov, int n) {
    count_fd("writev", fd);
    static auto f = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return f(fd, iov, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    count_fd("pwrite", fd);
    static auto f = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return f(fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
    count_fd("pwrite", fd);
    static auto f = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return f(fd, buf, n, at);
}
ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t at) {
    count_fd("pwritev", fd);
    static auto f = real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
    return f(fd, iov, n, at);
}
ssize_t pwritev64(int fd, const struct iovec* iov, int n, off64_t at) {
    count_fd("pwritev", fd);
    static auto f = real<ssize_t (*)(int, const struct iovec*, int, off64_t)>("pwritev64");
    return f(fd, iov, n, at);
}
// Only the output descriptor decides: reading from the other one changes nothing.
ssize_t copy_file_range(int in, off64_t* in_at, int out, off64_t* out_at, size_t n,
                        unsigned flags) {
    count_fd("copy_file_range", out);
    static auto f =
        real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
    return f(in, in_at, out, out_at, n, flags);
}
// The output comes first here, the reverse of copy_file_range; sending a file to a socket is not
// counted.
ssize_t sendfile(int out, int in, off_t* at, size_t n) {
    count_fd("sendfile", out);
    static auto f = real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
    return f(out, in, at, n);
}
ssize_t sendfile64(int out, int in, off64_t* at, size_t n) {
    count_fd("sendfile", out);
    static auto f = real<ssize_t (*)(int, int, off64_t*, size_t)>("sendfile64");
    return f(out, in, at, n);
}

// The log shows the destination, the name that appears or is replaced.
int rename(const char* from, const char* to) {
    count("rename", to);
    static auto f = real<int (*)(const char*, const char*)>("rename");
    return f(from, to);
}
// The name is logged as given; when it is relative, the directory behind to_fd is not shown.
int renameat(int fd, const char* from, int to_fd, const char* to) {
    count("renameat", to);
    static auto f = real<int (*)(int, const char*, int, const char*)>("renameat");
    return f(fd, from, to_fd, to);
}
int renameat2(int fd, const char* from, int to_fd, const char* to, unsigned flags) {
    count("renameat2", to);
    static auto f = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return f(fd, from, to_fd, to, flags);
}
int link(const char* from, const char* to) {
    count("link", to);
    static auto f = real<int (*)(const char*, const char*)>("link");
    return f(from, to);
}
int linkat(int fd, const char* from, int to_fd, const char* to, int flags) {
    count("linkat", to);
    static auto f = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return f(fd, from, to_fd, to, flags);
}
// Logs the link being made, not the text it points to.
int symlink(const char* target, const char* to) {
    count("symlink", to);
    static auto f = real<int (*)(const char*, const char*)>("symlink");
    return f(target, to);
}
int symlinkat(const char* target, int fd, const char* to) {
    count("symlinkat", to);
    static auto f = real<int (*)(const char*, int, const char*)>("symlinkat");
    return f(target, fd, to);
}
int unlink(const char* path) {
    count("unlink", path);
    static auto f = real<int (*)(const char*)>("unlink");
    return f(path);
}
int unlinkat(int fd, const char* path, int flags) {
    count("unlinkat", path);
    static auto f = real<int (*)(int, const char*, int)>("unlinkat");
    return f(fd, path, flags);
}
// One count, though libc carries it out as unlink or rmdir: those inner calls do not pass through
// the wrappers.
int remove(const char* path) {
    count("remove", path);
    static auto f = real<int (*)(const char*)>("remove");
    return f(path);
}
int rmdir(const char* path) {
    count("rmdir", path);
    static auto f = real<int (*)(const char*)>("rmdir");
    return f(path);
}
int mkdir(const char* path, mode_t mode) {
    count("mkdir", path);
    static auto f = real<int (*)(const char*, mode_t)>("mkdir");
    return f(path, mode);
}
int mkdirat(int fd, const char* path, mode_t mode) {
    count("mkdirat", path);
    static auto f = real<int (*)(int, const char*, mode_t)>("mkdirat");
    return f(fd, path, mode);
}
// Takes a path, so there is no descriptor to test and each call counts.
int truncate(const char* path, off_t size) {
    count("truncate", path);
    static auto f = real<int (*)(const char*, off_t)>("truncate");
    return f(path, size);
}
int truncate64(const char* path, off64_t size) {
    count("truncate", path);
    static auto f = real<int (*)(const char*, off64_t)>("truncate64");
    return f(path, size);
}
int ftruncate(int fd, off_t size) {
    count_fd("ftruncate", fd);
    static auto f = real<int (*)(int, off_t)>("ftruncate");
    return f(fd, size);
}
int ftruncate64(int fd, off64_t size) {
    count_fd("ftruncate", fd);
    static auto f = real<int (*)(int, off64_t)>("ftruncate64");
    return f(fd, size);
}
int fallocate(int fd, int mode, off_t at, off_t n) {
    count_fd("fallocate", fd);
    static auto f = real<int (*)(int, int, off_t, off_t)>("fallocate");
    return f(fd, mode, at, n);
}
// Reports failure through its return value rather than errno, so the result has to be handed back
// untouched.
int posix_fallocate(int fd, off_t at, off_t n) {
    count_fd("posix_fallocate", fd);
    static auto f = real<int (*)(int, off_t, off_t)>("posix_fallocate");
    return f(fd, at, n);
}
int fsync(int fd) {
    // Not count_fd, which would skip directories: syncing a directory is how a rename in it is
    // made durable, so it is a crash point as well.
    if (g_active) count("fsync", nullptr);
    static auto f = real<int (*)(int)>("fsync");
    return f(fd);
}
int fdatasync(int fd) {
    if (g_active) count("fdatasync", nullptr);
    static auto f = real<int (*)(int)>("fdatasync");
    return f(fd);
}

}  // extern "C"
