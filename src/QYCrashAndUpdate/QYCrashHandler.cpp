/*
 * Turns a fatal signal into a text crash log before the process ends. install() does beforehand
 * what a signal handler must not do: it creates the folder, copies the names into fixed global
 * buffers and loads the unwinder, and only then registers onFatalSignal. The handler builds path
 * and header from those globals in buffers on its stack, writes them and the backtrace to a new
 * file, leaves a note on stderr and raises the signal again.
 */
#include "QYCrashAndUpdate/QYCrashHandler.h"

#include "QYCrashAndUpdate/QYWriteAll.h"

#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/Paths.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::QYCrashHandler {
namespace {

// SIGABRT brings in abort() and, through std::terminate, uncaught exceptions.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kMaxCrashFrames = 128;
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kTextBytes = 256;
// A stack for the handler, so that a stack overflow can still be reported.
constexpr std::size_t kAlternateStackBytes = 64 * 1024;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kCrashLogMode = 0600;

// Filled by install() on the main thread before the handlers exist; read
// only by the handler.
char g_folder[kPathBytes];
char g_name[kTextBytes];
char g_identifier[kTextBytes];
char g_version[kTextBytes];
// A type that a handler may read and write. It is set once and never cleared, since the process
// ends after the first fatal signal.
volatile sig_atomic_t g_handling = 0;
alignas(16) char g_alternateStack[kAlternateStackBytes];

// Cuts the text to capacity - 1 bytes, so the terminator always fits.
void copyText(char* to, std::size_t capacity, const std::string& from) {
    std::size_t n = std::min(from.size(), capacity - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// Async-signal-safe text building into a fixed buffer.
struct Buffer {
    char text[kPathBytes];
    std::size_t length = 0;

    void add(const char* s) {
        // The + 1 keeps room for the terminator; text that does not fit is dropped silently.
        while (*s && length + 1 < sizeof text) {
            text[length++] = *s++;
        }
        text[length] = '\0';
    }
    // Digits are gathered lowest first, padded with zeros and then copied in reverse: 7 with
    // minDigits 2 is gathered as '7', '0' and comes out as "07". The do loop gives zero its one
    // digit.
    void addUnsigned(unsigned long long value, int minDigits = 1) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && n < int(sizeof digits));
        while (n < minDigits && n < int(sizeof digits)) {
            digits[n++] = '0';
        }
        while (n > 0 && length + 1 < sizeof text) {
            text[length++] = digits[--n];
        }
        text[length] = '\0';
    }
    void addHex(unsigned long long value) {
        add("0x");
        char digits[20];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value > 0);
        while (n > 0 && length + 1 < sizeof text) {
            text[length++] = digits[--n];
        }
        text[length] = '\0';
    }
};

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal";
    }
}

// Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
void civilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 0000-03-01, so that a leap day is the last day of its year. For 2024-05-01,
    // 19844 becomes 739312: era 5, day 8827 of the era, year 24 of the era, day 61 of the year.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    unsigned dayOfEra = unsigned(days - era * 146097);
    unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    year = (long long)yearOfEra + era * 400;
    unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. Day 61 gives mp 2, so the day is 61 - 61 + 1 = 1 and the month
    // is 5.
    unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so the calendar year is one higher.
    if (month <= 2) {
        ++year;
    }
}

// "2024-05-01-140307" (separator '-') or "2024-05-01 14:03:07" for the log text.
void addUtcTime(Buffer& out, long long unixSeconds, bool forFileName) {
    long long days = unixSeconds / 86400;
    long long secondOfDay = unixSeconds % 86400;
    // Division truncates towards zero, so times before 1970 leave a negative rest: -1 becomes
    // second 86399 of day -1.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    out.addUnsigned((unsigned long long)(year < 0 ? 0 : year), 4);
    out.add("-");
    out.addUnsigned(month, 2);
    out.add("-");
    out.addUnsigned(day, 2);
    out.add(forFileName ? "-" : " ");
    out.addUnsigned((unsigned long long)(secondOfDay / 3600), 2);
    if (!forFileName) {
        out.add(":");
    }
    out.addUnsigned((unsigned long long)(secondOfDay / 60 % 60), 2);
    if (!forFileName) {
        out.add(":");
    }
    out.addUnsigned((unsigned long long)(secondOfDay % 60), 2);
    if (!forFileName) {
        out.add(" UTC");
    }
}

