// The queue commands over several users: order of work, progress lines, failures and the report.
#include "BrindleApp/app/UserQueueCommands.h"
#include "AppLocalization/LanguageSelection.h"

#include <QHash>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace {
using Outcome = Result<UserQueueCommands::Matched, UserQueueCommands::Failure>;

// The three counts are, in order, files of the queue found in the user's list, files that gained
// the user as a source, and files that already have 64 sources. For ok(5, 3, 2) the report speaks
// of 3 and 2 and never mentions the 5.
Outcome ok(qsizetype matched, qsizetype added, qsizetype full) { return UserQueueCommands::Matched{matched, added, full}; }
Outcome failed(const char *text) { return Outcome::failure({QString::fromUtf8(text), false}); }
// The true flag is what marks a cancellation. An ordinary failure carries false and a text, which
// the report for a single user quotes.
Outcome cancelled() { return Outcome::failure({QString(), true}); }

// Answers after a turn of the event loop, as a real fetch would; notes overlapping calls.
QCoro::Task<Outcome> answerLater(Outcome outcome, int *inFlight, int *overlaps)
{
    // The count goes up before the coroutine first suspends. A second request started while an
    // earlier one still sleeps therefore finds the counter at 2 and is noted as an overlap.
    if (++*inFlight > 1)
        ++*overlaps;
    // Without this pause the coroutine would finish inside the call that started it, and
    // overlapping requests could never be seen.
    co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    --*inFlight;
    co_return outcome;
}

struct Commanded {
    QString report;
    QStringList progress;
    QStringList asked;
    // Stays 0 only if each list is asked for after the previous one has answered.
    int overlaps = 0;
};

// The callbacks and the coroutines hold references and pointers to the locals here. That holds up
// because waitFor returns only when the whole match is finished, so nothing uses r or inFlight
// after the return.
Commanded run(const QStringList &nicknames, const QHash<QString, Outcome> &outcomes)
{
    Commanded r;
    int inFlight = 0;
    UserQueueCommands::MatchOne matchOne = [&](QString nickname) {
        // Noted when the request is made, not when it is answered, so a user whose fetch is
        // cancelled still appears in the list.
        r.asked.append(nickname);
        // A nickname missing from the table answers as a list with no file of the queue in it.
        return answerLater(outcomes.value(nickname, ok(0, 0, 0)), &inFlight, &r.overlaps);
    };
    // waitFor keeps the event loop running while it waits; the timers behind answerLater need that
    // loop to fire.
    r.report = QCoro::waitFor(UserQueueCommands::match(nicknames, matchOne, [&](const QString &line) { r.progress.append(line); }));
    return r;
}

// With the parenthesis after it this is an ordinary call; u8 directly before a quote would be the
// literal prefix of the language.
QString u8(const char *s) { return QString::fromUtf8(s); }
}

TEST(UserQueueCommands, MatchingOneUser)
{
    // The language is shared by the whole process, so each test selects the one its expected texts
    // are written in.
    LanguageSelection::shared().select(AppLanguage::russian);
    Commanded r = run({QStringLiteral("bob")}, {{QStringLiteral("bob"), ok(0, 0, 0)}});
    EXPECT_EQ(r.report, u8("В списке bob нет файлов из очереди."));
    EXPECT_EQ(r.progress, QStringList{u8("Получаем список bob, чтобы сравнить с очередью…")});

    // For one user the reason is part of the report. With several users only the nickname of the
    // failed list is given.
    r = run({QStringLiteral("bob")}, {{QStringLiteral("bob"), failed("peer is offline")}});
    EXPECT_EQ(r.report, u8("Список bob не получен: peer is offline"));

    LanguageSelection::shared().select(AppLanguage::english);
    r = run({QStringLiteral("bob")}, {{QStringLiteral("bob"), ok(5, 3, 2)}});
    EXPECT_EQ(r.report, u8("New source for 3 files in the queue: bob. 2 files more already have 64 sources."));
    EXPECT_EQ(r.progress, QStringList{u8("Getting the list of bob to match it with the queue…")});
    // Puts the shared language back, so that the English choice does not leak into whatever runs
    // next in this process.
    LanguageSelection::shared().select(AppLanguage::russian);
}

