// The connect window's draft: preparing, choosing and typing favourites, giving back what was
// typed before, the tokens, and whether the form may be sent.
#include "BrindleApp/hubwindow/HubConnectionDraft.h"

#include <gtest/gtest.h>

namespace {
HubFavorite favorite(const char *address, const char *nick, const char *encoding)
{
    HubFavorite f;
    f.address = QString::fromUtf8(address);
    f.nickname = QString::fromUtf8(nick);
    f.encoding = QString::fromUtf8(encoding);
    return f;
}

const HubFavorite alpha = favorite("dchub://alpha.example:411/", "alf", "windows1251");
const HubFavorite beta = favorite("adc://beta.example:411/", "bet", "utf8");
// Must stay below alpha and beta: these objects are initialised from top to bottom, and the vector
// copies both.
const std::vector<HubFavorite> favorites{alpha, beta};

// Stands for one edit in the address field: the text is stored first, then addressDidChange
// matches it against the favourites. Calling setAddress by itself leaves out that second step.
void type(HubConnectionDraft &draft, const char *address)
{
    draft.setAddress(QString::fromUtf8(address));
    draft.addressDidChange(favorites);
}
}

TEST(HubConnectionDraft, AFreshDraftAndPreparing)
{
    HubConnectionDraft draft;
    EXPECT_FALSE(draft.canSubmit());
    EXPECT_EQ(draft.encoding(), HubTextEncoding::utf8);

    draft.prepare(std::nullopt, QStringLiteral("me"));
    EXPECT_EQ(draft.nickname(), QStringLiteral("me"));
    EXPECT_TRUE(draft.address().isEmpty());

    draft.setAddress(QStringLiteral("typed"));
    draft.isPresented = true;
    // Both tokens are read while the window counts as open. The next prepare brings no favourite,
    // so it must leave address and request alone, yet still renew the focus token and take over
    // the new default nickname.
    const QUuid request = draft.requestID();
    const QUuid focus = draft.focusToken();
    draft.prepare(std::nullopt, QStringLiteral("other"));
    EXPECT_EQ(draft.address(), QStringLiteral("typed")) << "an open window keeps what was typed";
    EXPECT_EQ(draft.requestID(), request);
    EXPECT_NE(draft.focusToken(), focus);
    EXPECT_EQ(draft.defaultNickname, QStringLiteral("other"));

    draft.prepare(alpha, QStringLiteral("other"));
    EXPECT_EQ(draft.address(), alpha.address) << "a favourite refills even an open window";
    EXPECT_EQ(draft.encoding(), HubTextEncoding::windows1251);
    EXPECT_EQ(draft.selectedFavorite(), alpha.address);
    EXPECT_NE(draft.requestID(), request);
}

TEST(HubConnectionDraft, OddEncodingsAndExactRecentMatches)
{
    HubConnectionDraft draft;
    // koi8-r is no encoding the draft can take, so choosing this favourite falls back to utf8
    // instead of failing.
    draft.choose(favorite("adc://x:411/", "n", "koi8-r"));
    EXPECT_EQ(draft.encoding(), HubTextEncoding::utf8);
    draft.defaultNickname = QStringLiteral("me");
    // The upper-case scheme is enough to miss: a recent address is compared as written, unlike a
    // typed one, which is matched by its canonical form. On a miss the nickname n from the chosen
    // favourite gives way to the default one.
    draft.selectRecent(QStringLiteral("DCHUB://alpha.example:411/"), favorites);
    EXPECT_EQ(draft.nickname(), QStringLiteral("me")) << "only an exact address is the favourite";
    EXPECT_FALSE(draft.selectedFavorite());
    draft.selectRecent(alpha.address, favorites);
    EXPECT_EQ(draft.nickname(), QStringLiteral("alf"));
}

TEST(HubConnectionDraft, TypingAFavouriteAdoptsItAndTypingAwayGivesTheFormerValuesBack)
{
    HubConnectionDraft draft;
    draft.setNickname(QStringLiteral("mine"));
    type(draft, "alpha.example");
    EXPECT_EQ(draft.selectedFavorite(), alpha.address) << "the same canonical form";
    EXPECT_EQ(draft.nickname(), QStringLiteral("alf"));
    EXPECT_EQ(draft.encoding(), HubTextEncoding::windows1251);
    const QUuid request = draft.requestID();

    // Going straight from one favourite to another must not save alf as the user's own value. The
    // nickname runs mine, alf, bet and then, at an address no favourite has, back to mine.
    type(draft, "adc://beta.example");
    EXPECT_EQ(draft.selectedFavorite(), beta.address);
    EXPECT_EQ(draft.nickname(), QStringLiteral("bet"));
    type(draft, "adc://beta.example.org");
    EXPECT_FALSE(draft.selectedFavorite());
    EXPECT_EQ(draft.nickname(), QStringLiteral("mine")) << "the values from before the first adoption";
    EXPECT_EQ(draft.encoding(), HubTextEncoding::utf8);
    EXPECT_EQ(draft.requestID(), request) << "typing begins no new request";

    // An edited nickname survives leaving the favourite; the adopted encoding stays with it.
    type(draft, "alpha.example");
    // With the nickname no longer the adopted alf, nothing is given back on leaving, so the
    // encoding stays windows1251 although it was utf8 before.
    draft.setNickname(QStringLiteral("edited"));
    type(draft, "not a hub address");
    EXPECT_FALSE(draft.selectedFavorite());
    EXPECT_EQ(draft.nickname(), QStringLiteral("edited"));
    EXPECT_EQ(draft.encoding(), HubTextEncoding::windows1251);
}

TEST(HubConnectionDraft, SelectingTheFavouriteItStandsForWritesNothing)
{
    HubConnectionDraft draft;
    draft.choose(alpha);
    const QUuid request = draft.requestID();
    // The shorter text still has alpha's canonical form, and nickname and encoding are unchanged,
    // so the draft already stands for alpha and selectFavorite leaves it alone. The changed
    // nickname below breaks that match and makes it write again.
    draft.setAddress(QStringLiteral("alpha.example"));
    draft.selectFavorite(alpha);
    EXPECT_EQ(draft.requestID(), request);
    EXPECT_EQ(draft.address(), QStringLiteral("alpha.example"));
    draft.setNickname(QStringLiteral("someone"));
    draft.selectFavorite(alpha);
    EXPECT_NE(draft.requestID(), request);
    EXPECT_EQ(draft.nickname(), QStringLiteral("alf"));
}

TEST(HubConnectionDraft, ClosingKeepsTheDraftAndABlankNicknameCounts)
{
    HubConnectionDraft draft;
    draft.choose(alpha);
    draft.setError(QStringLiteral("failed"));
    const QUuid request = draft.requestID();
    draft.didClose();
    EXPECT_EQ(draft.address(), alpha.address);
    EXPECT_EQ(draft.selectedFavorite(), alpha.address);
    EXPECT_FALSE(draft.error());
    EXPECT_NE(draft.requestID(), request);
    // The address is still alpha's, so the nickname decides here; a single space is not trimmed to
    // nothing.
    draft.setNickname(QStringLiteral(" "));
    EXPECT_TRUE(draft.canSubmit());
}
