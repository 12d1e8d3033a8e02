/*
 * Pins down how one ADC line is parsed into an AdcMessage and written back by wire(). Parsing
 * signals refusal with an empty result plus text in the error argument, while wire() does so by
 * returning an empty string. Parsing is the laxer of the two: it takes raw tabs and carriage
 * returns that wire() refuses.
 */
#include "Hubwarden/AdcMessage.h"

#include <gtest/gtest.h>

using hubbrowser::AdcMessage;

namespace {
// Folds both outcomes into one string, so a table row or a bound check can compare acceptance and
// the exact refusal text in the same way.
std::string refusal(const std::string &line)
{
    std::string error;
    const auto m = AdcMessage::parse(line, error);
    return m ? std::string("ok") : error;
}
}

TEST(HubAdcMessage, ParsesTypesAndParameters)
{
    std::string error;
    auto m = AdcMessage::parse("ISID AAAA", error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, 'I');
    EXPECT_EQ(m->command, "SID");
    EXPECT_TRUE(m->sender.empty());
    EXPECT_EQ(m->params, std::vector<std::string>{"AAAA"});

    m = AdcMessage::parse("BINF AAAA NIx", error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sender, "AAAA");
    EXPECT_EQ(m->params, std::vector<std::string>{"NIx"});

    // No blank after the command means no parameters, whereas a trailing blank means one empty
    // parameter; two blanks in a row likewise keep an empty one between them.
    m = AdcMessage::parse("ISUP", error);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->params.empty());
    m = AdcMessage::parse("ISUP ", error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->params, std::vector<std::string>{""});
    m = AdcMessage::parse("ISTA 000  x", error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->params, (std::vector<std::string>{"000", "", "x"}));

    m = AdcMessage::parse("DMSG AAAB CCCC hi\\shello", error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->recipient, "CCCC");
    EXPECT_EQ(m->params, std::vector<std::string>{"hi hello"});

    // Real clients relay tabs and carriage returns unescaped.
    m = AdcMessage::parse("BMSG AAAB col1\tcol2\r\\nnext", error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->params, std::vector<std::string>{"col1\tcol2\r\nnext"});
}

TEST(HubAdcMessage, RefusalTable)
{
    // The NUL row passes its length, 12, because construction from a bare literal would stop at
    // the zero byte. Literals are split after \x01 and \x1f since the following b would otherwise
    // be read as another hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"ISU", "line too short"},
        {"XSUP", "unknown message type"},
        {"Isup", "invalid command name"},
        {"I1UP", "invalid command name"},
        {"ISUPX", "no space after the command"},
        {"BINF AA1A NIx", "missing or invalid sender"},
        {"BINF", "missing or invalid sender"},
        {"DMSG AAAA word", "missing or invalid recipient"},
        {"ISTA 000 a\\", "escape at the end of the line"},
        {"ISTA 000 a\\tb", "unknown escape"},
        {"ISTA 000 a\x01" "b", "control character"},
        {std::string("ISTA 000 a\0b", 12), "control character"},
        {"ISTA 000 a\x1f" "b", "control character"},
        {"FSCH AAAA", "missing feature list"},
        {"FSCH AAAA +TCP", "invalid feature list"},
        {"FSCH AAAA *TCP4", "invalid feature"},
        {std::string("ISTA \xC0\xAF"), "not UTF-8"},
    };
    for (const auto &[line, text] : cases)
        EXPECT_EQ(refusal(line), text) << line;
}

TEST(HubAdcMessage, BoundsAtTheLimit)
{
    // The prefix is 5 bytes, so 5 + 16379 gives exactly 16384, the longest line accepted.
    std::string line = "ISTA " + std::string(16384 - 5, 'a');
    EXPECT_EQ(refusal(line), "ok");
    EXPECT_EQ(refusal(line + "a"), "line over the limit");

    std::string params = "IINF";
    for (int i = 0; i < 256; ++i)
        params += " p";
    EXPECT_EQ(refusal(params), "ok");
    EXPECT_EQ(refusal(params + " p"), "too many parameters");

    std::string features = "FSCH AAAA ";
    for (int i = 0; i < 32; ++i)
        features += "+TCP4";
    EXPECT_EQ(refusal(features), "ok");
    EXPECT_EQ(refusal(features + "+UDP4"), "too many features");
}

TEST(HubAdcMessage, WireRoundTripAndRefusals)
{
    std::string error;
    const std::string line = "BMSG ABCD hello\\sworld\\nnext\\\\end second";
    const auto m = AdcMessage::parse(line, error);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->wire(), line);

    AdcMessage bad;
    bad.type = 'B';
    bad.command = "MSG";
    bad.sender = "ABCD";
    bad.params = {"a\rb"};
    EXPECT_TRUE(bad.wire().empty());
    // What we send stays within what every ADC hub reads: no raw controls.
    bad.params = {"a\tb"};
    EXPECT_TRUE(bad.wire().empty());
    bad.params = {"ok"};
    // A B message must name its sender, even when its parameters are fine.
    bad.sender.clear();
    EXPECT_TRUE(bad.wire().empty());

    AdcMessage h;
    h.type = 'H';
    h.command = "PAS";
    // H needs no sender, and the empty last parameter survives as the trailing blank.
    h.params = {"X", ""};
    EXPECT_EQ(h.wire(), "HPAS X ");
}

TEST(HubAdcMessage, NamedValues)
{
    std::string error;
    const auto m = AdcMessage::parse("BINF AAAA NI NIbob", error);
    ASSERT_TRUE(m);
    // A name present without a value yields an empty string, distinct from an absent name. The
    // first of the two NI fields wins, and N does not match as a prefix.
    ASSERT_TRUE(m->value("NI"));
    EXPECT_EQ(*m->value("NI"), "");
    EXPECT_FALSE(m->value("N"));
    EXPECT_FALSE(m->value("DE"));
}