TEST(UserQueueCommands, MatchingSeveralUsersOneAfterAnother)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QStringList users{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The total adds up only the new sources: 2 from a and 3 from c give 5. The failure of b does
    // not end the run, and the one full file of c is not mentioned in this form of the report.
    Commanded r = run(users, {{QStringLiteral("a"), ok(4, 2, 0)}, {QStringLiteral("b"), failed("x")}, {QStringLiteral("c"), ok(9, 3, 1)}});
    EXPECT_EQ(r.report, u8("Новые источники для 5 файлов из очереди. Список b не получен."));
    EXPECT_EQ(r.progress, (QStringList{u8("Сравниваем с очередью: 1 из 3, a…"), u8("Сравниваем с очередью: 2 из 3, b…"),
                                       u8("Сравниваем с очередью: 3 из 3, c…")}));
    EXPECT_EQ(r.asked, users);
    EXPECT_EQ(r.overlaps, 0);

    // When every list fails, the sentence about no new sources still comes first, then one
    // sentence for each failure in the order the users were given.
    r = run({QStringLiteral("a"), QStringLiteral("b")}, {{QStringLiteral("a"), failed("x")}, {QStringLiteral("b"), failed("y")}});
    EXPECT_EQ(r.report, u8("В списках выбранных пользователей нет новых источников для очереди. Список a не получен. Список b не получен."));

    // No users at all gets the wording for several users, and no progress line since nobody is
    // asked.
    r = run({}, {});
    EXPECT_EQ(r.report, u8("В списках выбранных пользователей нет новых источников для очереди."));
    EXPECT_TRUE(r.progress.isEmpty());

    // Cancellation stops at once: no summary, later users untouched.
    r = run(users, {{QStringLiteral("a"), ok(1, 1, 0)}, {QStringLiteral("b"), cancelled()}});
    // The source already added from a is not reported once b is cancelled.
    EXPECT_EQ(r.report, u8("Сравнение с очередью остановлено."));
    EXPECT_EQ(r.asked, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(UserQueueCommands, RemovingUsersCountsDistinctFiles)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    const QUuid f1 = QUuid::createUuid(), f2 = QUuid::createUuid(), f3 = QUuid::createUuid(), f4 = QUuid::createUuid(),
                f5 = QUuid::createUuid();
    // The first set of a Removal holds files the user left; the other two hold files where the
    // user stays, and the report counts those two together. So bob gives 4 and 1, eve gives 0 and
    // 1 + 1 = 2. For several users the sets are united first: f1 and f2 are left by both bob and
    // amy but count once.
    QHash<QString, UserQueueCommands::Removal> table{
        {QStringLiteral("bob"), {{f1, f2, f3, f4}, {f5}, {}}},
        {QStringLiteral("eve"), {{}, {f1}, {f2}}},
        {QStringLiteral("amy"), {{f1, f2}, {}, {f5}}},
    };
    // A nickname that is not in the table yields an empty Removal, which is how the users with
    // nothing in the queue are made.
    const auto removeOne = [&](const QString &nick) { return table.value(nick); };
    EXPECT_EQ(UserQueueCommands::remove({QStringLiteral("bob")}, removeOne),
              u8("bob больше не источник для 4 файлов. Остаётся источником для 1 файла: других у них нет или загрузка идёт сейчас."));
    // With no file left behind, the report drops the first sentence and says only where the user
    // stays.
    EXPECT_EQ(UserQueueCommands::remove({QStringLiteral("eve")}, removeOne),
              u8("eve остаётся источником для 2 файлов: других у них нет или загрузка идёт сейчас."));
    EXPECT_EQ(UserQueueCommands::remove({QStringLiteral("nobody")}, removeOne), u8("nobody не источник ни одного файла в очереди."));
    // bob and amy leave f1–f4 (four distinct files); f5, f1, f2 are kept by someone (three).
    EXPECT_EQ(UserQueueCommands::remove({QStringLiteral("bob"), QStringLiteral("amy"), QStringLiteral("eve")}, removeOne),
              u8("Выбранные пользователи больше не источники для 4 файлов. Остаются у 3 файлов: других источников нет или загрузка "
                 "идёт сейчас."));
    // A file can be counted as left and as kept in one report, as f1 is above; here both counts
    // are zero, and the empty selection below reads the same.
    EXPECT_EQ(UserQueueCommands::remove({QStringLiteral("x"), QStringLiteral("y")}, removeOne),
              u8("Выбранные пользователи не убраны ни из одного файла очереди."));
    EXPECT_EQ(UserQueueCommands::remove({}, removeOne), u8("Выбранные пользователи не убраны ни из одного файла очереди."));
}
