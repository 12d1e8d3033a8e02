/*
 * Follows one filter list through its life: switched on before any list exists, loaded, kept after
 * a failed load, restored by a second store, switched off and forgotten. The store puts its
 * results into the rules object it was given, so the checks ask `rules` what is blocked and the
 * store what it tells the user.
 */
#include "BrindleApp/peers/IPFilterStore.h"

#include "AppLocalization/L10n.h"
#include "support/TestEnv.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The file is closed, and so flushed, when `f` goes out of scope, before the caller loads the
// path.
QString writeList(const char *name, const QByteArray &bytes)
{
    const QString path = kxtest::testHome() + QLatin1Char('/') + QString::fromLatin1(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

}

TEST(IPFilterStore, LoadSwitchForgetAndRestore)
{
    UserDefaults defaults(kxtest::testHome() + QStringLiteral("/filter-defaults"));
    IPFilterRules rules;
    IPFilterStore store(defaults, rules);
    EXPECT_EQ(store.summary(), L10n::tr(ru("Список не выбран.")));

    store.setOn(true); // no list yet: stored, but nothing blocked
    EXPECT_FALSE(rules.blocks(u"1.2.3.4"));
    // A /0 range covers all 2^32 = 4294967296 addresses, shown as 4294 million with the rest cut
    // off; the second line is the one skipped.
    const QString path = writeList("list.txt", "0.0.0.0/0\nnot an entry\n");
    store.load(path, true);
    EXPECT_TRUE(rules.blocks(u"1.2.3.4"));
    EXPECT_EQ(store.ranges(), 1);
    EXPECT_EQ(store.addresses(), Q_INT64_C(4294967296));
    EXPECT_EQ(store.skipped(), 1);
    const QLocale locale = L10n::locale();
    EXPECT_EQ(store.summary(),
              L10n::tr(ru("Диапазонов: {0} · {1}", locale.toString(1), L10n::tr(ru("{0} млн адресов", locale.toString(4294)))))
                  + L10n::tr(ru(" · строк пропущено: {0}", locale.toString(1))));

    // A failed read keeps the rules in force and shows its text.
    store.load(writeList("empty.txt", "# nothing\n"), true);
    EXPECT_EQ(store.summary(), L10n::tr(ru("В файле не нашлось ни одного диапазона адресов.")));
    EXPECT_TRUE(rules.blocks(u"1.2.3.4"));
    EXPECT_EQ(store.path(), path);

    // The next start reads the remembered list again with the remembered switch.
    IPFilterRules restartedRules;
    // Shares only `defaults` with the first store; its separate rules start empty, so a block
    // there proves the list was read again.
    IPFilterStore restarted(defaults, restartedRules);
    EXPECT_TRUE(restarted.isOn());
    EXPECT_TRUE(restartedRules.blocks(u"8.8.8.8"));

    store.setOn(false);
    EXPECT_FALSE(rules.blocks(u"1.2.3.4"));
    store.setOn(true);
    store.forget();
    EXPECT_FALSE(rules.blocks(u"1.2.3.4"));
    EXPECT_TRUE(store.isOn());
    EXPECT_EQ(store.summary(), L10n::tr(ru("Список не выбран.")));
}
