/*
 * Turns a panic into a text report and tries three places for it in turn, stopping at the first
 * that takes it. install_panic_log puts write_panic_log in the hook's place; that composes the
 * report once, with time, message, location and backtrace, and passes the same text to the log_
 * functions, whose false result means "try the next". The helpers report failure by their return
 * value, and write_panic_log catches what still throws, because it runs while the program is
 * already failing.
 */
#include "src/main/panic_log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/sys/log.hpp"
#include "platform/sys/paths.hpp"
#include "platform/sys/rfc3339.hpp"
#include "platform/sys/write_all.hpp"

namespace tarvo::main {
namespace fs = std::filesystem;

namespace {

// Deeper stacks are cut off here: backtrace fills at most this many entries, starting with the
// innermost call.
constexpr int max_frames = 128;

// Keeps the last two decimal digits, so 5 gives "05" and 123 would give "23". The value must not
// be negative, which is why format_panic_time strips the sign first.
std::string two_digits(long value) {
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// "name+0x1f" of a backtrace_symbols line, with the name demangled when it is a C++ name.
std::string demangled_frame(std::string_view line) {
    auto open = line.find('(');
    auto plus = line.find_first_of("+)", open == std::string_view::npos ? 0 : open);
    // For "app(_Z3foov+0x1f) [0x4011]" the name lies between positions 3 and 10 and the result is
    // "app(foo()+0x1f) [0x4011]". A line without a parenthesis, or with nothing before the plus as
    // in "app(+0x1f)", has no name and is returned unchanged.
    if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(line);
    std::string mangled(line.substr(open + 1, plus - open - 1));
    int status = -1;
    // Given no buffer, __cxa_demangle allocates the result with malloc, so it must be released
    // with free and not delete.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    if (status != 0 || !name) return std::string(line);
    return std::string(line.substr(0, open + 1)) + name.get() + std::string(line.substr(plus));
}

std::string capture_backtrace() {
    void* frames[max_frames];
    int count = ::backtrace(frames, max_frames);
    // The strings live in the same allocation as the pointer array, so one free releases both;
    // freeing the lines one by one would be an error.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    if (count <= 0 || !symbols) return "  <no backtrace available>";
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += '\n';
        text += "  #" + std::to_string(i) + ' ' + demangled_frame(symbols.get()[i]);
    }
    return text;
}

std::string compose_report(const PanicInfo& info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::string report = "=== PANIC at " + format_panic_time(now) + " ===\n";
    report += "Message: " + (info.message ? *info.message : std::string("<unknown>")) + "\n";
    report += "Location: " + info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column) + "\n";
    report += "\nBacktrace:\n";
    report += capture_backtrace();
    report += "\n\n";
    return report;
}

bool append_to(const fs::path& file, std::string_view report) {
    // O_APPEND keeps the earlier reports and puts this one after them.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool written = write_all(fd, report);
    // close stands first so that the descriptor is released even after a failed write; its own
    // failure also counts, since some file systems report a write error only then.
    return ::close(fd) == 0 && written;
}

void announce(const fs::path& file) {
    log::err("Panic logged to: " + quoted_path(file));
}

// panic.log in the settings folder (else the home folder) under tarvo.
bool log_in_settings_folder(std::string_view report) {
    auto base = config_dir();
    if (!base) base = home_dir();
    if (!base) return false;
    fs::path folder = *base / "tarvo";
    // A path that exists but is not a folder passes this check; the open in append_to then fails
    // and the next location is tried.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return false;
    }
    fs::path file = folder / "panic.log";
    if (!append_to(file, report)) return false;
    announce(file);
    return true;
}

bool log_in_working_folder(std::string_view report) {
    const fs::path file = "tarvo_panic.log";
    if (!append_to(file, report)) return false;
    std::error_code ec;
    // The full path is looked up after the append because canonical needs an existing file. If it
    // fails, the relative name is announced and the report still counts as written.
    fs::path full = fs::canonical(file, ec);
    announce(ec ? file : full);
    return true;
}

bool log_on_desktop(std::string_view report) {
    auto desktop = desktop_dir();
    if (!desktop) return false;
    fs::path file = *desktop / "tarvo_panic.log";
    if (!append_to(file, report)) return false;
    announce(file);
    return true;
}

}  // namespace

std::string format_panic_time(const timespec& when) {
    ::tzset();  // the zone may have changed since the last look
    tm local{};
    if (!::localtime_r(&when.tv_sec, &local)) return "<unknown time>";
    char date[64];
    if (std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local) == 0) return "<unknown time>";
    std::string text = date;
    text += second_fraction_text(when.tv_nsec);
    // Seconds east of UTC. With -12600 the sign becomes '-', 12600 / 3600 gives 3 and 12600 / 60 %
    // 60 gives 30, so the text ends in "-03:30".
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    text += ' ';
    text += sign;
    text += two_digits(offset / 3600) + ':' + two_digits(offset / 60 % 60);
    return text;
}

void write_panic_log(const PanicInfo& info, const PanicHook& previous) noexcept {
    try {
        const std::string report = compose_report(info);
        if (!log_in_settings_folder(report) && !log_in_working_folder(report) && !log_on_desktop(report))
            log::err("WARNING: Could not write panic log to any location!");
        log::err_lines(report);
    } catch (...) {
        log::err("WARNING: Could not write panic log to any location!");
    }
    // A separate try, so that the earlier hook runs even when the report could not be made. What
    // it throws is swallowed, because an exception leaving this noexcept function would terminate
    // the program.
    try {
        if (previous) previous(info);
    } catch (...) {
    }
}

void install_panic_log() {
    // Shared so that the hook sees the previous one once set_panic_hook returns it.
    auto previous = std::make_shared<PanicHook>();
    *previous = set_panic_hook([previous](const PanicInfo& info) { write_panic_log(info, *previous); });
    route_terminate_to_panic_hook();
}

}  // namespace tarvo::main
