// The import summary's lines, buttons and answers.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/app/shell/LegacyImportSummary.h"

#include <gtest/gtest.h>

#include <algorithm>

// GoogleTest finds this overload through the argument's namespace, so it has to stand at global
// scope beside QString. Without it a failed comparison would not print the string as readable
// text.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

using namespace LegacyImportSummary;

namespace {
// The expected strings are Russian literals and the language selection is one shared object, so it
// is set before each test instead of being relied on from an earlier one.
class LegacyImportSummaryTest : public ::testing::Test {
protected:
    void SetUp() override { LanguageSelection::shared().select(AppLanguage::russian); }
    // Builds the alert anew on each call, so a change to the input shows at once. The split keeps
    // empty parts, so a blank line would count towards the size.
    static QStringList lines(const Input &input) { return alert(input).informative.split(QLatin1Char('\n')); }
};
}

TEST_F(LegacyImportSummaryTest, AnEmptyImportShowsTheFixedLinesAndTwoButtons)
{
    const Input input;
    const Alert a = alert(input);
    EXPECT_EQ(a.message, QStringLiteral("Перенести из EiskaltDC++?"));
    EXPECT_EQ(a.buttons, (QStringList{QStringLiteral("Перенести"), QStringLiteral("Отмена")}));
    EXPECT_FALSE(a.checkBox);
    // A trailing line break would give the split below a fifth, empty entry.
    EXPECT_FALSE(a.informative.endsWith(QLatin1Char('\n')));
    const QStringList l = lines(input);
    // An ASSERT, because the indexing that follows would run past the end of a shorter list.
    ASSERT_EQ(l.size(), 4);
    EXPECT_EQ(l[0], QStringLiteral("Хабов: 0; при запуске подключаются 0, как у него"));
    EXPECT_EQ(l[1], QStringLiteral("Людей в избранном: 0; имён по CID известно 0"));
    // Just the start is compared: what follows "на" is left open here.
    EXPECT_TRUE(l[2].startsWith(QStringLiteral("Файлов в очереди: 0 на "))) << l[2].toStdString();
    EXPECT_EQ(l[3], QStringLiteral("Ничего не запустится: всё встанет под удержание, как очередь после перезапуска."));
}

TEST_F(LegacyImportSummaryTest, OptionalLinesFollowTheirConditions)
{
    // One input is changed step by step, so the later expectations rest on the fields set before
    // them.
    Input input;
    input.connection.downloadDirectory = QStringLiteral("/srv/dl");
    // The reasons of both lists are added up by their text: "дубль" has 1 here and 4 in the queue,
    // which gives the 5 expected below, while "нет адреса" stays at 2.
    input.favourites.left = {{QStringLiteral("нет адреса"), 2}, {QStringLiteral("дубль"), 1}};
    input.queue.left = {{QStringLiteral("дубль"), 4}};
    input.favourites.renamed = 3;
    input.favourites.passwords = 0;
    input.shares = {{QStringLiteral("Музыка"), QStringLiteral("/m")}, {QStringLiteral("Кино"), QStringLiteral("/k")}};
    QStringList l = lines(input);
    // contains() on the list matches a whole line, so the full wording is pinned. Absence is
    // checked on the joined text instead, where a fragment is enough to betray the line.
    EXPECT_TRUE(l.contains(QStringLiteral("Соединение, как у EiskaltDC++: загрузки в /srv/dl.")));
    EXPECT_TRUE(l.contains(QStringLiteral("Не переносится: дубль: 5; нет адреса: 2")));
    EXPECT_TRUE(l.contains(QStringLiteral("Хабов со своим псевдонимом старого клиента: 3. Там он заменён на ваш здешний, иначе два "
                                          "клиента придут на хаб под одним именем.")));
    EXPECT_TRUE(l.contains(QStringLiteral("В раздачу: «Музыка» (/m), «Кино» (/k). Многие хабы не пускают без минимальной раздачи.")));
    EXPECT_FALSE(l.join(QString()).contains(QStringLiteral("Паролей")));

    // An old nickname offered: the rename line goes, the check box comes.
    input.oldNickname = QStringLiteral("старый");
    EXPECT_FALSE(lines(input).join(QString()).contains(QStringLiteral("псевдонимом")));
    EXPECT_EQ(alert(input).checkBox,
              QStringLiteral("Входить на хабы под ником старый, как EiskaltDC++ (тогда не запускайте их одновременно)"));

    // keepsPasswords is still false here, so a count above zero brings the line up. Setting the
    // flag below takes it away with the count unchanged.
    input.favourites.passwords = 2;
    EXPECT_TRUE(lines(input).contains(QStringLiteral("Паролей найдено: 2. Связка ключей не отвечает, поэтому они не переносятся: пароль хаба нужно ввести здесь заново.")));
    input.keepsPasswords = true;
    EXPECT_FALSE(lines(input).join(QString()).contains(QStringLiteral("Паролей найдено")));
    // The closing line stays last however many optional lines come before it.
    EXPECT_EQ(lines(input).last(), QStringLiteral("Ничего не запустится: всё встанет под удержание, как очередь после перезапуска."));
}

