// Chat text: emoticons, links, mentions, the palette, inserting words and the composer commands.
#include "BrindleApp/hubs/ChatCommand.h"

#include <gtest/gtest.h>

namespace {

using Piece = ChatText::Piece;

QString u(const char *utf8) { return QString::fromUtf8(utf8); }
// Code points above U+FFFF take two QChars in a QString, so these are built from UCS-4 rather than
// from a single QChar.
const QString kSmile = QString::fromUcs4(U"\U0001F642");
const QString kFrown = QString::fromUcs4(U"\U0001F641");
const QString kGrin = QString::fromUcs4(U"\U0001F603");

}

// A code is replaced when it begins the line or follows white space, and white space or the end of
// the line comes next. In ":):)" the first code is followed by a colon and the second preceded by
// a bracket, so neither changes. The white space itself is kept, as the tab after the smile shows.
TEST(ChatText, EmoticonsOnlyAtWordStartAndBeforeWhiteSpace)
{
    const struct {
        QString line;
        QString shown;
    } cases[] = {
        {u("hello :)"), u("hello ") + kSmile},
        {u(":):)"), u(":):)")},
        {u("a:)"), u("a:)")},
        {u(":) :("), kSmile + u(" ") + kFrown},
        {u("ok :-D"), u("ok ") + kGrin},
        {u(":)\tx"), kSmile + u("\tx")},
        {u("<3"), QString::fromUcs4(U"\u2764\uFE0F")},
        {u(":|"), QString::fromUcs4(U"\U0001F610")},
        {u(":d"), u(":d")},                       // letter case counts
        {u(":)\u0301 x"), u(":)\u0301 x")},       // a combining mark makes another character
        {u(":coffee: please"), QString::fromUcs4(U"\u2615 please")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatText::display(c.line), c.shown) << c.line.toStdString();
}

TEST(ChatText, LongLinesStayAsTyped)
{
    // The prefix is 12 characters long, so 989 letters bring the line to 1001, one past the limit.
    // It holds both an emoticon and a link, so either kind of decoration would show up as a
    // difference.
    const QString line = u(":) http://a ") + QString(1001 - 12, u'x');
    ASSERT_EQ(line.size(), 1001);
    EXPECT_EQ(ChatText::display(line), line);
    // Past the limit the link is not split off either: the whole line comes back as one plain
    // piece.
    EXPECT_EQ(ChatText::pieces(line), std::vector<Piece>{Piece::plain(line)});
    // 1000 characters are still decorated.
    const QString shorter = line.left(1000);
    // The leading smile is enough to make the shown text differ from the typed one.
    EXPECT_NE(ChatText::display(shorter), shorter);
}

TEST(ChatText, LinksAndTheirTrimmedEnds)
{
    const struct {
        QString line;
        std::vector<Piece> pieces;
    } cases[] = {
        {u("see HTTP://Ab/x)."), {Piece::plain(u("see ")), Piece::link(u("HTTP://Ab/x")), Piece::plain(u(")."))}},
        {u("(http://a/b_(c))"), {Piece::plain(u("(")), Piece::link(u("http://a/b_(c")), Piece::plain(u("))"))}},
        {u("http://."), {Piece::link(u("http://")), Piece::plain(u("."))}},
        {u("magnet:?xt=urn:x dchub://h:411"),
         {Piece::link(u("magnet:?xt=urn:x")), Piece::plain(u(" ")), Piece::link(u("dchub://h:411"))}},
        {u("xhttp://a"), {Piece::plain(u("x")), Piece::link(u("http://a"))}},
        {u("go adcs://hub:1511/ \u00BBnow\u00BB"),
         {Piece::plain(u("go ")), Piece::link(u("adcs://hub:1511/")), Piece::plain(u(" \u00BBnow\u00BB"))}},
        {u("q 'nmdcs://h'"), {Piece::plain(u("q '")), Piece::link(u("nmdcs://h")), Piece::plain(u("'"))}},
        {u("plain text"), {Piece::plain(u("plain text"))}},
        {u("https://x :)"), {Piece::link(u("https://x")), Piece::plain(u(" ") + kSmile)}},
        // Another script's letters that fold to Latin ones do not make a scheme.
        {u("httpſ://x"), {Piece::plain(u("httpſ://x"))}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatText::pieces(c.line), c.pieces) << c.line.toStdString();
    // The first letter tells the kind, so a link and a plain piece with the same text get
    // different ids.
    EXPECT_EQ(Piece::link(u("a")).id(), u("la"));
    EXPECT_EQ(Piece::plain(u("a")).id(), u("ta"));
}

TEST(ChatText, MentionsAWholeWordIgnoringCase)
{
    // A letter or digit of any script next to the name spoils the match, while punctuation and the
    // underscore do not. In "bobby and bob" the first hit fails, so the search has to go on to the
    // later one.
    const struct {
        const char *line;
        bool mentions;
    } cases[] = {{"hi Bob!", true},    {"(bob)", true},    {"bobby", false},       {"bob2", false},
                 {"kebob", false},     {"bobby and bob", true}, {"", false},     {"BOB", true},
                 {"жbob", false},      {"bob_", true}};
    for (const auto &c : cases)
        EXPECT_EQ(ChatText::mentions(u(c.line), u("bob")), c.mentions) << c.line;
    // An empty name can be found at any position of a text, so it needs its own answer: no
    // mention.
    EXPECT_FALSE(ChatText::mentions(u("anything"), QString()));
}

TEST(ChatText, PaletteAndInserting)
{
    // The order is compared as well as the contents, so moving a palette entry fails here just as
    // adding one does.
    QStringList codes;
    for (const auto &e : ChatText::palette())
        codes.append(e.text);
    EXPECT_EQ(codes, QStringList({u(":)"), u(":D"), u(";)"), u(":("), u(":'("), u(":P"), u("8)"), u(":o"), u(":|"),
                                  u(":/"), u(":*"), u("xD"), u("<3"), u("(y)"), u("(n)"), u("\\o/"), u(":beer:"),
                                  u(":coffee:")}));
    EXPECT_EQ(ChatText::palette().front().emoji, kSmile);
    // The word gets a space after it, and one before it only if the draft is not empty and does
    // not already end with a space.
    EXPECT_EQ(ChatText::inserting(u("bob:"), QString()), u("bob: "));
    EXPECT_EQ(ChatText::inserting(u("bob:"), u("hi")), u("hi bob: "));
    EXPECT_EQ(ChatText::inserting(u("bob:"), u("hi ")), u("hi bob: "));
}

TEST(ChatText, ComposerCommands)
{
    using K = ChatCommand::Kind;
    // An empty optional means that the line is not a command, which differs from unsupported:
    // "/away" is recognised but not carried out, "/foo" is not recognised. The command word is
    // matched without regard to case and reported in lower case. After the name in "/pm" exactly
    // one space is dropped, so "bob  hello" leaves " hello", while blanks at the end of the line
    // go. Without a name, "/pm" itself is reported as unsupported.
    const struct {
        const char *line;
        std::optional<ChatCommand> command;
    } cases[] = {
        {"/me waves", std::nullopt},
        {"/me", std::nullopt},
        {"/me ", std::nullopt}, // four characters: "me" is no command word
        {"/CLEAR now", ChatCommand::of(K::clear)},
        {"/pm bob  hello", ChatCommand::privateMessage(u("bob"), u(" hello"))},
        {"/pm bob", ChatCommand::privateMessage(u("bob"), QString())},
        {"/pm \tbob hi \t", ChatCommand::privateMessage(u("bob"), u("hi"))},
        {"/pm", ChatCommand::unsupported(u("pm"))},
        {"/pm   ", ChatCommand::unsupported(u("pm"))},
        {"/AWAY brb", ChatCommand::unsupported(u("away"))},
        {"/  help", ChatCommand::of(K::help)},
        {"/?", ChatCommand::of(K::help)},
        {"/h x", ChatCommand::of(K::help)},
        {"/fav", ChatCommand::of(K::favorite)},
        {"/close now", ChatCommand::of(K::close)},
        {"/", std::nullopt},
        {"/foo", std::nullopt},
        {"/foo bar", std::nullopt},
        {"hello /clear", std::nullopt},
        {"/clear\tx", std::nullopt}, // only a space ends the word
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatText::command(u(c.line)), c.command) << c.line;
    // Pins the size of the name list, so adding or dropping a name there means changing this
    // number too.
    EXPECT_EQ(ChatCommand::eiskaltNames().size(), 23);
}
