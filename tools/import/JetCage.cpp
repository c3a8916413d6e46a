#include "JetCage.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

// Debian 12's header wraps its own include of glib in extern "C", which
// glib's C++ parts refuse: glib must come first.
#include <glib.h>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/syscall.h>
#endif

namespace importer::cage {

namespace {

// The address space the process holds now (its parent's, as forked).
[[maybe_unused]] std::int64_t addressSpace()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    return std::strtoll(text, nullptr, 10) * std::int64_t(::sysconf(_SC_PAGESIZE));
}

[[noreturn]] void exitOnFatal(const char* message)
{
    _exit(message && std::strstr(message, "alloc") ? ReaderOutOfMemory : ReaderLibraryFailed);
}

// glib ends the process on a refused allocation (g_malloc) with a trap that
// looks like a crash: the bound it met is said instead.
GLogWriterOutput onLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) {
        for (gsize i = 0; i < count; ++i)
            if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                exitOnFatal(static_cast<const char*>(fields[i].value));
        exitOnFatal(nullptr);
    }
    return G_LOG_WRITER_HANDLED;
}

void onOldLog(const gchar*, GLogLevelFlags level, const gchar* message, gpointer)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL))
        exitOnFatal(message);
}

[[maybe_unused]] std::size_t g_probe = 0;

// A crash with the memory bound nearly met (the library does not look
// whether its allocations succeed) is told as the bound: when not even half
// of the bound's room is left, the process ends with ReaderOutOfMemory.
extern "C" [[maybe_unused]] void onCrash(int signal)
{
    void* room = ::mmap(nullptr, g_probe, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        _exit(ReaderOutOfMemory);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

int enter(int socket, [[maybe_unused]] std::int64_t memoryBytes, int cpuSeconds)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer reserves terabytes of address space up front
    // and takes its memory from them: there the bound would only break it.)
    if (const std::int64_t held = addressSpace(); held > 0) {
        const rlimit memory{rlim_t(held + memoryBytes), rlim_t(held + memoryBytes)};
        if (::setrlimit(RLIMIT_AS, &memory) == 0) {
            g_probe = std::size_t(memoryBytes / 2);
            struct sigaction action = {};
            action.sa_handler = onCrash;
            sigemptyset(&action.sa_mask);
            for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGTRAP, SIGILL, SIGFPE})
                ::sigaction(signal, &action, nullptr);
        }
    }
#endif
    // At the soft bound SIGXCPU ends the process, at the hard one SIGKILL.
    const rlimit cpu{rlim_t(cpuSeconds), rlim_t(cpuSeconds) + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);

    const int moved = ::fcntl(socket, F_DUPFD_CLOEXEC, 10);
    ::dup2(moved, 3);
    ::close_range(4, ~0U, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(null, fd);
    if (null > 3)
        ::close(null);

    g_log_set_writer_func(onLog, nullptr, nullptr);
    g_log_set_default_handler(onOldLog, nullptr);
    return 3;
}

void restrictCalls()
{
    // (Not under the address sanitizer: its run-time makes calls of its own,
    // which the filter would end the process for.)
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define VELMORA_ALLOW(name)                                                                                            \
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_##name, 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        // Reading the file (libmdb seeks, reads and looks at its length for
        // every page) and the socket; writing the socket and /dev/null.
        VELMORA_ALLOW(read),
        VELMORA_ALLOW(pread64),
        VELMORA_ALLOW(lseek),
        VELMORA_ALLOW(fstat),
        VELMORA_ALLOW(newfstatat),
        VELMORA_ALLOW(write),
        VELMORA_ALLOW(writev),
        VELMORA_ALLOW(sendto),
        // Memory.
        VELMORA_ALLOW(brk),
        VELMORA_ALLOW(mmap),
        VELMORA_ALLOW(munmap),
        VELMORA_ALLOW(mremap),
        VELMORA_ALLOW(madvise),
        VELMORA_ALLOW(mprotect),
        VELMORA_ALLOW(futex),
        // Ending, also by abort().
        VELMORA_ALLOW(exit),
        VELMORA_ALLOW(exit_group),
        VELMORA_ALLOW(rt_sigreturn),
        VELMORA_ALLOW(rt_sigprocmask),
        VELMORA_ALLOW(rt_sigaction),
        VELMORA_ALLOW(getpid),
        VELMORA_ALLOW(gettid),
        VELMORA_ALLOW(tgkill),
        VELMORA_ALLOW(close),
        VELMORA_ALLOW(clock_gettime),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
#undef VELMORA_ALLOW
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program);
#endif
}

}  // namespace importer::cage
