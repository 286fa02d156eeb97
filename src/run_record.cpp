/*
 * Turns a run's plain record into the text of one JSON document, and a count of seconds into a UTC
 * date. Text is built by appending to a string the caller owns: format_run_json clears it, then
 * writes the members in a fixed order, handing keys, strings, numbers and passes to small append
 * helpers. Strings go through append_json_string, which checks UTF-8 as it copies, and unknown
 * values become null. Nothing here opens a file, reads the clock or keeps state between calls, so
 * the same record gives the same text.
 */
#include "run_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "pass_report.h"

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 where
// its first byte does not start one: no overlong form, no surrogate, nothing
// beyond U+10FFFF (the ranges of RFC 3629).
std::size_t utf8_sequence_length(std::string_view text) {
    // The text must hold at least one byte, since the first is read before any size check. The
    // cast matters where plain char is signed: 0xC3 would otherwise be negative and miss the range
    // tests.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Only the second byte's range depends on the lead. For E0 it narrows to A0..BF, so E0 80 80
    // is turned down while E0 A0 80 (U+0800) passes.
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. A stray
    // continuation byte, 80 to BF, matches no branch either and ends in the 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates U+D800 to U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before the bytes after the lead are read: a sequence cut off at the end of the
    // text would otherwise be read past its end.
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Appends an integer, or null where there is none.
void append_integer(std::string& out, std::optional<std::int64_t> value) {
    if (!value) {
        out += "null";
        return;
    }
    // The longest 64-bit value, -9223372036854775808, takes 20 characters. to_chars adds no
    // terminator, so the text is appended by its end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
    out.append(digits, end);
}

// Appends a string, or null where it is empty (unknown).
void append_text_or_null(std::string& out, const std::string& text) {
    if (text.empty()) {
        out += "null";
    } else {
        append_json_string(out, text);
    }
}

// Appends `"name": ` to an object, after a comma unless it is the first member.
void append_key(std::string& out, const char* name, bool first = false) {
    if (!first) out += ", ";
    append_json_string(out, name);
    out += ": ";
}

const char* stop_reason_name(stop_reason reason) {
    switch (reason) {
        case stop_reason::size_limit:
            return "size_limit";
        case stop_reason::time_limit:
            return "time_limit";
        case stop_reason::max_size:
            return "max_size";
        case stop_reason::free_space:
            return "free_space";
        case stop_reason::signal:
            return "signal";
    }
    // Reached only by a value outside the enumeration. With no default in the switch, compilers
    // can warn when a new reason has no name here.
    return "size_limit";
}

// Appends the object of one pass.
void append_pass(std::string& out, const pass_result& pass,
                 std::optional<std::int64_t> memory_bytes) {
    const std::int64_t bytes = std::int64_t{pass.chunks} * CHUNK_BYTES;
    out += "{";
    append_key(out, "direction", true);
    append_json_string(out, pass.direction == pass_direction::write ? "write" : "read");
    append_key(out, "chunks");
    append_integer(out, pass.chunks);
    append_key(out, "bytes");
    append_integer(out, bytes);
    append_key(out, "elapsed_ms");
    append_integer(out, pass.elapsed_ticks);
    append_key(out, "seconds");
    append_json_number(out, pass.elapsed_seconds);
    // The rate the line shows, unrounded; a pass of 0 ms has no bound, and
    // JSON no infinity: null.
    append_key(out, "rate_mb_s");
    append_json_number(out, pass_rate_mib_s(pass));
    append_key(out, "fits_in_memory");
    if (memory_bytes) {
        // A pass exactly as large as the memory counts as fitting. Where the memory size is
        // unknown the answer is null, not false.
        out += bytes <= *memory_bytes ? "true" : "false";
    } else {
        out += "null";
    }
    out += "}";
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(text.substr(i));
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            // The index has already moved past the sequence, so the increment at the end of the
            // loop must be skipped.
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    (void)std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                        static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void append_json_number(std::string& out, double value) {
    // Has to come first, as to_chars would write inf or nan, which are not JSON.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Shortest round trip: 0.007 stays "0.007", not 0.00700000000000000015.
    char digits[32];
    // to_chars ignores the locale, so the decimal mark is a point everywhere. It leaves the buffer
    // unterminated, hence the searches below are bounded by the length.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
    // "7" would read back as an integer in most readers; "7.0" stays a double.
    if (std::memchr(digits, '.', static_cast<std::size_t>(end - digits)) == nullptr &&
        std::memchr(digits, 'e', static_cast<std::size_t>(end - digits)) == nullptr) {
        out += ".0";
    }
}

// Each key is written in every document, with null where a value is unknown, so a reader finds the
// same members whatever the run did.
void format_run_json(std::string& out, const run_record& record) {
    out.clear();
    out += "{\n  ";
    // Top-level keys are all passed as first because the separators, a comma with a line break and
    // indent, are written by hand here. Passing false would double the comma.
    append_key(out, "format", true);
    append_json_string(out, "seqbench-run");
    out += ",\n  ";
    append_key(out, "format_version", true);
    out += "1";
    out += ",\n  ";
    append_key(out, "program", true);
    append_json_string(out, "seqbench");
    out += ",\n  ";
    append_key(out, "program_version", true);
    append_json_string(out, SEQBENCH_VERSION);
    out += ",\n  ";
    append_key(out, "started_utc", true);
    append_text_or_null(out, record.started_utc);
    out += ",\n  ";
    append_key(out, "directory", true);
    append_text_or_null(out, record.directory);
    out += ",\n  ";
    append_key(out, "no_cache", true);
    out += record.no_cache ? "true" : "false";
    out += ",\n  ";
    append_key(out, "max_size_mb", true);
    if (record.max_size_mib > 0.0) {
        append_json_number(out, record.max_size_mib);
    } else {
        out += "null";
    }
    out += ",\n  ";
    append_key(out, "machine", true);
    out += "{";
    append_key(out, "os", true);
    append_text_or_null(out, record.machine.os);
    append_key(out, "os_version");
    append_text_or_null(out, record.machine.os_version);
    append_key(out, "architecture");
    append_text_or_null(out, record.machine.architecture);
    append_key(out, "memory_bytes");
    append_integer(out, record.machine.memory_bytes);
    out += "},\n  ";
    append_key(out, "file_system", true);
    out += "{";
    append_key(out, "type", true);
    append_text_or_null(out, record.file_system.type);
    append_key(out, "source");
    append_text_or_null(out, record.file_system.source);
    append_key(out, "size_bytes");
    append_integer(out, record.file_system.size_bytes);
    append_key(out, "free_bytes");
    append_integer(out, record.file_system.free_bytes);
    out += "},\n  ";
    append_key(out, "passes", true);
    out += "[";
    for (std::size_t i = 0; i < record.passes.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        append_pass(out, record.passes[i], record.machine.memory_bytes);
    }
    // An empty list stays on one line as [], since no pass has opened a new line.
    out += record.passes.empty() ? "]" : "\n  ]";
    out += ",\n  ";
    append_key(out, "complete", true);
    out += record.complete ? "true" : "false";
    out += ",\n  ";
    append_key(out, "stopped_by", true);
    if (record.stopped_by) {
        append_json_string(out, stop_reason_name(*record.stopped_by));
    } else {
        out += "null";
    }
    out += ",\n  ";
    append_key(out, "failure", true);
    append_text_or_null(out, record.failure);
    out += ",\n  ";
    append_key(out, "signal", true);
    append_text_or_null(out, record.stop_signal);
    out += "\n}\n";
}

std::string format_utc(std::int64_t seconds) {
    // Days since 1970-01-01 to a civil date (the proleptic Gregorian
    // calendar), in 400-year eras of 146,097 days; floor division keeps
    // times before 1970 right.
    std::int64_t days = seconds / 86'400;
    std::int64_t of_day = seconds % 86'400;
    // C++ division rounds toward zero, so a negative remainder borrows a day. For -1 second, day 0
    // and remainder -1 become day -1 and 86,399, which is 1969-12-31T23:59:59Z.
    if (of_day < 0) {
        of_day += 86'400;
        --days;
    }
    // Counts days from 0000-03-01 instead. With years that begin in March, the leap day falls at
    // the end of the year and shifts no other month.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t day_of_era = z - era * 146'097;
    // Takes out the leap days before dividing by 365. For 1970-01-01, day 135,080 of era 4 gives
    // (135,080 - 92 + 3 - 0) / 365 = 369. The last term keeps the era's final day, 146,096, in
    // year 399 rather than 400.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months counted from March, 0 to 11; any five in a row from March or August span 153 days.
    // Day 306 of the year gives 1,532 / 153 = 10, which is January, and the next line makes it day
    // 1.
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year: 369 + 4 * 400 + 1 = 1970.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    // Room for any 64-bit year: the compiler cannot bound it.
    char text[120];
    (void)std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                        static_cast<long long>(year), static_cast<long long>(month),
                        static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                        static_cast<long long>(of_day / 60 % 60),
                        static_cast<long long>(of_day % 60));
    return text;
}