// Nothing more can be done here when the descriptor refuses the rest.
void writeBuffer(int fd, const Buffer& b) {
    (void)QYWriteAll(fd, std::string_view(b.text, b.length));
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    // SA_RESETHAND resets only the signal that was caught, so a different one, such as SIGBUS
    // during SIGSEGV, still enters here.
    if (g_handling) {
        // A fault inside the handler: let the default action end the process.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        // The raised signal is blocked while the handler runs and takes effect on this return.
        return;
    }
    g_handling = 1;

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    Buffer path;
    path.add(g_folder);
    path.add("/");
    path.add(g_name);
    path.add("_");
    addUtcTime(path, now.tv_sec, true);
    path.add("_");
    path.addUnsigned((unsigned long long)::getpid());
    path.add(kCrashLogExtension);

    // O_EXCL and O_NOFOLLOW make the open fail rather than overwrite an existing file or follow a
    // link; the second and the process id in the name keep logs apart.
    int fd = ::open(path.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kCrashLogMode);
    if (fd >= 0) {
        Buffer head;
        head.add("Process: ");
        head.add(g_name);
        head.add("\nIdentifier: ");
        head.add(g_identifier);
        head.add("\nVersion: ");
        head.add(g_version);
        head.add("\nPID: ");
        head.addUnsigned((unsigned long long)::getpid());
        head.add("\nDate: ");
        addUtcTime(head, now.tv_sec, false);
        head.add("\nSignal: ");
        head.add(signalName(signal));
        head.add(" (");
        head.addUnsigned((unsigned long long)signal);
        head.add(")\nFault address: ");
        head.addHex(info ? (unsigned long long)(uintptr_t)info->si_addr : 0);
        head.add("\n\nBacktrace:\n");
        // The header is written before the backtrace is taken, so it is already in the file if
        // unwinding faults.
        writeBuffer(fd, head);
        void* frames[kMaxCrashFrames];
        int count = ::backtrace(frames, kMaxCrashFrames);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // Also written when the open failed, and then names the path that was tried.
    Buffer note;
    note.add(g_name);
    note.add(": fatal ");
    note.add(signalName(signal));
    note.add(fd >= 0 ? ", crash log written to " : ", crash log could not be written to ");
    note.add(path.text);
    note.add("\n");
    writeBuffer(STDERR_FILENO, note);

    // SA_RESETHAND restored the default action; the signal is blocked until
    // the handler returns, then ends the process as it would have.
    ::raise(signal);
}

} // namespace

std::filesystem::path crashReportsFolder() {
    return Paths::appStateDir() / kCrashReportsFolderName;
}

bool install() {
    std::filesystem::path folder = crashReportsFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Decides instead of `ec`, which the call above may have set; a folder that already existed
    // counts as ready.
    bool ready = std::filesystem::is_directory(folder, ec);
    if (ready) {
        ::chmod(folder.c_str(), kPrivateFolderMode);
    }
    // Done even when the folder is not ready: the handler is installed anyway and can still leave
    // its note on stderr. The result tells only about the folder.
    copyText(g_folder, sizeof g_folder, folder.string());
    copyText(g_name, sizeof g_name,
             QYMainBundle::stringForKey("CFBundleName").value_or(QYMainBundle::kDefaultBundleName));
    copyText(g_identifier, sizeof g_identifier,
             QYMainBundle::stringForKey("CFBundleIdentifier").value_or(""));
    copyText(g_version, sizeof g_version,
             QYMainBundle::stringForKey("CFBundleShortVersionString")
                 .value_or(QYMainBundle::stringForKey("CFBundleVersion").value_or("")));

    // backtrace loads its unwinder on first use, which is not safe in a handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // An alternate stack belongs to the thread that registers it, here the one calling install().
    stack_t alternate{};
    alternate.ss_sp = g_alternateStack;
    alternate.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &onFatalSignal;
    // SA_SIGINFO selects the three-argument handler and SA_ONSTACK runs it on the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    // With an empty mask, another fatal signal can interrupt the handler and reach the g_handling
    // check.
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    return ready;
}

} // namespace tw::QYCrashHandler
