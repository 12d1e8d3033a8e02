// Hub user commands: building them from the helper's rows, the menus of each place, the prompts
// and the expansion of placeholders, including the values that make a line unavailable.
#include "BrindleApp/foundation/FileSize.h"
#include "BrindleApp/hubs/HubUserCommand.h"

#include <gtest/gtest.h>

namespace {

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

HubUserCommandSnapshot row(qint64 type, qint64 context, const QString &name, const QString &text)
{
    return HubUserCommandSnapshot{type, context, name, text};
}

// Context 15 sets the four lowest bits, which are the ones a command may use, and the fixed path
// leaves the text as the thing under test.
HubUserCommand command(const QString &text, HubUserCommand::Kind kind = HubUserCommand::Kind::raw)
{
    return HubUserCommand{0, kind, 15, {u("Entry")}, text};
}

// The address stays the same and only the name varies, so an empty name shows the fallback to the
// address.
HubFavorite hubRecord(const QString &name)
{
    HubFavorite f;
    f.address = u("dchub://hub.example:411");
    f.name = name;
    return f;
}

}

TEST(HubUserCommand, BuiltFromRows)
{
    // A backslash parts the menu levels and empty levels are dropped, so a name of backslashes
    // alone gives no command. A double slash stands for one slash and pairs are taken from the
    // left: "A///B" becomes "A//B". Types 1 and 2 need a text, while a separator, type 0, needs
    // neither name nor text and has an empty path. The context must lie in 1 to 15.
    const struct {
        HubUserCommandSnapshot row;
        std::optional<QStringList> path; // nothing: no command
    } cases[] = {
        {row(1, 1, u("Info"), u("x")), QStringList{u("Info")}},
        {row(1, 1, u("Users\\Kick"), u("x")), QStringList{u("Users"), u("Kick")}},
        {row(1, 1, u("\\\\"), u("x")), std::nullopt},
        {row(1, 1, u("\\A\\\\B\\"), u("x")), QStringList{u("A"), u("B")}},
        {row(1, 1, u("A//B"), u("x")), QStringList{u("A/B")}},
        {row(1, 1, u("A///B"), u("x")), QStringList{u("A//B")}},
        {row(2, 1, u("Once"), u("x")), QStringList{u("Once")}},
        {row(1, 1, u("Empty text"), QString()), std::nullopt},
        {row(3, 1, u("A"), u("x")), std::nullopt},
        {row(255, 1, u("A"), u("x")), std::nullopt},
        {row(-1, 1, u("A"), u("x")), std::nullopt},
        {row(1, 0, u("A"), u("x")), std::nullopt},
        {row(1, 16, u("A"), u("x")), std::nullopt},
        {row(1, -2, u("A"), u("x")), std::nullopt},
        {row(0, 3, QString(), QString()), QStringList{}},
    };
    for (const auto &c : cases) {
        const auto made = HubUserCommand::make(7, c.row);
        // Stops the test on a mismatch, because the path is dereferenced below and must be there
        // whenever a command was made.
        ASSERT_EQ(made.has_value(), c.path.has_value()) << c.row.name.toStdString();
        if (!made)
            continue;
        EXPECT_EQ(made->path, *c.path);
        EXPECT_EQ(made->id, 7);
        // The enumerators have the same numbers as the row types, so the two can be compared as
        // integers.
        EXPECT_EQ(int(made->kind), int(c.row.type));
        EXPECT_EQ(made->context, c.row.context);
    }
}

