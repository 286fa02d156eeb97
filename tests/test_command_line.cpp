/*
 * Checks the command-line functions as text in, text out: an argument list, a name or a size goes
 * in, and the result is compared with the expected value. For whole command lines, the parsed
 * command is first flattened into one string by the two described() overloads, so a table row can
 * state every field in a few words. Most tests walk a local table and put the row into a
 * SCOPED_TRACE, so a failure names its input. Checks inside the loops are EXPECT, not ASSERT, so
 * one bad row does not hide the rows after it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"

// What the message of a wrong --max-size says it takes.
#define FORMS \
    "a plain number of MB from 6.25 to 1048576, MB or GB after it if you like: 800, 100MB, 2GB"

namespace {

// The options of a run as words after "run": " in DIR", " no-cache",
// " max-size=N", " no-progress", " json=FILE".
std::string described(const run_options& o) {
    // The order of the words is fixed here, not taken from the command line: "dir --no-progress
    // --no-cache" comes out as " in dir no-cache no-progress".
    std::string text;
    // Null means no directory was given. An empty one still counts as given, so the argument ""
    // yields " in " with nothing after it, which keeps it distinct from an empty argument list.
    if (o.directory != nullptr) text += std::string(" in ") + o.directory;
    if (o.no_cache) text += " no-cache";
    // Zero stands for "no size given". It cannot clash with a real size, as parse_max_size refuses
    // everything below 6.25.
    if (o.max_size_mib != 0.0) {
        // A stream drops trailing zeros, so 100.0 reads "100" and 3200.5 stays "3200.5". It keeps
        // six significant digits by default: a row with 1048576 would have to expect
        // "1.04858e+06".
        std::ostringstream size;
        size << o.max_size_mib;
        text += " max-size=" + size.str();
    }
    if (!o.progress) text += " no-progress";
    if (o.json_file != nullptr) text += std::string(" json=") + o.json_file;
    return text;
}

// The command as one text: "run" and its options, "help", "version" or
// "error: PROBLEM 'ARGUMENT'[: DETAIL]".
std::string described(const command& c) {
    // There is no default branch, which lets a compiler warn when an action is added without its
    // text here.
    switch (c.action) {
        case command_action::run:
            return "run" + described(c.options);
        case command_action::help:
            return "help";
        case command_action::version:
            return "version";
        case command_action::usage_error:
            // The detail is optional: with null the text ends after the quoted argument, as in
            // "error: extra operand 'b'". The problem and the argument are appended without a
            // check, so a usage error must set both.
            return std::string("error: ") + c.problem + " '" + c.argument + "'" +
                   (c.detail != nullptr ? std::string(": ") + c.detail : std::string());
    }
    // Reached only if the action holds none of the values above; no row expects "?", so such a
    // command fails its check.
    return "?";
}

// The list starts with the first real argument, without the program name. The command is turned
// into text before this returns, so the caller keeps no pointer into the arguments.
std::string parsed(const std::vector<const char*>& arguments, command_forms forms) {
    return described(parse_command_line(arguments.data(), arguments.size(), forms));
}

}  // namespace

// Each list is parsed under both forms, and the expectations differ only where "/?" stands before
// any "--". The rows also pin which problem wins: "a b --bogus" reports the option and "a b
// --help" gives help, so a surplus operand is reported only once the options have been gone
// through. A bad value stops at once: "--max-size 5 --help" is an error, not help.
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
        // The options of a run, anywhere among the operands.
        {{"--no-cache", "dir"}, "run in dir no-cache", "run in dir no-cache"},
        {{"dir", "--no-progress", "--no-cache"},
         "run in dir no-cache no-progress",
         "run in dir no-cache no-progress"},
        {{"--max-size", "100"}, "run max-size=100", "run max-size=100"},
        {{"--max-size=6.25", "d"}, "run in d max-size=6.25", "run in d max-size=6.25"},
        {{"--max-size", "3200.5"}, "run max-size=3200.5", "run max-size=3200.5"},
        // As a user types it: a unit, and sizes past the 3,200 MB pass.
        {{"--max-size", "100MB"}, "run max-size=100", "run max-size=100"},
        {{"--max-size=2GB"}, "run max-size=2048", "run max-size=2048"},
        {{"--max-size", "5000"}, "run max-size=5000", "run max-size=5000"},
        {{"--max-size", "1e3"}, "error: invalid --max-size '1e3': " FORMS,
         "error: invalid --max-size '1e3': " FORMS},
        {{"--max-size", "0.5"}, "error: invalid --max-size '0.5': " FORMS,
         "error: invalid --max-size '0.5': " FORMS},
        {{"--json", "run.json", "d"}, "run in d json=run.json", "run in d json=run.json"},
        {{"--json=-x"}, "run json=-x", "run json=-x"},
        // A value is the next argument, whatever it looks like.
        {{"--json", "--help"}, "run json=--help", "run json=--help"},
        {{"--max-size", "--help"},
         "error: invalid --max-size '--help': " FORMS,
         "error: invalid --max-size '--help': " FORMS},
        {{"--max-size"},
         "error: missing value for '--max-size'",
         "error: missing value for '--max-size'"},
        {{"d", "--json"}, "error: missing value for '--json'", "error: missing value for '--json'"},
        {{"--json", "-"},
         "error: invalid --json '-': a file name (standard output holds the lines)",
         "error: invalid --json '-': a file name (standard output holds the lines)"},
        {{"--json="},
         "error: invalid --json '': a file name (standard output holds the lines)",
         "error: invalid --json '': a file name (standard output holds the lines)"},
        {{"--no-cache=yes"},
         "error: unrecognized option '--no-cache=yes'",
         "error: unrecognized option '--no-cache=yes'"},
        {{"--max-sizes", "5"},
         "error: unrecognized option '--max-sizes'",
         "error: unrecognized option '--max-sizes'"},
        {{"--max-size", "5", "--help"},
         "error: invalid --max-size '5': " FORMS,
         "error: invalid --max-size '5': " FORMS},
        {{"--help", "--max-size", "5"}, "help", "help"},
        {{"--", "--no-cache"}, "run in --no-cache", "run in --no-cache"},
    };
    for (const auto& c : cases) {
        std::string trace;
        // The brackets show where each argument begins and ends: a single empty argument gives "[]
        // ", while an empty list gives nothing.
        for (const char* argument : c.arguments) trace += std::string("[") + argument + "] ";
        SCOPED_TRACE(trace);
        EXPECT_EQ(parsed(c.arguments, command_forms::posix), c.posix);
        EXPECT_EQ(parsed(c.arguments, command_forms::windows), c.windows);
    }
}

// A control byte becomes exactly one '?', so the quoted length is the name's length plus two in
// these rows. For "two\nlines\r\t\x7f" that is one '?' for the line feed and three at the end.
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
    // Quoted, the name takes 8 characters. The buffer of 5 holds four of them and the terminator,
    // so even the closing quote is lost. As with snprintf, a result not smaller than the buffer
    // size tells the caller that text was cut.
    EXPECT_EQ(quote_name(small, sizeof small, "abcdef"), 8U);
    EXPECT_EQ(std::string(small), "'abc");
}

// A bad byte grows to four characters, a backslash, 'x' and two upper-case digits, and the good
// bytes around it stay: in "a\xE2\x82z" both bytes of the broken sequence are escaped and the 'z'
// survives. A C1 control is well-formed UTF-8, so its two bytes become a single '?' instead.
TEST(QuoteName, ShowsEachByteOfMalformedUtf8AsHex) {
    struct {
        // The row's label for the trace, used instead of the name because the name's bytes may not
        // be printable.
        const char* what;
        const char* name;
        const char* expected;
    } const cases[] = {
        {"a lone continuation byte", "a\x80z", "'a\\x80z'"},
        {"a truncated sequence", "a\xE2\x82z", "'a\\xE2\\x82z'"},
        {"a sequence cut by the end", "a\xF0\x9F\x98", "'a\\xF0\\x9F\\x98'"},
        {"an overlong form of '/'", "a\xC0\xAFz", "'a\\xC0\\xAFz'"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "'\\xE0\\x80\\xAF'"},
        {"a surrogate", "\xED\xA0\x80", "'\\xED\\xA0\\x80'"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "'\\xF4\\x90\\x80\\x80'"},
        {"a byte that never starts UTF-8", "\xFF\xFE", "'\\xFF\\xFE'"},
        {"a C1 control character",
         "a\xC2\x9B"
         "2J",
         "'a?2J'"},
        // The largest of each length, and U+00A0 just after the C1 controls.
        {"well-formed edges", "\xC2\xA0\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
         "'\xC2\xA0\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[64];
        EXPECT_EQ(quote_name(out, sizeof out, c.name), std::string(c.expected).size());
        EXPECT_EQ(out, std::string(c.expected));
    }
}

TEST(QuoteName, ShortensALongNameInTheMiddleAndKeepsTheClosingQuote) {
    // (what, the name, the text expected): a name that just fits is whole;
    // one byte more and its middle gives way to "...", whole letters and
    // whole escapes only.
    const std::size_t fits = QUOTED_NAME_BYTES - 2;
    // The three dots come off first and the remainder is split. The tail takes the odd byte: with
    // 10 bytes left each side gets 5, with 11 the head gets 5 and the tail 6. Hence half + 3 +
    // rest is always exactly fits.
    const std::size_t half = (fits - 3) / 2;
    const std::size_t rest = fits - 3 - half;
    // The fixed ends are 7 and 9 bytes long, which is where "half - 7" and "rest - 9" in its row
    // come from. Change either end and those numbers must follow.
    const std::string long_name = "/media/" + std::string(4993, 'x') + "/deleteme";
    std::string umlauts;
    // 200 letters of two bytes make 400 bytes, the 400 in the row's substr(). That row and the one
    // of 100 escaped bytes, also 400 characters when shown, are shortened only while fits is below
    // 400; a larger QUOTED_NAME_BYTES needs longer names here.
    for (int i = 0; i < 200; ++i) umlauts += "\xC3\xBC";
    struct {
        const char* what;
        std::string name;
        std::string expected;
    } const cases[] = {
        {"exactly at the limit", std::string(fits, 'a'), "'" + std::string(fits, 'a') + "'"},
        {"one byte over", "b" + std::string(fits, 'a'),
         "'b" + std::string(half - 1, 'a') + "..." + std::string(rest, 'a') + "'"},
        {"a 5,000-character path", long_name,
         "'/media/" + std::string(half - 7, 'x') + "..." + std::string(rest - 9, 'x') +
             "/deleteme'"},
        // Two bytes a letter: the head ends before the letter that would
        // cross its half, the tail starts at a letter.
        {"letters of two bytes", umlauts,
         "'" + umlauts.substr(0, half / 2 * 2) + "..." + umlauts.substr(400 - rest / 2 * 2) + "'"},
        // Escapes of four: no escape is cut either.
        {"bytes shown as escapes", std::string(100, '\xFF'),
         "'" +
             [&] {
                 std::string e;
                 // The integer division drops an escape that would not fit whole: a half of 10
                 // characters would hold two escapes, 8 characters, and leave 2 unused.
                 for (std::size_t i = 0; i < half / 4; ++i) e += "\\xFF";
                 e += "...";
                 for (std::size_t i = 0; i < rest / 4; ++i) e += "\\xFF";
                 return e;
             }() +
             "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // QUOTED_NAME_BYTES counts both quotes but not the terminator, hence one more. A smaller
        // buffer would cut the text a second time and hide the shortening under test.
        char out[QUOTED_NAME_BYTES + 1];
        const std::size_t n = quote_name(out, sizeof out, c.name.c_str());
        // An upper bound, not equality: where whole letters or escapes do not fill their half, the
        // result is a little shorter than the limit. The next check holds the exact length.
        EXPECT_LE(n, QUOTED_NAME_BYTES);
        EXPECT_EQ(n, c.expected.size());
        EXPECT_EQ(out, c.expected);
    }
}

// The rows fix both ends of the range as included, 6.25 and 1048576, and apply the limit after the
// unit: 1024GiB is 1024 * 1024 = 1048576 and passes, 1025GB does not. One space may stand before a
// unit, but two spaces, or one with no unit after it, are refused.
TEST(ParseMaxSize, APlainNumberOfMegabytesWithAUnitIfYouLikeUpToTheLargest) {
    // 400 digits: beyond what a double holds.
    const std::string HUGE_NUMBER = "1" + std::string(399, '0');
    struct {
        // Only a pointer, so the string behind the 400-digit row has to live as long as the table.
        const char* text;
        bool valid;
        double mib;
    } const cases[] = {
        {"6.25", true, 6.25},
        {"100", true, 100.0},
        {"3200", true, 3200.0},
        {"0100.50", true, 100.5},
        {"99999", true, 99999.0},
        {"5000", true, 5000.0},
        {"1048576", true, 1'048'576.0},
        // A unit: MB (MiB) and GB (1,024 of them), in any case, at once or
        // after a space.
        {"100MB", true, 100.0},
        {"100 MB", true, 100.0},
        {"12.5mib", true, 12.5},
        {"2GB", true, 2048.0},
        {"0.5GB", true, 512.0},
        {"1024GiB", true, 1'048'576.0},
        {"6.25Mb", true, 6.25},
        // Beyond the largest, even where the number overflows.
        {"1048576.5", false, 0.0},
        {"1025GB", false, 0.0},
        {HUGE_NUMBER.c_str(), false, 0.0},
        {"6.249", false, 0.0},
        {"6", false, 0.0},
        {"0.5", false, 0.0},
        {"0", false, 0.0},
        {"-100", false, 0.0},
        {"+100", false, 0.0},
        {"100TB", false, 0.0},
        {"100KB", false, 0.0},
        {"100M", false, 0.0},
        {"100MBs", false, 0.0},
        {"100  MB", false, 0.0},
        {"100 ", false, 0.0},
        {"MB", false, 0.0},
        {"1e3MB", false, 0.0},
        {" 100", false, 0.0},
        {"1e3", false, 0.0},
        {"0x100", false, 0.0},
        {"inf", false, 0.0},
        {"nan", false, 0.0},
        {"100.", false, 0.0},
        {".5", false, 0.0},
        {"1,000", false, 0.0},
        {"", false, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects -1, so a parser that reports success without storing a size is caught.
        double mib = -1.0;
        EXPECT_EQ(parse_max_size(c.text, mib), c.valid);
        if (c.valid) {
            // Exact comparison of doubles works because every size expected here, such as 6.25,
            // 12.5 or 100.5, has an exact binary form. A row like 6.3 would depend on how the
            // parser rounds.
            EXPECT_EQ(mib, c.mib);
        }
    }
}

TEST(MaxSizeForms, TheMessageSaysWhatTheParserTakes) {
    // FORMS is a separate copy, kept as a macro so that it can be joined to the literals in the
    // command table. This check ties it to the parser's own text: a change of wording must be made
    // in both places.
    EXPECT_STREQ(MAX_SIZE_FORMS, FORMS);
    // Every example the message gives is taken.
    for (const char* example : {"6.25", "1048576", "800", "100MB", "2GB"}) {
        SCOPED_TRACE(example);
        double mib = 0.0;
        // The examples are listed by hand, not read out of the message, so an example added to the
        // message has to be added to this list too.
        EXPECT_TRUE(parse_max_size(example, mib));
    }
}

TEST(UsageText, NamesEveryOptionTheParserTakes) {
    for (const command_forms forms : {command_forms::posix, command_forms::windows}) {
        const std::string usage = usage_text(forms);
        EXPECT_NE(usage.find("-h, --help"), std::string::npos) << usage;
        EXPECT_NE(usage.find("--version"), std::string::npos) << usage;
        for (const char* option :
             {"--no-cache", "--max-size SIZE", "--no-progress", "--json FILE"}) {
            // The value's name is part of the text searched for, so the usage must show that
            // --max-size and --json take a value, not merely mention them.
            EXPECT_NE(usage.find(option), std::string::npos) << option << " in\n" << usage;
        }
        // Comparing the two conditions checks both directions: "/?" must appear in the Windows
        // text and must be absent from the POSIX one.
        EXPECT_EQ(usage.find("/?") != std::string::npos, forms == command_forms::windows) << usage;
        // The width loop below sees only lines that end in a newline; without this check, a last
        // line lacking one would escape being measured.
        EXPECT_EQ(usage.back(), '\n');
        // Every line fits a terminal of 80 columns.
        std::size_t start = 0;
        for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos;
             start = end + 1) {
            // The newline itself is not counted, so a line may have 79 bytes, which leaves the
            // last column of 80 free.
            EXPECT_LE(end - start, 79U) << usage.substr(start, end - start);
        }
    }
    // SEQBENCH_VERSION is pasted between two literals, so it must be defined as a quoted string; a
    // bare number would not compile.
    EXPECT_EQ(std::string(version_text()), "seqbench " SEQBENCH_VERSION "\n");
}
