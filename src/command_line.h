// The command line: what the arguments ask for, decided without touching
// anything, and the texts of --help and --version.
#pragma once

#include <cstddef>

#include "run_options.h"

// What the program is asked to do.
enum class command_action {
    run,          // the benchmark, in `directory` or the current one
    help,         // the usage on standard output, status 0
    version,      // name and version on standard output, status 0
    usage_error,  // `problem` and the usage on standard error, status 2
};

// The arguments, read. Texts point into the caller's arguments or are
// static; none is owned.
struct command {
    command_action action = command_action::run;
    // For run: the directory and the options.
    run_options options;
    // For usage_error: what is wrong ("unrecognized option", "extra
    // operand") and the argument it is wrong about, and what would be right
    // (null where the problem says it all).
    const char* problem = nullptr;
    const char* argument = nullptr;
    const char* detail = nullptr;
};

// Which spellings the command line takes: the Windows one adds "/?".
enum class command_forms { posix, windows };

// The spellings of the system the program is built for.
#ifdef _WIN32
inline constexpr command_forms NATIVE_FORMS = command_forms::windows;
#else
inline constexpr command_forms NATIVE_FORMS = command_forms::posix;
#endif

// Reads `count` arguments, the program's name not among them. Options come
// before, between or after the one operand, the directory; "--" ends the
// options, so that a directory whose name starts with "-" can be named; a
// lone "-" is an operand. An option's value follows it as the next argument
// or after "=" (--max-size=100). The first of --help, -h, --version, an
// unknown option or a wrong value decides; then two operands are an error.
command parse_command_line(const char* const* arguments, std::size_t count, command_forms forms);

// The usage, as --help prints it, ending with a line end.
const char* usage_text(command_forms forms);

// The name and version, as --version prints it, ending with a line end.
const char* version_text();

// The longest quoted name a message shows, the quotes included: a message
// line keeps its closing quote and its reason whatever the name.
inline constexpr std::size_t QUOTED_NAME_BYTES = 256;

// Writes `name` between single quotes into `out` (at most `size` bytes,
// always terminated when size > 0), as a message shows it: a control
// character as '?', a byte that is not part of well-formed UTF-8 as "\xHH",
// and a name whose text would pass QUOTED_NAME_BYTES shortened in the middle
// to "start...end". Returns the length of the full text, at most
// QUOTED_NAME_BYTES.
std::size_t quote_name(char* out, std::size_t size, const char* name);

// What --max-size takes, as its message, --help and the manual say it.
inline constexpr const char* MAX_SIZE_FORMS =
    "a plain number of MB from 6.25 to 1048576, MB or GB after it if you like: 800, 100MB, 2GB";

// The size that --max-size gives, in MiB: a plain decimal number (digits,
// at most one point with digits after it), then nothing or a unit, MB or
// MiB (1,048,576 bytes) or GB or GiB (1,024 of those), in any case, at
// once or after one space; from the first pass's size (6.25) to
// LARGEST_MAX_SIZE_MIB. False for anything else: no sign, exponent, hex,
// infinity or thousands separator.
bool parse_max_size(const char* text, double& mib);