TEST(HubUserCommand, MenusDropSeparatorsAtTheEndsAndInRuns)
{
    using K = HubUserCommand::Kind;
    // The third value is a bit set of places: 1 is the hub menu, 2 the user menu and 8 the file
    // list. So a shows only for users, b for hubs and users, and files only in file lists.
    const HubUserCommand sep1{0, K::separator, 3, {}, {}}, a{1, K::raw, 2, {u("A")}, u("a")},
        sep2{2, K::separator, 3, {}, {}}, sep3{3, K::separator, 3, {}, {}}, b{4, K::raw, 3, {u("B")}, u("b")},
        sep4{5, K::separator, 3, {}, {}}, files{6, K::raw, 8, {u("F")}, u("f")};
    // For a user, sep1 and sep4 fall away at the ends and the first of sep2 and sep3 stays. For
    // the hub a is filtered out first, which leaves b with separators on both sides only, so they
    // go as well; dropping separators before filtering would leave some behind.
    const std::vector<HubUserCommand> all{sep1, a, sep2, sep3, b, sep4};
    EXPECT_EQ(HubUserCommand::menu(all, HubUserCommandContext::user), (std::vector<HubUserCommand>{a, sep2, b}));
    EXPECT_EQ(HubUserCommand::menu(all, HubUserCommandContext::hub), std::vector<HubUserCommand>{b});
    EXPECT_TRUE(HubUserCommand::menu(all, HubUserCommandContext::fileList).empty());
    EXPECT_TRUE(HubUserCommand::menu({sep1, sep2}, HubUserCommandContext::hub).empty());
    EXPECT_EQ(HubUserCommand::menu({files}, HubUserCommandContext::fileList), std::vector<HubUserCommand>{files});
}

