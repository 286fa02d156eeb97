#include <gtest/gtest.h>

#include <string>

#include "console.h"

TEST(ShouldHoldWindow, OnlyAConsoleOfItsOwnWithEveryStreamOnIt) {
    struct {
        const char* start;
        console_view console;
        bool hold;
    } const cases[] = {
        {"double click: a console made for it", {1, true, true, true}, true},
        {"from cmd, PowerShell or a batch file: the shell shares it", {2, true, true, true}, false},
        {"from a shell started by another program", {3, true, true, true}, false},
        {"no console at all (GetConsoleProcessList fails)", {0, true, true, true}, false},
        {"no console and no streams", {0, false, false, false}, false},
        {"its own console, input from a file or pipe", {1, false, true, true}, false},
        {"its own console, output to a file or pipe", {1, true, false, true}, false},
        {"its own console, errors to a file or pipe", {1, true, true, false}, false},
        {"its own console, every stream elsewhere", {1, false, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(should_hold_window(c.console), c.hold);
    }
}

TEST(ChooseErrorEncoding, WideToAConsoleElseTheConsolesCodePage) {
    // A few cases, their columns in reading order: the padding costs nothing.
    struct {  // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* error;
        bool is_console;
        std::uint32_t console_code_page;  // GetConsoleOutputCP, 0 without a console
        std::uint32_t oem_code_page;
        bool wide;
        std::uint32_t code_page;  // when not wide
    } const cases[] = {
        {"on the console", true, 850, 850, true, 0},
        {"to a file, German console", false, 850, 850, false, 850},
        {"to a file, US console", false, 437, 437, false, 437},
        // The console's code page wins over the system's OEM one.
        {"to a file after chcp 65001", false, 65001, 850, false, 65001},
        {"to a file after chcp 437 on a German system", false, 437, 850, false, 437},
        {"to a file, no console at all", false, 0, 850, false, 850},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const error_encoding how =
            choose_error_encoding(c.is_console, c.console_code_page, c.oem_code_page);
        EXPECT_EQ(how.wide_console, c.wide);
        if (!c.wide) {
            EXPECT_EQ(how.code_page, c.code_page);
        }
    }
}

#ifdef _WIN32
TEST(ToCodePage, EachLetterAsTheCodePageHasItOrAQuestionMark) {
    struct {
        const wchar_t* text;
        std::uint32_t code_page;
        std::string bytes;
    } const cases[] = {
        // The German "disk full": a console's OEM code pages against the
        // ANSI one, which is what FormatMessageA gave and cmd shows as "õ".
        {L"Datentr\u00e4ger voll", 850, "Datentr\x84ger voll"},
        {L"Datentr\u00e4ger voll", 437, "Datentr\x84ger voll"},
        {L"Datentr\u00e4ger voll", 1252, "Datentr\xe4ger voll"},
        {L"Datentr\u00e4ger voll", 65001, "Datentr\xc3\xa4ger voll"},
        {L"Nicht gen\u00fcgend Speicher, \u00dfe", 850,
         "Nicht gen\x81gend Speicher, \xe1"
         "e"},
        // French, Polish and Russian in their own OEM code pages.
        {L"p\u00e9riph\u00e9rique", 850, "p\x82riph\x82rique"},
        {L"Urz\u0105dzenie \u0142", 852,
         "Urz\xa5"
         "dzenie \x88"},
        {L"\u0414\u0438\u0441\u043a", 866, "\x84\xa8\xe1\xaa"},
        // Letters a code page lacks: '?' each, never a look-alike ("a", "l").
        {L"Urz\u0105dzenie \u0142", 850, "Urz?dzenie ?"},
        {L"\u0414\u0438\u0441\u043a", 437, "????"},
        // Beyond the 16-bit range: UTF-8 takes the surrogate pair as one letter.
        {L"\U0001F4BE", 65001, "\xf0\x9f\x92\xbe"},
        // ASCII, line ends and the empty text as they are.
        {L"error 112\r\n", 850, "error 112\r\n"},
        {L"", 850, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.code_page << ": " << c.bytes);
        const std::optional<std::string> bytes = to_code_page(c.text, c.code_page);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, c.bytes);
    }
}

TEST(ToCodePage, UnknownCodePageHasNoText) {
    EXPECT_FALSE(to_code_page(L"abc", 12345).has_value());
}

TEST(WideFromUtf8, LettersOfEveryLengthAndACutSequence) {
    struct {
        std::string utf8;
        std::wstring wide;
    } const cases[] = {
        {"Datentr\xc3\xa4ger voll", L"Datentr\u00e4ger voll"},
        {"\xd0\x94\xd0\xb8\xd1\x81\xd0\xba", L"\u0414\u0438\u0441\u043a"},
        {"\xf0\x9f\x92\xbe", L"\U0001F4BE"},
        {"cut \xc3", L"cut \ufffd"},
        {"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(wide_from_utf8(c.utf8), c.wide);
    }
}
#endif
