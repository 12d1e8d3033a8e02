// Rows of the favourite hub list: which hubs are listed, their names, states, scopes and search.
#include "BrindleApp/hubdirectory/FavoriteHubRow.h"

#include "AppLocalization/L10n.h"

#include <gtest/gtest.h>

namespace {
using Status = FavoriteHubRow::Status;
using Scope = FavoriteHubScope;

// The values are positional: address, nickname, encoding, name, description, group, two flags and
// the search interval. Name, description and group are all strings, so swapping them would still
// compile and quietly change what the tests below check.
HubFavorite favourite(const QString &address, const QString &name = {}, const QString &group = {})
{
    return HubFavorite{address, QStringLiteral("me"), QStringLiteral("utf8"), name, {}, group, false, false, std::nullopt};
}

FavoriteHubListState state()
{
    FavoriteHubListState s;
    // This favourite has no name, session, retry or problem, which leaves it with nothing but its
    // address to show.
    s.favorites = {favourite(QStringLiteral("dchub://fav.example:411/")),
                   favourite(QStringLiteral("dchub://open.example:411/"), QStringLiteral("Zed"), QStringLiteral("Work"))};
    // The titles take the naming rule through its cases: a favourite's own name wins over the
    // title, a title is cut at its separator, a title with nothing before the separator is kept
    // whole, and no title at all falls back to the host.
    s.openHubs = {{QStringLiteral("dchub://open.example:411/"), QStringLiteral("open.example"), QStringLiteral("me"),
                   QStringLiteral("Open Hub"), 42},
                  {QStringLiteral("adc://tag.example:5000/"), QStringLiteral("tag.example"), QStringLiteral("nick"),
                   QStringLiteral(" Short  - tagline - more"), std::nullopt},
                  {QStringLiteral("adc://bare.example:5000/"), QStringLiteral("bare.example"), QStringLiteral("n"),
                   QStringLiteral(" - nothing before"), 3},
                  {QStringLiteral("adc://fresh.example:5000/"), QStringLiteral("fresh.example"), QStringLiteral("n"),
                   std::nullopt, std::nullopt}};
    // tag.example and fresh.example are left out on purpose, since an open hub without a status
    // entry is a case of its own.
    s.statuses = {{QStringLiteral("dchub://open.example:411/"), Status::connected},
                  {QStringLiteral("adc://bare.example:5000/"), Status::disabled}};
    // The second key cannot be parsed as an address, so no host can be taken from it and the row
    // has to show the key itself.
    s.retries = {{QStringLiteral("nmdcs://again.example:411/"), {2, QDateTime::fromSecsSinceEpoch(1700000000)}},
                 {QStringLiteral("not an address"), {1, QDateTime::fromSecsSinceEpoch(1700000000)}}};
    s.problems = {{QStringLiteral("nmdcs://again.example:411/"), QStringLiteral("Refused")}};
    return s;
}

// Returns a reference into rows, so the vector must outlive it; the tests keep theirs in a local.
// The static fallback gives a missing id something valid to refer to, so the test records a
// failure and goes on.
const FavoriteHubRow &byId(const std::vector<FavoriteHubRow> &rows, const char *id)
{
    for (const FavoriteHubRow &r : rows) {
        if (r.id == QLatin1String(id))
            return r;
    }
    static FavoriteHubRow none;
    ADD_FAILURE() << "no row " << id;
    return none;
}
}

TEST(FavoriteHubRows, WhichHubsAreListedAndHow)
{
    const auto rows = FavoriteHubRows::allRows(state());
    // Two favourites and four open hubs share open.example, which makes five rows, and the two
    // retries bring two more addresses. The problem entry belongs to one of those retries and adds
    // none.
    ASSERT_EQ(rows.size(), 7u);
    const auto &fav = byId(rows, "dchub://fav.example:411/");
    // An unnamed favourite shows its full address, whereas an unnamed open hub or a retry shows
    // only the host.
    EXPECT_EQ(fav.name, fav.id);
    EXPECT_EQ(fav.status, Status::offline);
    EXPECT_EQ(fav.users, 0);
    EXPECT_EQ(fav.statusTitle(), L10n::tr(ru("Отключён")));
    // An open favourite has one row, with the open hub's count.
    const auto &open = byId(rows, "dchub://open.example:411/");
    EXPECT_TRUE(open.isFavorite);
    EXPECT_EQ(open.users, 42);
    // The cut is at the first " - " and the rest is trimmed: " Short  - tagline - more" gives
    // "Short", where a cut at the last one would keep the tagline.
    EXPECT_EQ(byId(rows, "adc://tag.example:5000/").name, QStringLiteral("Short"));
    // With a session but no status entry a hub counts as connecting; without a session, as for
    // fav.example, it is offline.
    EXPECT_EQ(byId(rows, "adc://tag.example:5000/").status, Status::connecting);
    EXPECT_EQ(byId(rows, "adc://bare.example:5000/").name, QStringLiteral(" - nothing before"));
    EXPECT_EQ(byId(rows, "adc://fresh.example:5000/").name, QStringLiteral("fresh.example"));
    const auto &again = byId(rows, "nmdcs://again.example:411/");
    EXPECT_EQ(again.name, QStringLiteral("again.example"));
    EXPECT_EQ(again.status, Status::retrying);
    // Neither a favourite nor an open hub supplies a nickname for this address.
    EXPECT_TRUE(again.nickname.isEmpty());
    EXPECT_EQ(again.statusHelp(), L10n::tr(ru("{0}Попытка {1}.", QStringLiteral("Refused. "), QStringLiteral("2"))));
    EXPECT_EQ(byId(rows, "not an address").name, QStringLiteral("not an address"));
}

