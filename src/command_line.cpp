#include "command_line.h"

#include <cstdlib>
#include <cstring>

#include "benchmark_types.h"

#ifndef SEQBENCH_VERSION
#error "SEQBENCH_VERSION is set by the build"
#endif

namespace {

bool same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

command usage_error(const char* problem, const char* argument) {
    command c;
    c.action = command_action::usage_error;
    c.problem = problem;
    c.argument = argument;
    return c;
}

command usage_error(const char* problem, const char* argument, const char* detail) {
    command c = usage_error(problem, argument);
    c.detail = detail;
    return c;
}

command asked(command_action action) {
    command c;
    c.action = action;
    return c;
}

// The value of option `name` given as `argument`: after "=" in the argument
// itself, or `next`, the argument after it (null at the end), which then
// counts as used. Null where `argument` is not that option; `missing` is
// set where it is, but no value follows.
const char* option_value(const char* name, const char* argument, const char* next, bool& used_next,
                         bool& missing) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return nullptr;
    if (argument[length] == '=') return argument + length + 1;
    if (argument[length] != '\0') return nullptr;
    if (next == nullptr) {
        missing = true;
        return nullptr;
    }
    used_next = true;
    return next;
}

// The first pass's size in MiB, the smallest --max-size.
constexpr double FIRST_PASS_MIB = FIRST_PASS_CHUNKS / 16.0;

}  // namespace

namespace {

// Whether `text` is `unit` in any case.
bool is_unit(const char* text, const char* unit) {
    for (; *unit != '\0'; ++text, ++unit) {
        const char c = *text >= 'a' && *text <= 'z' ? static_cast<char>(*text - 'a' + 'A') : *text;
        if (c != *unit) return false;
    }
    return *text == '\0';
}

}  // namespace

bool parse_max_size(const char* text, double& mib) {
    // Digits, then at most one point with digits after it: strtod alone would
    // take "1e3", " 5", "+5", "inf" and "0x10".
    const char* p = text;
    std::size_t digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) ++digits;
    if (*p == '.') {
        ++p;
        std::size_t fraction = 0;
        for (; *p >= '0' && *p <= '9'; ++p) ++fraction;
        if (fraction == 0) return false;
        digits += fraction;
    }
    if (digits == 0) return false;
    const char* unit = *p == ' ' ? p + 1 : p;
    double scale = 1.0;
    if (is_unit(unit, "GB") || is_unit(unit, "GIB")) {
        scale = 1024.0;
    } else if (!(*p == '\0' || is_unit(unit, "MB") || is_unit(unit, "MIB"))) {
        return false;
    }
    // strtod stops at the unit; hundreds of digits come out as infinity,
    // which is beyond the largest size.
    const double value = std::strtod(text, nullptr) * scale;
    if (!(value >= FIRST_PASS_MIB && value <= LARGEST_MAX_SIZE_MIB)) return false;
    mib = value;
    return true;
}

command parse_command_line(const char* const* arguments, std::size_t count, command_forms forms) {
    run_options options;
    const char* directory = nullptr;
    // A second operand is told only once every option has been read: an
    // option anywhere decides first, as --help does in `seqbench a b --help`.
    const char* extra = nullptr;
    bool options_ended = false;
    for (std::size_t i = 0; i < count; ++i) {
        const char* argument = arguments[i];
        const bool is_option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (is_option) {
            if (same(argument, "--")) {
                options_ended = true;
            } else if (same(argument, "--help") || same(argument, "-h")) {
                return asked(command_action::help);
            } else if (same(argument, "--version")) {
                return asked(command_action::version);
            } else if (same(argument, "--no-cache")) {
                options.no_cache = true;
            } else if (same(argument, "--no-progress")) {
                options.progress = false;
            } else {
                const char* next = i + 1 < count ? arguments[i + 1] : nullptr;
                bool used_next = false;
                bool missing = false;
                if (const char* size =
                        option_value("--max-size", argument, next, used_next, missing)) {
                    if (!parse_max_size(size, options.max_size_mib)) {
                        return usage_error("invalid --max-size", size, MAX_SIZE_FORMS);
                    }
                } else if (const char* file =
                               option_value("--json", argument, next, used_next, missing)) {
                    if (file[0] == '\0' || same(file, "-")) {
                        return usage_error("invalid --json", file,
                                           "a file name (standard output holds the lines)");
                    }
                    options.json_file = file;
                } else if (missing) {
                    return usage_error("missing value for", argument);
                } else {
                    return usage_error("unrecognized option", argument);
                }
                if (used_next) ++i;
            }
            continue;
        }
        // "/?" is an option only before "--": a folder can never have that name.
        if (!options_ended && forms == command_forms::windows && same(argument, "/?")) {
            return asked(command_action::help);
        }
        if (directory == nullptr) {
            directory = argument;
        } else if (extra == nullptr) {
            extra = argument;
        }
    }
    if (extra != nullptr) return usage_error("extra operand", extra);
    command c;
    c.options = options;
    c.options.directory = directory;
    return c;
}

