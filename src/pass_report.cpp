#include "pass_report.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "console.h"

namespace {

// Enough for every double in fixed notation with its exact binary value:
// 309 integer digits, the point and 1,074 fraction digits.
constexpr std::size_t EXACT_DIGITS = 1074;
constexpr std::size_t EXACT_BUFFER = 1400;

// Appends text to a caller's buffer, snprintf style: counts what does not fit.
struct line_writer {
    char* out;
    std::size_t size;
    std::size_t length = 0;

    void put(const char* text, std::size_t n) {
        if (length < size) {
            const std::size_t room = size - 1 - length;
            std::memcpy(out + length, text, n < room ? n : room);
        }
        length += n;
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put_fixed(double value, int decimals) {
        char digits[EXACT_BUFFER];
        const std::size_t n = format_fixed(digits, sizeof digits, value, decimals);
        put(digits, n);
    }
    std::size_t finish() {
        if (size > 0) out[length < size ? length : size - 1] = '\0';
        return length;
    }
};

const char* direction_word(pass_direction direction) {
    return direction == pass_direction::write ? "write" : "read";
}

// What went wrong, without the system's reason: the text before and after
// the file's quoted name (no name where `after` is null).
struct failure_words {
    const char* before;
    const char* after;
};

failure_words failure_text(const pass_failure& failure) {
    const bool writing = failure.direction == pass_direction::write;
    switch (failure.kind) {
        case failure_kind::none:
            return {"", nullptr};
        case failure_kind::open_failed:
            return {"cannot open ", writing ? " for writing" : " for reading"};
        case failure_kind::symbolic_link:
            return {"refusing to use ", ": it is a symbolic link"};
        case failure_kind::not_regular:
            return {"refusing to use ", ": not a regular file"};
        case failure_kind::extra_links:
            return {"refusing to use ", ": it has other hard links"};
        case failure_kind::other_owner:
            return {"refusing to use ", ": it belongs to another user"};
        case failure_kind::in_use:
            return {"refusing to use ", ": another run is using it"};
        case failure_kind::changed:
            return {"",
                    " changed under this run: another run, perhaps on another computer, is "
                    "using it"};
        case failure_kind::truncate_failed:
            return {"cannot truncate ", ""};
        case failure_kind::transfer_failed:
            return {writing ? "error writing " : "error reading ", ""};
        case failure_kind::end_of_file:
            return {"unexpected end of file reading ", ""};
        case failure_kind::close_failed:
            return {"error closing ", ""};
        case failure_kind::flush_failed:
            return {"error flushing ", ""};
        case failure_kind::output_failed:
            return {"write error", nullptr};
        case failure_kind::stopped:
            return {"stopped", nullptr};
    }
    return {"", nullptr};
}

// Writes the text and hands it to the system at once: a line kept in the
// stream's buffer would be lost to a Ctrl-C, and would reach a pipe only at
// the end. Called between passes, never inside a timed window.
int print(const char* text, std::size_t length) {
    errno = 0;
    if (std::fwrite(text, 1, length, stdout) == length && std::fflush(stdout) == 0) return 0;
    return errno != 0 ? errno : -1;
}

// One message line on standard error, in the form the console can show.
void print_error(const char* message) {
    // Nothing is left to tell a failure of standard error to.
    (void)std::fflush(stdout);
    char line[MESSAGE_BYTES + 16];
    line_writer w{line, sizeof line};
    w.put("seqbench: ");
    w.put(message);
    w.finish();
    write_error_line(line);
}

}  // namespace

std::size_t format_fixed(char* out, std::size_t size, double value, int decimals) {
    line_writer w{out, size};
    if (std::isnan(value)) {
        w.put("nan");
        return w.finish();
    }
    if (std::isinf(value)) {
        w.put(value < 0 ? "-inf" : "inf");
        return w.finish();
    }
    // printf rounds exact binary ties to even, and a scaled std::round is
    // fooled by products such as 0.15 * 10 == 1.5. So take the exact decimal
    // expansion of the value (every double has one, at most 1,074 fraction
    // digits) and round that: half away from zero means the first dropped
    // digit decides, 5 or more rounds up.
    char exact[EXACT_BUFFER + 1];
    const auto conv = std::to_chars(exact + 1, exact + sizeof exact, std::fabs(value),
                                    std::chars_format::fixed, static_cast<int>(EXACT_DIGITS));
    char* const end = conv.ptr;
    char* const point =
        static_cast<char*>(std::memchr(exact + 1, '.', static_cast<std::size_t>(end - exact - 1)));
    char* last = decimals > 0 ? point + decimals : point - 1;  // last digit kept
    const char dropped = decimals > 0 ? point[decimals + 1] : point[1];
    char* first = exact + 1;
    if (dropped >= '5') {
        char* digit = last;
        for (;; --digit) {
            if (digit == point) continue;
            if (digit < first) {  // carried past the leading digit: 9.96 -> 10.0
                *digit = '1';
                first = digit;
                break;
            }
            if (*digit != '9') {
                ++*digit;
                break;
            }
            *digit = '0';
        }
    }
    if (std::signbit(value)) w.put("-");
    w.put(first, static_cast<std::size_t>(last + 1 - first));
    return w.finish();
}

double pass_size_mib(const pass_result& result) {
    return result.chunks * 65536.0 / 1024.0 / 1024.0;
}

double pass_rate_mib_s(const pass_result& result) {
    // A pass of 0 ticks has an infinite rate, and its line says so.
    return pass_size_mib(result) / result.elapsed_seconds;
}

std::size_t format_pass_line(char* out, std::size_t size, const pass_result& result) {
    line_writer w{out, size};
    w.put_fixed(pass_size_mib(result), 1);
    w.put(" MB ");
    w.put(direction_word(result.direction));
    w.put(" in ");
    w.put_fixed(result.elapsed_seconds, 3);
    w.put(" s = ");
    w.put_fixed(pass_rate_mib_s(result), 1);
    w.put(" MB/s\n");
    return w.finish();
}

std::size_t format_failure(char* out, std::size_t size, const pass_failure& failure,
                           const char* reason, const char* scratch_name) {
    line_writer w{out, size};
    const failure_words words = failure_text(failure);
    w.put(words.before);
    if (words.after != nullptr) {
        char quoted[QUOTED_NAME_BYTES + 1];
        quote_name(quoted, sizeof quoted, scratch_name);
        w.put(quoted);
        w.put(words.after);
    }
    // Refusals and the end of the file carry no code; the system's failures do.
    if (failure.system_error != 0 && reason != nullptr) {
        w.put(": ");
        w.put(reason);
    }
    return w.finish();
}

std::string scratch_path(const char* directory, command_forms forms) {
    if (directory == nullptr) return SCRATCH_FILE_NAME;
    std::string path = directory;
    const char last = path.empty() ? '\0' : path.back();
    const bool windows = forms == command_forms::windows;
    // "E:" is the current folder of drive E, where E:deleteme is.
    const bool ends_with_separator =
        last == '/' || (windows && (last == '\\' || (last == ':' && path.size() == 2)));
    if (!path.empty() && !ends_with_separator) path += windows ? '\\' : '/';
    return path + SCRATCH_FILE_NAME;
}

int report_opening(bool no_cache) {
    char line[128];
    const int n =
        std::snprintf(line, sizeof line, "testing local directory\nwriting in %d kB chunks\n%s",
                      static_cast<int>(CHUNK_KIB), no_cache ? NO_CACHE_LINE : "");
    return print(line, static_cast<std::size_t>(n));
}

std::size_t format_residency_note(char* out, std::size_t size, const residency& seen,
                                  const char* reason, const char* scratch_name) {
    line_writer w{out, size};
    char quoted[QUOTED_NAME_BYTES + 1];
    quote_name(quoted, sizeof quoted, scratch_name);
    if (!seen.checked) {
        w.put("cannot tell whether ");
        w.put(quoted);
        w.put(" left memory before the reads");
        if (reason != nullptr) {
            w.put(": ");
            w.put(reason);
        }
        return w.finish();
    }
    w.put("the read figures are memory's: ");
    w.put(quoted);
    if (seen.memory_file_system != nullptr) {
        w.put(" is on ");
        w.put(seen.memory_file_system);
        w.put(", which keeps files in memory alone");
        return w.finish();
    }
    // Whole per cents, rounded down: "100 %" only when every byte stayed.
    char percent[24];
    const auto share = static_cast<long long>(seen.resident_bytes * 100 / seen.file_bytes);
    (void)std::snprintf(percent, sizeof percent, "%lld", share);
    w.put(" stayed in memory after its pages were dropped (");
    w.put(percent);
    w.put(" % of it)");
    return w.finish();
}

std::size_t format_stop_note(char* out, std::size_t size, const char* signal_name,
                             const pass_at_stop& pass, bool emptied, const char* scratch_name) {
    line_writer w{out, size};
    w.put("stopped by ");
    w.put(signal_name);
    w.put(pass.under_way ? " during the " : " before the ");
    w.put_fixed(pass.chunks / 16.0, 1);  // the pass's size in MiB, as its lines show it
    w.put(" MB ");
    w.put(direction_word(pass.direction));
    if (emptied) {
        char quoted[QUOTED_NAME_BYTES + 1];
        quote_name(quoted, sizeof quoted, scratch_name);
        w.put(": ");
        w.put(quoted);
        w.put(" emptied");
    }
    return w.finish();
}

void report_residency(const residency& seen, const char* reason, const char* scratch_name) {
    char message[MESSAGE_BYTES];
    format_residency_note(message, sizeof message, seen, reason, scratch_name);
    print_error(message);
}

int report_pass(const pass_result& result) {
    char line[EXACT_BUFFER];
    const std::size_t n = format_pass_line(line, sizeof line, result);
    return print(line, n < sizeof line ? n : sizeof line - 1);
}

void report_failure(const pass_failure& failure, const char* reason, const char* scratch_name) {
    char message[MESSAGE_BYTES];
    format_failure(message, sizeof message, failure, reason, scratch_name);
    print_error(message);
}

void report_left_behind(const pass_failure& cleanup, const char* reason, const char* scratch_name) {
    char message[MESSAGE_BYTES];
    line_writer w{message, sizeof message};
    char quoted[QUOTED_NAME_BYTES + 1];
    quote_name(quoted, sizeof quoted, scratch_name);
    w.put(quoted);
    w.put(" left as it is: ");
    char why[MESSAGE_BYTES];
    format_failure(why, sizeof why, cleanup, reason, scratch_name);
    w.put(why);
    w.finish();
    print_error(message);
}

void report_note(const char* note) { print_error(note); }

int report_text(const char* text) { return print(text, std::strlen(text)); }

void report_usage_error(const char* problem, const char* argument, const char* detail,
                        const char* usage) {
    char message[MESSAGE_BYTES];
    line_writer w{message, sizeof message};
    w.put(problem);
    w.put(" ");
    char quoted[QUOTED_NAME_BYTES + 1];
    quote_name(quoted, sizeof quoted, argument);
    w.put(quoted);
    if (detail != nullptr) {
        w.put(": ");
        w.put(detail);
    }
    w.finish();
    print_error(message);
    // The usage is plain ASCII, the same in every code page.
    (void)std::fputs(usage, stderr);
    (void)std::fflush(stderr);
}

namespace {

// Prints "seqbench: <words> '<name>': <reason>" on standard error.
void report_name_and_reason(const char* words, const char* name, const char* reason) {
    char message[MESSAGE_BYTES];
    line_writer w{message, sizeof message};
    w.put(words);
    char quoted[QUOTED_NAME_BYTES + 1];
    quote_name(quoted, sizeof quoted, name);
    w.put(quoted);
    w.put(": ");
    w.put(reason);
    w.finish();
    print_error(message);
}

}  // namespace

void report_cannot_measure(const char* directory, const char* reason) {
    report_name_and_reason("cannot measure ", directory, reason);
}

void report_record_failure(const char* file, const char* reason) {
    report_name_and_reason("cannot write ", file, reason);
}

std::size_t format_record_failure(char* out, std::size_t size, const char* file,
                                  const record_failure& failure, const char* reason) {
    line_writer w{out, size};
    const char* words = "cannot write ";
    const char* why = reason;
    switch (failure.refusal) {
        case record_refusal::none:
            break;
        case record_refusal::no_reader:
            why = "a FIFO with no reader";
            break;
        case record_refusal::others_link:
            words = "refusing to write ";
            why = "it is another user's symbolic link, in a folder others may write";
            break;
        case record_refusal::others_file:
            words = "refusing to write ";
            why = "it belongs to another user, in a folder others may write";
            break;
    }
    w.put(words);
    char quoted[QUOTED_NAME_BYTES + 1];
    quote_name(quoted, sizeof quoted, file);
    w.put(quoted);
    if (why != nullptr) {
        w.put(": ");
        w.put(why);
    }
    return w.finish();
}

void report_record_failure(const char* file, const record_failure& failure, const char* reason) {
    char message[MESSAGE_BYTES];
    format_record_failure(message, sizeof message, file, failure, reason);
    print_error(message);
}
