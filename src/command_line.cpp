#include "command_line.h"

#include <cstring>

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

command asked(command_action action) {
    command c;
    c.action = action;
    return c;
}

}  // namespace

command parse_command_line(const char* const* arguments, std::size_t count, command_forms forms) {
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
            } else {
                return usage_error("unrecognized option", argument);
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
    c.directory = directory;
    return c;
}

const char* usage_text(command_forms forms) {
    if (forms == command_forms::windows) {
        return "Usage: seqbench [FOLDER]\n"
               "Measures how fast the drive behind FOLDER (by default the current folder)\n"
               "takes and returns data: writes the scratch file FOLDER\\deleteme in 64 KiB\n"
               "chunks, reads it back, and prints one line per direction with the size, the\n"
               "time and the rate. The file doubles from 6.25 MiB to 3,200 MiB, so 3,200 MiB\n"
               "(3.36 GB) must be free there; at the end it is left empty (0 bytes).\n"
               "\n"
               "  /?, -h, --help  show this help and exit\n"
               "      --version   show the version and exit\n"
               "\n"
               "Exit status: 0 after a whole run, 1 when a file operation or the output\n"
               "failed, 2 for a wrong command line.\n"
               "Manual: README.txt, beside seqbench.exe\n";
    }
    return "Usage: seqbench [DIRECTORY]\n"
           "Measures how fast the file system behind DIRECTORY (by default the current\n"
           "directory) takes and returns data: writes the scratch file DIRECTORY/deleteme\n"
           "in 64 KiB chunks, reads it back, and prints one line per direction with the\n"
           "size, the time and the rate. The file doubles from 6.25 MiB to 3,200 MiB, so\n"
           "3,200 MiB (3.36 GB) must be free there; at the end it is left empty (0 bytes).\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Exit status: 0 after a whole run, 1 when a file operation or the output\n"
           "failed, 2 for a wrong command line.\n"
           "Manual: man seqbench\n";
}

const char* version_text() { return "seqbench " SEQBENCH_VERSION "\n"; }

std::size_t quote_name(char* out, std::size_t size, const char* name) {
    std::size_t length = 0;
    const auto put = [&](char c) {
        if (length + 1 < size) out[length] = c;
        ++length;
    };
    put('\'');
    for (const char* p = name; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        put(byte < 0x20 || byte == 0x7f ? '?' : *p);
    }
    put('\'');
    if (size > 0) out[length < size ? length : size - 1] = '\0';
    return length;
}
