// The prompt routines: defaults kept on empty answers, ranges and lengths
// refused with their messages, over-long lines discarded whole, answers
// forced after a terminate signal or the end of input, and word wrap.
#include <cstdio>
#include <cstring>
#include <string>

#include "console/menu_input.h"
#include "menu_fixture.h"
#include "platform/console_output.h"

using namespace menu_test;

namespace {

uint32_t g_value;
uint32_t g_min, g_max;
void ask_number() { menu_ask_number("Days of vacation", &g_value, g_min, g_max); }

struct NumberCase {
    std::string script;
    uint32_t start, min, max;
    uint32_t expected;
    int refusals;  // "Please enter a value between" messages
};

TEST_F(MenuTest, NumberAnswers) {
    const NumberCase cases[] = {
        {"0\n\n", 45, 1, 90, 45, 1},              // refused, then the empty answer keeps
        {"91\n30\n", 45, 1, 90, 30, 1},
        {"\n", 45, 1, 90, 45, 0},
        {"7 days\n", 45, 1, 90, 7, 0},            // leading digits
        {"-1\n5\n", 45, 0, 120, 5, 1},            // negative is out of an unsigned range
        {"99999999999\n5\n", 45, 0, 120, 5, 1},   // too big for 32 bits
        {"4000000000\n", 0, 0, 4000000000u, 4000000000u, 0},
        {std::string(100, '1') + "\n6\n", 45, 1, 90, 6, 1},  // refused whole
    };
    for (const NumberCase& c : cases) {
        g_value = c.start;
        g_min = c.min;
        g_max = c.max;
        const std::string out = run(c.script, ask_number);
        EXPECT_EQ(g_value, c.expected) << c.script;
        EXPECT_EQ(count_of(out, "Please enter a value between"), c.refusals) << c.script;
        EXPECT_EQ(out.rfind("Days of vacation (", 0), 0u);
    }
    g_value = 45;
    g_min = 1;
    g_max = 90;
    EXPECT_NE(run("0\n\n", ask_number).find("Please enter a value between 1 and 90. "),
              std::string::npos);
}

char g_text[80];
void ask_name() { menu_ask_string("Your name", g_text, 76); }
void ask_name_twice()
{
    ask_name();
    menu_ask_string("Your email address", g_text + 40, 30);
}

TEST_F(MenuTest, StringLengthIsChecked) {
    std::strcpy(g_text, "Old Name");
    std::string out = run(std::string(77, 'a') + "\nJane\n", ask_name);
    EXPECT_STREQ(g_text, "Jane");
    EXPECT_EQ(out.rfind("Your name (Old Name): ", 0), 0u);
    EXPECT_EQ(count_of(out, "Maximum string length is 76 characters. "), 1);

    std::strcpy(g_text, "Old Name");
    out = run(std::string(76, 'b') + "\n", ask_name);
    EXPECT_EQ(std::string(g_text), std::string(76, 'b'));

    std::strcpy(g_text, "Old Name");
    out = run("\n", ask_name);
    EXPECT_STREQ(g_text, "Old Name");

    // Control characters cannot be stored in the settings files.
    out = run("Ja\x1Ane\nJane\n", ask_name);
    EXPECT_STREQ(g_text, "Jane");
    EXPECT_EQ(count_of(out, "Control characters are not allowed. "), 1);

    // A line longer than any answer is refused whole: its tail is never
    // taken as the next answer.
    std::memset(g_text, 0, sizeof g_text);
    std::strcpy(g_text, "Old");
    std::strcpy(g_text + 40, "old@x");
    out = run(std::string(300, 'c') + "\nBob\nbob@x\n", ask_name_twice);
    EXPECT_STREQ(g_text, "Bob");
    EXPECT_STREQ(g_text + 40, "bob@x");
    EXPECT_EQ(count_of(out, "Maximum string length"), 1);
}

int g_flag;
void ask_flag()
{
    int32_t f = g_flag;
    menu_ask_yes_no("Factor 2^N+1", &f);
    g_flag = f;
}

TEST_F(MenuTest, YesNoAnswers) {
    struct Case {
        const char* script;
        int start, expected;
    } cases[] = {{"\n", 1, 1}, {"\n", 0, 0}, {"y\n", 0, 1}, {"Yes\n", 0, 1}, {"n\n", 1, 0},
                 {"maybe\n", 1, 0}};
    for (const Case& c : cases) {
        g_flag = c.start;
        const std::string out = run(c.script, ask_flag);
        EXPECT_EQ(g_flag, c.expected) << c.script;
        EXPECT_EQ(out, std::string("Factor 2^N+1 (") + (c.start ? "Y" : "N") + "): ");
    }
}

int g_answers[4];
void ask_all()
{
    g_answers[0] = menu_accept_answers();
    g_answers[1] = menu_ask_yes_no_letter('Y');
    g_answers[2] = menu_ask_yes_no_cancel('Y');
    menu_hit_enter();
    char rest[100] = {};
    g_answers[3] = std::fgets(rest, sizeof rest, stdin) && std::strcmp(rest, "y\n") == 0;
}

TEST_F(MenuTest, ChoicePromptsAndDefaults) {
    std::string out = run("\n\nn\n\ny\n", ask_all);
    EXPECT_EQ(g_answers[0], 1);
    EXPECT_EQ(g_answers[1], 1);
    EXPECT_EQ(g_answers[2], 1);
    EXPECT_EQ(out, "\nAccept the answers above? (Y):  (Y):  Y=Yes, N=No, C=Cancel (Y): "
                   "\nHit enter to continue: ");
    run("x\nn\nc\n\n", ask_all);
    EXPECT_EQ(g_answers[0], 0);
    EXPECT_EQ(g_answers[1], 0);
    EXPECT_EQ(g_answers[2], 2);
}

TEST_F(MenuTest, TerminateAnswersNoWithoutReading) {
    exit_requested = 1;
    const std::string out = run("y\n", ask_all);
    EXPECT_EQ(g_answers[0], 0);
    EXPECT_EQ(g_answers[1], 0);
    EXPECT_EQ(g_answers[2], 2);  // cancel: leaving the quit dialog must not quit
    EXPECT_EQ(g_answers[3], 1);  // the line is still there: nothing was read
    EXPECT_EQ(out, "");
}

uint32_t g_plain;
void ask_plain() { menu_ask_number_plain("Exponent to test", &g_plain, 5, 596000000); }

TEST_F(MenuTest, PlainNumberWaitsForAnAnswer) {
    g_plain = 0;
    std::string out = run("\n\n3\n89\n", ask_plain);
    EXPECT_EQ(g_plain, 89u);
    EXPECT_EQ(out, "Exponent to test: Please enter a value between 5 and 596000000. ");
    // At the end of input the question gives up instead of spinning.
    g_plain = 7;
    out = run("\n", ask_plain);
    EXPECT_EQ(g_plain, 7u);
    EXPECT_EQ(menu_input_ended, 1);
    EXPECT_EQ(menu_accept_answers(), 0);
}

std::string g_wrap_text;
void wrap() { menu_print_wrapped(g_wrap_text.c_str()); }

TEST_F(MenuTest, WrapBreaksAfterBlankCommaOrStop) {
    // 200 characters of words, commas and full stops.
    std::string text;
    const char* words[] = {"prime ", "numbers, ", "huge. ", "search ", "Orbax "};
    for (int i = 0; text.size() < 200; ++i) text += words[i % 5];
    text.resize(200);
    g_wrap_text = text;
    const std::string out = run("", wrap);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(out.substr(start, nl - start));
    lines.push_back(out.substr(start));
    ASSERT_EQ(lines.size(), 3u) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 75u);
        if (i + 1 < lines.size()) {
            const char last = lines[i].back();
            EXPECT_TRUE(last == ' ' || last == ',' || last == '.') << lines[i];
        }
    }
    // Nothing but blanks at the breaks is lost.
    std::string joined, original;
    for (const std::string& l : lines)
        for (char ch : l)
            if (ch != ' ') joined += ch;
    for (char ch : text)
        if (ch != ' ') original += ch;
    EXPECT_EQ(joined, original);

    // Line ends in the text end their chunk; a word longer than a line is cut.
    g_wrap_text = "short\n" + std::string(80, 'x');
    EXPECT_EQ(run("", wrap), "short\n" + std::string(75, 'x') + "\n" + std::string(5, 'x'));
}

}  // namespace