TEST(HubUserCommand, Prompts)
{
    // Labels come in the order of first use, without repeats, and at most four: six different ones
    // give a to d. An empty label is skipped, but blanks inside a label are part of it. The first
    // closing bracket ends the placeholder, and an unclosed one asks nothing.
    const struct {
        const char *text;
        QStringList prompts;
    } cases[] = {
        {"$To: %[line:Reason] %[line:Time] %[line:Reason]|", {u("Reason"), u("Time")}},
        {"%[line:a]%[line:b]%[line:c]%[line:d]%[line:e]%[line:f]", {u("a"), u("b"), u("c"), u("d")}},
        {"%[line:] %[line: spaced ]", {u(" spaced ")}},
        {"%[line:ok] then %[line:open", {u("ok")}},
        {"%[LINE:upper]", {}},
        {"%[line:a]]%[line:b]", {u("a"), u("b")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(command(u(c.text)).prompts(), c.prompts) << c.text;
}

TEST(HubUserCommand, Expansion)
{
    HubUserCommandSubject user;
    user.nickname = u("bob");
    HubUserCommandSubject result;
    result.nickname = u("carol");
    result.filePath = u("Music\\song.mp3");
    result.fileSize = 1'500'000;
    result.fileTTH = u("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
    // A folder has a path but neither size nor TTH; the placeholders for those must then make the
    // line unavailable instead of leaving a hole in it.
    HubUserCommandSubject folder = result;
    folder.fileSize.reset();
    folder.fileTTH.reset();
    HubUserCommandSubject answered = user;
    // The pipe and dollar are here on purpose: what the user typed goes in unchanged, while the
    // same characters in a peer's nick, path or TTH refuse the line.
    answered.answers = {{u("Reason"), u("spam|$Kick x")}, {u("Time"), u("10")}, {u("Empty"), QString()}};
    HubUserCommandSubject pipeNick, dollarPath, pipeTTH, dollarNick;
    pipeNick.nickname = u("eve|$Kick admin");
    dollarNick.nickname = u("eve$");
    dollarPath = result;
    dollarPath.filePath = u("x|$To: admin");
    pipeTTH = result;
    pipeTTH.fileTTH = u("A|B");
    const auto hub = std::optional(hubRecord(u("Example")));
    const auto unnamed = std::optional(hubRecord(QString()));
    const std::optional<HubFavorite> noHub;

    // An unknown placeholder expands to nothing, whereas a known one without a value makes the
    // whole line unavailable. An empty nick counts as a value, an empty answer does not. Names are
    // case-sensitive, so %[NICK] is unknown. Text put in is not scanned again, so an answer of
    // %[mynick] stays as it is. The limit of 1024 bytes applies to the result: 1022 letters, the
    // two of "me" and one more make 1025 and are refused.
    const struct {
        // The name is more than a label: the loop below expects refusesPeerValues() to be true
        // exactly for names containing "with a", so a new case must use or avoid these words
        // accordingly.
        const char *what;
        QString text;
        // A default subject has no nick, as in the hub menu, where placeholders for the user
        // cannot be filled.
        HubUserCommandSubject subject;
        std::optional<HubFavorite> hub;
        // Empty when the command cannot be offered, which also covers a result with no text in it.
        std::optional<QString> line;
    } cases[] = {
        {"own nick both ways", u("<%[mynick]> %[myNI]|"), {}, noHub, u("<me> me|")},
        {"user nick", u("$Kick %[nick]|$To: %[userNI]|"), user, noHub, u("$Kick bob|$To: bob|")},
        {"no nick in the hub menu", u("$Kick %[userNI]|"), {}, hub, std::nullopt},
        {"empty nick is text", u("[%[nick]]"), HubUserCommandSubject{QString()}, noHub, u("[]")},
        {"hub name", u("%[hubNI]"), {}, hub, u("Example")},
        {"hub address for an unnamed hub", u("%[hubNI]"), {}, unnamed, u("dchub://hub.example:411")},
        {"hub address", u("%[hubURL] %[hub]"), {}, hub, u("dchub://hub.example:411 dchub://hub.example:411")},
        {"no hub record", u("%[hubURL]"), {}, noHub, std::nullopt},
        {"file facts", u("%[fileFN] %[fileSI] %[fileTR]"), result, noHub,
         u("Music\\song.mp3 1500000 LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ")},
        {"short size", u("%[fileSIshort]"), result, noHub, FileSize::text(1'500'000)},
        {"folder has no size", u("%[fileSI]"), folder, noHub, std::nullopt},
        {"folder has no short size", u("%[fileSIshort]"), folder, noHub, std::nullopt},
        {"no TTH", u("%[fileTR]"), folder, noHub, std::nullopt},
        {"typed answers go in as typed", u("$Kick %[nick] %[line:Reason] %[line:Reason] %[line:Time]"), answered,
         noHub, u("$Kick bob spam|$Kick x spam|$Kick x 10")},
        {"missing answer", u("%[line:Other]"), answered, noHub, std::nullopt},
        {"empty answer", u("%[line:Empty]"), answered, noHub, std::nullopt},
        {"empty label", u("%[line:]"), answered, noHub, std::nullopt},
        {"unknown and empty names vanish", u("a%[what]b%[]c%[NICK]"), {}, noHub, u("abc")},
        {"unclosed placeholder", u("ok %[nick"), user, noHub, std::nullopt},
        {"values are not expanded again", u("%[line:Reason]"),
         HubUserCommandSubject{std::nullopt, std::nullopt, std::nullopt, std::nullopt, {{u("Reason"), u("%[mynick]")}}},
         noHub, u("%[mynick]")},
        {"empty result", u("%[what]"), {}, noHub, std::nullopt},
        {"tab allowed", u("a\tb"), {}, noHub, u("a\tb")},
        {"line feed refused", u("a%[line:R]"),
         HubUserCommandSubject{std::nullopt, std::nullopt, std::nullopt, std::nullopt, {{u("R"), u("\n")}}}, noHub,
         std::nullopt},
        {"1024 bytes", QString(1024, u'x'), {}, noHub, QString(1024, u'x')},
        {"1025 bytes", QString(1025, u'x'), {}, noHub, std::nullopt},
        {"1025 bytes after expansion", QString(1022, u'x') + u("%[mynick]x"), {}, noHub, std::nullopt},
        // Values other users supplied must not add hub messages of their own.
        {"nick with a pipe", u("$Kick %[nick]|"), pipeNick, noHub, std::nullopt},
        {"nick with a dollar", u("$Kick %[userNI]|"), dollarNick, noHub, std::nullopt},
        {"path with a pipe", u("%[fileFN]"), dollarPath, noHub, std::nullopt},
        {"TTH with a pipe", u("%[fileTR]"), pipeTTH, noHub, std::nullopt},
        {"unused peer value does not matter", u("%[fileSI]"), dollarPath, noHub, u("1500000")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(command(c.text).line(u("me"), c.hub, c.subject), c.line) << c.what;
        // Only the refused peer values are reported as such.
        EXPECT_EQ(command(c.text).refusesPeerValues(u("me"), c.hub, c.subject),
                  QString::fromUtf8(c.what).contains(u("with a"))) << c.what;
    }
    // A separator gives no line even if it carries a text and both the hub and the user are known.
    EXPECT_EQ(HubUserCommand({0, HubUserCommand::Kind::separator, 1, {}, u("x")}).line(u("me"), hub, user), std::nullopt);
}
