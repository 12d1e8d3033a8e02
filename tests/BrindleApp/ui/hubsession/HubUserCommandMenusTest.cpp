// Hub user command menus and the prompt sheet: the tree a flat list makes, the Qt menu made of
// it, and the sheet whose preview is the very line it sends while nothing changed in between.
#include "BrindleApp/ui/search/HubUserCommandMenus.h"
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// An empty text argument stands for the default chat line, so this helper cannot make a command
// with no text, and separators carry that default text too.
HubUserCommand command(QStringList path, HubUserCommand::Kind kind = HubUserCommand::Kind::raw, QString text = {})
{
    HubUserCommand c;
    c.kind = kind;
    c.context = 2;
    c.path = std::move(path);
    c.text = text.isEmpty() ? QStringLiteral("<%[mynick]> hi|") : text;
    return c;
}
// The path says which level the separator belongs to: an empty one means the top level, while
// {"S", ""} puts it inside submenu S.
HubUserCommand separator(QStringList path = {}) { return command(std::move(path), HubUserCommand::Kind::separator); }

// A readable shape of a tree: titles, "S(...)" for a submenu, "-" for a separator.
QString shape(const std::vector<HubUserCommandTree> &tree)
{
    QStringList parts;
    for (const HubUserCommandTree &node : tree) {
        if (const auto *c = std::get_if<HubUserCommand>(&node.node))
            parts.append(HubUserCommandTree::title(*c));
        else if (const auto *s = std::get_if<HubUserCommandTree::Submenu>(&node.node))
            parts.append(s->name + QLatin1Char('(') + shape(s->children) + QLatin1Char(')'));
        else
            parts.append(QStringLiteral("-"));
    }
    // Submenus recurse, so {"S", "T", "X"} and {"S", "Y"} read "S(T(X) Y)", and a submenu with
    // nothing in it still shows as "M()".
    return parts.join(QLatin1Char(' '));
}

TEST(HubUserCommandTree, LevelsFromPaths)
{
    struct Case {
        std::vector<HubUserCommand> commands;
        const char *expected;
    };
    // Commands sharing a leading path share one submenu. Separators at the start or end of a level
    // are dropped and a run of them collapses to one. A command titled S and a submenu named S
    // stay separate entries, and a submenu that held only a separator is kept, though empty.
    const Case cases[] = {
        {{command({"A"}), command({"S", "B"}), command({"S", "C"}), command({"D"})}, "A S(B C) D"},
        {{command({"S", "T", "X"}), command({"S", "Y"})}, "S(T(X) Y)"},
        {{separator(), command({"A"}), separator(), separator(), command({"B"}), separator()}, "A - B"},
        {{separator(), separator()}, ""},
        {{command({"S"}), command({"S", "X"})}, "S S(X)"},
        {{command({"S", "X"}), separator({"S", ""})}, "S(X)"},
        {{command({"M", ""}, HubUserCommand::Kind::separator)}, "M()"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shape(HubUserCommandTree::build(c.commands)), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(HubUserCommandTree, TheMenuRunsTheChosenCommandAndEnablesEveryEntry)
{
    const auto tree = HubUserCommandTree::build({command({"A"}), command({"S", "B"})});
    QMenu menu;
    std::vector<HubUserCommand> ran;
    HubUserCommandMenu::fill(menu, tree, [&](const HubUserCommand &c) { ran.push_back(c); });
    ASSERT_EQ(menu.actions().size(), 2);
    QMenu *sub = menu.actions().at(1)->menu();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->title(), QStringLiteral("S"));
    ASSERT_EQ(sub->actions().size(), 1);
    EXPECT_TRUE(sub->actions().front()->isEnabled());
    // Triggering an action calls its slots directly, so the callback has already filled the list
    // when the next line checks it.
    sub->actions().front()->trigger();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran.front().path, (QStringList{"S", "B"}));
}

TEST(HubUserCommandSheet, ThePreviewIsTheLineSentAndSendWaitsForEveryAnswer)
{
    HubUserCommandRequest request;
    request.id = QUuid::createUuid();
    request.command = command({"Ops", "Ban"}, HubUserCommand::Kind::raw,
                              QStringLiteral("$To: OpChat From: %[mynick] $<%[mynick]> !ban %[nick] %[line:Reason] %[line:Days] %[line:Note]|"));
    request.subject.nickname = QStringLiteral("bob");
    // Each prompt in the text (Reason, Days, Note) starts with a null answer, which counts as not
    // answered yet.
    for (const QString &prompt : request.command.prompts())
        request.subject.answers.insert(prompt, QString());
    request.hub = QStringLiteral("Test hub");
    request.mynick = QStringLiteral("me");

    std::optional<HubUserCommandSubject> sent;
    HubUserCommandSheet sheet(request, [&](const HubUserCommandSubject &s) { sent = s; });
    sheet.show();
    const QList<QLineEdit *> fields = sheet.fields();
    ASSERT_EQ(fields.size(), 3);
    // Some platforms give a test window no focus at all, so a null focus widget is accepted as
    // well.
    EXPECT_TRUE(fields.front()->hasFocus() || QApplication::focusWidget() == nullptr || fields.front() == QApplication::focusWidget());
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    EXPECT_EQ(sheet.previewText(), QStringLiteral("\u2014"));
    fields.at(0)->setText(QStringLiteral("spam"));
    fields.at(1)->setText(QStringLiteral("3"));
    // Two answers out of three are not enough: one blank prompt holds Send back.
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    fields.at(2)->setText(QStringLiteral("again"));
    ASSERT_TRUE(sheet.sendButton()->isEnabled());
    // Read before the click, so that it can be compared with the line rebuilt below from the
    // answers the callback received.
    const QString preview = sheet.previewText();
    sheet.sendButton()->click();
    ASSERT_TRUE(sent);
    EXPECT_EQ(request.command.line(request.mynick, request.favorite, *sent), preview);
    EXPECT_TRUE(preview.contains(QStringLiteral("!ban bob spam 3 again")));

    // An answer that makes the line too long disables Send again.
    HubUserCommandSheet longer(request, {});
    // The other two prompts get valid answers, so only the length of the line can keep Send
    // disabled.
    longer.fields().at(0)->setText(QString(1100, QLatin1Char('x')));
    longer.fields().at(1)->setText(QStringLiteral("1"));
    longer.fields().at(2)->setText(QStringLiteral("1"));
    EXPECT_FALSE(longer.sendButton()->isEnabled());
}

}
