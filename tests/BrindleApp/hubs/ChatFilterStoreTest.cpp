// The chat filter: folding, limits, refusals, exact phrase removal and what is stored.
#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/ChatFilterStore.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Accented and Cyrillic literals decode as UTF-8 here whatever the local eight-bit encoding is.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

struct Filter : ::testing::Test {
    QTemporaryDir dir;
    // Declared after dir because members are built in order and this one needs the path; teardown
    // runs in reverse, so the directory outlives it.
    UserDefaults defaults{dir.path()};
};

}

TEST_F(Filter, IgnoredNicksFoldCaseAndDiacritics)
{
    ChatFilterStore filter(&defaults);
    // Two of five entries survive: "BOB " trims and folds to the bob already listed, the blank
    // trims to nothing, and 129 characters is too long.
    filter.ignore({u("Alice"), u("bob"), u("BOB "), u("  "), QString(129, u'x')});
    EXPECT_EQ(filter.ignored(), QStringList({u("Alice"), u("bob")}));
    for (const char *from : {"alice", " ALICE", "Alíce", "ÀLICE"})
        EXPECT_TRUE(filter.hides(u(from), u("hi"))) << from;
    // The whole folded nick is compared, so a shared beginning does not match.
    EXPECT_FALSE(filter.hides(u("alicia"), u("hi")));
    // Folding serves comparison only; the spelling first given is what gets stored.
    EXPECT_EQ(defaults.stringList(ChatFilterStore::ignoredKey), QStringList({u("Alice"), u("bob")}));
    filter.unignore({u("ALICE")});
    EXPECT_EQ(filter.ignored(), QStringList{u("bob")});
}

TEST_F(Filter, PhrasesFoldAndRemoveExactly)
{
    ChatFilterStore filter(&defaults);
    EXPECT_TRUE(filter.addPhrase(u(" Spam ")));
    EXPECT_TRUE(filter.hides(u("x"), u("buy SPÁM now")));
    EXPECT_FALSE(filter.hides(u("x"), u("buy spa m")));
    // A phrase that folds to one already held is refused silently, whereas a blank one sets an
    // error.
    EXPECT_FALSE(filter.addPhrase(u("SPAM")));
    EXPECT_EQ(filter.error(), std::nullopt);
    EXPECT_FALSE(filter.addPhrase(u("  ")));
    EXPECT_EQ(filter.error(), L10n::tr(ru("Фраза должна быть непустой и не длиннее {0} байт.", 128)));
    EXPECT_TRUE(filter.addPhrase(u("eggs"))); // a good edit clears the error
    EXPECT_EQ(filter.error(), std::nullopt);
    // Removal compares the stored spelling without folding, so "spam" leaves "Spam" in place.
    filter.removePhrases({u("spam")});
    EXPECT_EQ(filter.phrases(), QStringList({u("Spam"), u("eggs")}));
    filter.removePhrases({u("Spam")});
    EXPECT_EQ(filter.phrases(), QStringList{u("eggs")});
    // A phrase of combining marks only folds to nothing and hides nothing.
    EXPECT_TRUE(filter.addPhrase(u("\u0301")));
    EXPECT_FALSE(filter.hides(u("x"), u("anything")));
}

TEST_F(Filter, Limits)
{
    QStringList many;
    for (int i = 0; i < 999; ++i)
        many.append(u("nick") + QString::number(i));
    // Seeded before the store is built, since the constructor reads the saved lists.
    defaults.set(ChatFilterStore::ignoredKey, many);
    ChatFilterStore filter(&defaults);
    ASSERT_EQ(filter.ignored().size(), 999);
    // A batch goes in whole or not at all: 999 + 2 passes 1000, so neither nick is added, while
    // one alone still fits.
    filter.ignore({u("new1"), u("new2")});
    EXPECT_EQ(filter.ignored().size(), 999);
    EXPECT_EQ(filter.error(), L10n::tr(ru("В списке игнорируемых может быть не больше {0} ников.", 1000)));
    filter.ignore({u("new1")});
    EXPECT_EQ(filter.ignored().size(), 1000);
    EXPECT_EQ(filter.error(), std::nullopt);

    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(filter.addPhrase(u("phrase") + QString::number(i)));
    EXPECT_FALSE(filter.addPhrase(u("one more")));
    EXPECT_EQ(filter.error(), L10n::tr(ru("Фраз может быть не больше {0}.", 200)));
}

TEST_F(Filter, ReadingKeepsValidEntriesOnce)
{
    // The empty, repeated and 200-character entries are dropped on reading, which leaves a and b.
    defaults.set(ChatFilterStore::ignoredKey, QStringList({u("a"), QString(), u("a"), QString(200, u'x'), u("b")}));
    defaults.set(ChatFilterStore::phrasesKey, u("not a list"));
    ChatFilterStore filter(&defaults);
    EXPECT_EQ(filter.ignored(), QStringList({u("a"), u("b")}));
    EXPECT_TRUE(filter.phrases().isEmpty());
}