TEST_F(LegacyImportSummaryTest, TheAnswerDependsOnTheOwnQueueAndTheCheckBox)
{
    Input fresh;
    fresh.oldNickname = QStringLiteral("старый");
    // Copied after the nickname is set, so both inputs offer the check box and differ just in the
    // queue.
    Input busy = fresh;
    // The three own entries split into 2 that can be replaced and 1 with progress, and the text
    // must name all three numbers.
    busy.ownQueue = 3;
    busy.queue.replaced = 2;
    busy.queue.keptWithProgress = 1;
    // An own queue adds a button in the middle, which moves cancel from index 1 to index 2.
    EXPECT_EQ(alert(busy).buttons,
              (QStringList{QStringLiteral("Заменить очередь"), QStringLiteral("Добавить к очереди"), QStringLiteral("Отмена")}));
    EXPECT_TRUE(lines(busy).contains(QStringLiteral("В очереди здесь уже 3 файлов. «Заменить» уберёт 2 из них, по которым не скачано "
                                                    "ни байта, и оставит 1 с прогрессом. «Добавить» оставит всё как есть.")));
    struct Case {
        const Input *input;
        // An index into the buttons of the alert for the same input; -1 stands for no button and
        // counts as cancel.
        int button;
        bool checked;
        Choice choice;
        bool usesOld;
    };
    // Index 1 cancels for the fresh input but adds for the busy one, so an answer can't be read
    // without the input it was asked for. Cancelling drops the old nickname even with the box
    // ticked.
    const Case cases[] = {
        {&fresh, 0, true, Choice::add, true},      {&fresh, 1, true, Choice::cancel, false},
        {&fresh, -1, true, Choice::cancel, false}, {&busy, 0, true, Choice::replace, true},
        {&busy, 1, false, Choice::add, false},     {&busy, 2, true, Choice::cancel, false},
    };
    for (const Case &c : cases) {
        const auto [choice, usesOld] = answer(*c.input, c.button, c.checked);
        EXPECT_EQ(choice, c.choice) << c.button;
        EXPECT_EQ(usesOld, c.usesOld) << c.button;
    }
    // With no old nickname there is no check box to tick, so a checked value passed in must not
    // count.
    Input noNick;
    EXPECT_FALSE(answer(noNick, 0, true).second);
}

TEST_F(LegacyImportSummaryTest, PlacesOutsideTheDownloadFolderTheHomeShareAndLocalHubsAreSpokenOf)
{
    Input input;
    input.outside = {QStringLiteral("/home/u/.config/autostart/evil.desktop"), QStringLiteral("/home/u/.local/bin/ls")};
    input.downloadRoots = {QStringLiteral("/home/u/Downloads/DC++")};
    input.shares = {{QStringLiteral("all"), QStringLiteral("/home/u")}};
    input.exposingHome = {QStringLiteral("/home/u")};
    input.favourites.localNotAutomatic = 2;
    const Alert a = alert(input);
    const QStringList l = lines(input);
    // Compares the beginnings of lines, because these lines go on after the part that matters
    // here. It refers to l, which has to outlive it.
    const auto has = [&l](const QString &start) {
        return std::any_of(l.begin(), l.end(), [&](const QString &line) { return line.startsWith(start); });
    };
    EXPECT_TRUE(has(QStringLiteral("Вне папки загрузок (/home/u/Downloads/DC++) файлов: 2."))) << a.informative.toStdString();
    EXPECT_TRUE(has(QStringLiteral("Внимание: /home/u — домашняя папка"))) << a.informative.toStdString();
    EXPECT_TRUE(has(QStringLiteral("Хабов в локальной сети или на этом компьютере: 2;"))) << a.informative.toStdString();
    // Each place on its own line, as the other client wrote it.
    EXPECT_EQ(a.details, input.outside.join(QLatin1Char('\n')));

    // The separate question about the same places has its own two buttons, yet must list the
    // places exactly as the summary's details do.
    const Alert question = outsideAlert(input.outside, input.downloadRoots);
    EXPECT_EQ(question.buttons, (QStringList{QStringLiteral("Перенести и их"), QStringLiteral("Не переносить")}));
    EXPECT_EQ(question.details, a.details);
    EXPECT_TRUE(question.informative.contains(QStringLiteral("2 файлов вне /home/u/Downloads/DC++"))) << question.informative.toStdString();

    // Nothing of it without such places.
    const Alert plain = alert(Input{});
    EXPECT_TRUE(plain.details.isEmpty());
    EXPECT_FALSE(plain.informative.contains(QStringLiteral("Вне папки загрузок")));
}