const char* usage_text(command_forms forms) {
    if (forms == command_forms::windows) {
        return "Usage: seqbench [OPTION]... [FOLDER]\n"
               "Measures how fast the drive behind FOLDER (by default the current folder)\n"
               "takes and returns data: writes the scratch file FOLDER\\deleteme in 64 KiB\n"
               "chunks, reads it back, and prints one line per direction with the size, the\n"
               "time and the rate. The file doubles from 6.25 MiB to 3,200 MiB, so 3,200 MiB\n"
               "(3.36 GB) must be free there; at the end it is left empty (0 bytes).\n"
               "\n"
               "      --no-cache       flush each write to the drive and read without the\n"
               "                       cache: the drive's own figures\n"
               "      --max-size SIZE  no pass larger than SIZE MB: 6.25 to 1048576, or with\n"
               "                       a unit, 100MB, 2GB (beyond 3200 the doubling goes on)\n"
               "      --no-progress    no status line on the console\n"
               "      --json FILE      also write a JSON record of the run to FILE\n"
               "  /?, -h, --help       show this help and exit\n"
               "      --version        show the version and exit\n"
               "\n"
               "Exit status: 0 after a whole run, 1 when a file operation or the output\n"
               "failed, 2 for a wrong command line.\n"
               "Manual: README.txt, beside seqbench.exe\n";
    }
    return "Usage: seqbench [OPTION]... [DIRECTORY]\n"
           "Measures how fast the file system behind DIRECTORY (by default the current\n"
           "directory) takes and returns data: writes the scratch file DIRECTORY/deleteme\n"
           "in 64 KiB chunks, reads it back, and prints one line per direction with the\n"
           "size, the time and the rate. The file doubles from 6.25 MiB to 3,200 MiB, so\n"
           "3,200 MiB (3.36 GB) must be free there; at the end it is left empty (0 bytes).\n"
           "\n"
           "      --no-cache       flush each write to the medium and drop the file from\n"
           "                       memory before each read: the medium's own figures\n"
           "      --max-size SIZE  no pass larger than SIZE MB: 6.25 to 1048576, or with\n"
           "                       a unit, 100MB, 2GB (beyond 3200 the doubling goes on)\n"
           "      --no-progress    no status line on the terminal\n"
           "      --json FILE      also write a JSON record of the run to FILE\n"
           "  -h, --help           show this help and exit\n"
           "      --version        show the version and exit\n"
           "\n"
           "Exit status: 0 after a whole run, 1 when a file operation or the output\n"
           "failed, 2 for a wrong command line.\n"
           "Manual: man seqbench (a package), or seqbench.txt beside the program (a\n"
           "tarball)\n";
}

const char* version_text() { return "seqbench " SEQBENCH_VERSION "\n"; }

namespace {

// The length of the well-formed UTF-8 sequence that starts at `p` (1 to 4
// bytes), or 0 where none does: a lone continuation byte, a lead byte not
// followed by all its continuation bytes, an overlong form, a surrogate or a
// value beyond U+10FFFF. The text ends with a 0 byte, which is no
// continuation byte: nothing is read past it.
std::size_t utf8_sequence_length(const unsigned char* p) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The range of the first continuation byte is what rules out the
    // overlong forms (E0, F0), the surrogates (ED) and values past U+10FFFF (F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// How one letter or byte of a name is shown: its text and the bytes of the
// name it stands for.
struct shown_unit {
    char text[4];
    std::size_t length;
    std::size_t consumed;
};

// The unit at `p`: a letter as it is; a control character (C0, DEL, C1) as
// '?', so that no name can move the cursor or clear the screen of the
// terminal that shows it; a byte that is not part of well-formed UTF-8 as
// "\xHH", which shows what the name holds without handing a terminal a
// broken sequence.
shown_unit unit_at(const unsigned char* p) {
    shown_unit unit{};
    const std::size_t length = utf8_sequence_length(p);
    if (length == 0) {
        static const char HEX[] = "0123456789ABCDEF";
        unit = {{'\\', 'x', HEX[p[0] >> 4], HEX[p[0] & 0x0F]}, 4, 1};
    } else if (p[0] < 0x20 || p[0] == 0x7F || (p[0] == 0xC2 && p[1] < 0xA0)) {
        unit = {{'?'}, 1, length};
    } else {
        unit.length = length;
        unit.consumed = length;
        std::memcpy(unit.text, p, length);
    }
    return unit;
}

// The mark of the bytes left out of a long name: ASCII, so that it shows the
// same in every code page a Windows console or file may use.
constexpr const char ELLIPSIS[] = "...";
constexpr std::size_t ELLIPSIS_BYTES = sizeof ELLIPSIS - 1;

}  // namespace

std::size_t quote_name(char* out, std::size_t size, const char* name) {
    std::size_t length = 0;
    const auto put = [&](const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++length) {
            if (length + 1 < size) out[length] = text[i];
        }
    };
    const auto* const bytes = reinterpret_cast<const unsigned char*>(name);
    std::size_t shown = 0;
    for (const unsigned char* p = bytes; *p != 0;) {
        const shown_unit unit = unit_at(p);
        shown += unit.length;
        p += unit.consumed;
    }
    // A long name keeps its start and its end, where a path's last folders
    // and the file's own name are; whole units only, so that no letter is cut.
    const std::size_t room = QUOTED_NAME_BYTES - 2;
    const std::size_t head = shown <= room ? shown : (room - ELLIPSIS_BYTES) / 2;
    const std::size_t tail = shown <= room ? 0 : room - ELLIPSIS_BYTES - head;
    put("'", 1);
    std::size_t at = 0;
    bool cut = false;
    for (const unsigned char* p = bytes; *p != 0;) {
        const shown_unit unit = unit_at(p);
        if (at + unit.length <= head) {
            put(unit.text, unit.length);
        } else {
            if (!cut) put(ELLIPSIS, ELLIPSIS_BYTES);
            cut = true;
            if (at >= shown - tail) put(unit.text, unit.length);
        }
        at += unit.length;
        p += unit.consumed;
    }
    put("'", 1);
    if (size > 0) out[length < size ? length : size - 1] = '\0';
    return length;
}