// One row is changed step by step, so each check depends on the fields left by the lines above it,
// and moving a block changes what it tests.
TEST(FavoriteHubRows, StatusTexts)
{
    FavoriteHubRow r;
    r.status = Status::retrying;
    EXPECT_EQ(r.statusTitle(), L10n::tr(ru("Ждёт повтора")));
    EXPECT_EQ(r.statusHelp(), r.statusTitle());
    r.problem = QStringLiteral("Timed out");
    r.attempt = 1;
    // A first attempt is not counted out loud: only the problem remains, still with the ". " that
    // would join it to the attempt sentence.
    EXPECT_EQ(r.statusHelp(), QStringLiteral("Timed out. "));
    r.problem.reset();
    r.attempt = 3;
    EXPECT_EQ(r.statusHelp(), L10n::tr(ru("{0}Попытка {1}.", QString(), QStringLiteral("3"))));
    r.status = Status::offline;
    r.movedTo = QStringLiteral("adc://new.example:5000/");
    EXPECT_EQ(r.statusTitle(), L10n::tr(ru("Переадресован")));
    EXPECT_EQ(r.statusHelp(), L10n::tr(ru("Переадресован на {0}", *r.movedTo)));
    r.problem = QStringLiteral("Bad password");
    // A problem outranks a redirect: movedTo is still set here, yet both the title and the help
    // now speak of the error.
    EXPECT_EQ(r.statusTitle(), L10n::tr(ru("Ошибка")));
    EXPECT_EQ(r.statusHelp(), QStringLiteral("Bad password"));
}

TEST(FavoriteHubRows, ScopesAndSearch)
{
    const auto s = state();
    const auto ids = [&s](const Scope &scope, const QString &filter) {
        QStringList out;
        for (const FavoriteHubRow &r : FavoriteHubRows::rows(s, scope, filter))
            out.append(r.id);
        return out;
    };
    EXPECT_EQ(ids(Scope{Scope::Kind::connected, {}}, {}).size(), 5); // open, tag, fresh and both retries
    // bare.example has an open session, but its disabled status keeps it out. With the offline
    // favourite gone too, five of the seven rows remain.
    EXPECT_FALSE(ids(Scope{Scope::Kind::connected, {}}, {}).contains(QStringLiteral("adc://bare.example:5000/")));
    EXPECT_EQ(ids(Scope::named(QStringLiteral("Work")), {}), QStringList{QStringLiteral("dchub://open.example:411/")});
    // Hubs that are not favourites count as ungrouped, so only the one in "Work" drops out: 7 - 1
    // = 6.
    EXPECT_EQ(ids(Scope{Scope::Kind::ungrouped, {}}, {}).size(), 6);
    EXPECT_EQ(ids(Scope{}, QStringLiteral("WORK")), QStringList{QStringLiteral("dchub://open.example:411/")});
    // The search ignores accents as well as case, but the next checks show that it does not trim
    // the filter or look at status titles.
    EXPECT_EQ(ids(Scope{}, QStringLiteral("zéd")), QStringList{QStringLiteral("dchub://open.example:411/")});
    EXPECT_TRUE(ids(Scope{}, QStringLiteral(" Zed")).isEmpty());
    EXPECT_TRUE(ids(Scope{}, QStringLiteral("Отключён")).isEmpty());
    // Sorted by name, file-browser style.
    const auto all = FavoriteHubRows::rows(s, Scope{}, {});
    // By plain character codes a capital Z would come before "fresh.example", so its last place
    // shows that sorting ignores case.
    EXPECT_EQ(all.back().name, QStringLiteral("Zed"));
}

// Why the hub the user asked for is not joined: only while it has no session, waits for no retry
// and has a problem; named by its favourite's name when it is one.
TEST(FavoriteHubRows, WhyTheHubAskedForIsNotJoined)
{
    struct Case {
        const char *requested;
        std::optional<QString> expected;
    };
    FavoriteHubListState s = state();
    // This address is neither a favourite, an open hub nor a retry, so the message has only the
    // address to name it by.
    s.problems.insert(QStringLiteral("adc://down.example:5000/"), QStringLiteral("Nobody took the connection"));
    // The problem is left beside a live session to show that the session silences it.
    s.problems.insert(QStringLiteral("dchub://open.example:411/"), QStringLiteral("An earlier ending"));
    s.favorites.push_back(favourite(QStringLiteral("adcs://named.example:5000/"), QStringLiteral("Named")));
    s.problems.insert(QStringLiteral("adcs://named.example:5000/"), QStringLiteral("Refused"));
    const Case cases[] = {
        {nullptr, std::nullopt}, // nothing asked for
        {"adc://down.example:5000/", QStringLiteral("adc://down.example:5000/: Nobody took the connection")},
        {"adcs://named.example:5000/", QStringLiteral("Named: Refused")}, // a favourite
        {"dchub://open.example:411/", std::nullopt},                       // joined since
        {"nmdcs://again.example:411/", std::nullopt},                      // waits for its retry: its row says why
        {"adc://fresh.example:5000/", std::nullopt},                       // no problem
    };
    for (const Case &c : cases) {
        // The state is shared by all cases, so a null request must clear the field or it would
        // keep the address of the case before.
        if (c.requested)
            s.requested = QString::fromLatin1(c.requested);
        else
            s.requested.reset();
        EXPECT_EQ(FavoriteHubRows::requestFailure(s), c.expected) << (c.requested ? c.requested : "none");
    }
}
