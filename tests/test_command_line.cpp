#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// The command as one text: "run", "run in DIR", "help", "version" or
// "error: PROBLEM 'ARGUMENT'".
std::string described(const command& c) {
    switch (c.action) {
        case command_action::run:
            return c.directory == nullptr ? "run" : std::string("run in ") + c.directory;
        case command_action::help:
            return "help";
        case command_action::version:
            return "version";
        case command_action::usage_error:
            return std::string("error: ") + c.problem + " '" + c.argument + "'";
    }
    return "?";
}

std::string parsed(const std::vector<const char*>& arguments, command_forms forms) {
    return described(parse_command_line(arguments.data(), arguments.size(), forms));
}

}  // namespace

TEST(ParseCommandLine, EachArgumentListAsksForOneThing) {
    struct {
        std::vector<const char*> arguments;
        const char* posix;
        const char* windows;
    } const cases[] = {
        {{}, "run", "run"},
        {{"/mnt/stick"}, "run in /mnt/stick", "run in /mnt/stick"},
        {{"E:\\"}, "run in E:\\", "run in E:\\"},
        {{"-"}, "run in -", "run in -"},
        {{""}, "run in ", "run in "},
        {{"--help"}, "help", "help"},
        {{"-h"}, "help", "help"},
        {{"--version"}, "version", "version"},
        // The first request decides, wherever it stands.
        {{"dir", "--help"}, "help", "help"},
        {{"--version", "--help"}, "version", "version"},
        {{"--help", "--bogus"}, "help", "help"},
        {{"a", "b", "--help"}, "help", "help"},
        {{"a", "b", "c"}, "error: extra operand 'b'", "error: extra operand 'b'"},
        {{"a", "b", "--bogus"},
         "error: unrecognized option '--bogus'",
         "error: unrecognized option '--bogus'"},
        {{"--bogus", "--help"},
         "error: unrecognized option '--bogus'",
         "error: unrecognized option '--bogus'"},
        {{"-x"}, "error: unrecognized option '-x'", "error: unrecognized option '-x'"},
        {{"-hv"}, "error: unrecognized option '-hv'", "error: unrecognized option '-hv'"},
        {{"--help=x"},
         "error: unrecognized option '--help=x'",
         "error: unrecognized option '--help=x'"},
        {{"--hel"}, "error: unrecognized option '--hel'", "error: unrecognized option '--hel'"},
        {{"-H"}, "error: unrecognized option '-H'", "error: unrecognized option '-H'"},
        {{"a", "b"}, "error: extra operand 'b'", "error: extra operand 'b'"},
        // "--" ends the options: what follows is a directory, even "--help".
        {{"--", "-dir"}, "run in -dir", "run in -dir"},
        {{"--", "--help"}, "run in --help", "run in --help"},
        {{"--", "--"}, "run in --", "run in --"},
        {{"--"}, "run", "run"},
        {{"dir", "--"}, "run in dir", "run in dir"},
        {{"--", "a", "b"}, "error: extra operand 'b'", "error: extra operand 'b'"},
        // "/?" asks for help on Windows only, and only among the options.
        {{"/?"}, "run in /?", "help"},
        {{"dir", "/?"}, "error: extra operand '/?'", "help"},
        {{"--", "/?"}, "run in /?", "run in /?"},
        {{"/h"}, "run in /h", "run in /h"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const char* argument : c.arguments) trace += std::string("[") + argument + "] ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(parsed(c.arguments, command_forms::posix), c.posix);
        EXPECT_EQ(parsed(c.arguments, command_forms::windows), c.windows);
    }
}

TEST(QuoteName, ShowsEveryControlCharacterAsAQuestionMark) {
    struct {
        const char* name;
        const char* expected;
    } const cases[] = {
        {"/mnt/stick", "'/mnt/stick'"},
        {"", "''"},
        {"bad\033[2Jname", "'bad?[2Jname'"},
        {"two\nlines\r\t\x7f", "'two?lines?\?\?'"},
        // UTF-8 letters pass unchanged.
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "'Gr\xc3\xbc\xc3\x9f"
         "e'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        const std::size_t n = quote_name(out, sizeof out, c.name);
        EXPECT_EQ(out, std::string(c.expected));
        EXPECT_EQ(n, std::string(c.expected).size());
    }
    // Cut to the buffer, always terminated, the full length returned.
    char small[5];
    EXPECT_EQ(quote_name(small, sizeof small, "abcdef"), 8U);
    EXPECT_EQ(std::string(small), "'abc");
}

TEST(UsageText, NamesEveryOptionTheParserTakes) {
    for (const command_forms forms : {command_forms::posix, command_forms::windows}) {
        const std::string usage = usage_text(forms);
        EXPECT_NE(usage.find("-h, --help"), std::string::npos) << usage;
        EXPECT_NE(usage.find("--version"), std::string::npos) << usage;
        EXPECT_EQ(usage.find("/?") != std::string::npos, forms == command_forms::windows) << usage;
        EXPECT_EQ(usage.back(), '\n');
        // Every line fits a terminal of 80 columns.
        std::size_t start = 0;
        for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos;
             start = end + 1) {
            EXPECT_LE(end - start, 79U) << usage.substr(start, end - start);
        }
    }
    EXPECT_EQ(std::string(version_text()), "seqbench " SEQBENCH_VERSION "\n");
}
