// The link router: links held until the shell is ready, delivered in order, each read once.
#include "BrindleApp/app/LinkRouter.h"
#include "AppLocalization/LanguageSelection.h"

#include <gtest/gtest.h>

namespace {
// A tree root in Base32: 39 characters, enough for 192 bits.
const QString kRoot = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

// Every hook call, in order, as "hub …", "magnet …" or "report …".
struct Recorder {
    // One list for all three hooks, so the order between different kinds of call is checked too.
    QStringList calls;
    // The hooks keep this recorder's address, so it must stay in place and alive for as long as
    // the router may call them.
    void attach(LinkRouter &router)
    {
        router.showHub = [this](const QString &a) { calls.append(QStringLiteral("hub ") + a); };
        router.showMagnet = [this](const MagnetLink &m) { calls.append(QStringLiteral("magnet ") + m.root()); };
        router.report = [this](const QString &t) { calls.append(QStringLiteral("report ") + t); };
    }
};
}

TEST(LinkRouter, HoldsSixteenUntilReadyAndDeliversThemInOrder)
{
    LanguageSelection::shared().select(AppLanguage::russian);
    LinkRouter router;
    Recorder recorder;
    recorder.attach(router);
    QStringList expected;
    // Seventeen links go in, one more than the router holds. The expected text is the normalised
    // address, with the default port 411 and a closing slash added.
    for (int i = 0; i < 17; ++i) {
        const QString link = QStringLiteral("dchub://hub%1.example.org").arg(i);
        router.open(link);
        if (i < 16)
            expected.append(QStringLiteral("hub dchub://hub%1.example.org:411/").arg(i));
    }
    EXPECT_TRUE(recorder.calls.isEmpty());
    EXPECT_EQ(router.pending().size(), 16);
    router.ready();
    EXPECT_TRUE(router.isReady());
    EXPECT_TRUE(router.pending().isEmpty());
    EXPECT_EQ(recorder.calls, expected); // the seventeenth is neither delivered nor reported

    // A second ready() must not replay links that have already gone out.
    recorder.calls.clear();
    router.ready();
    EXPECT_TRUE(recorder.calls.isEmpty());
    // Once the router is ready, a link goes to its hook inside open() and is not queued first.
    router.open(QStringLiteral("magnet:?xt=urn:tree:tiger:") + kRoot);
    EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("magnet ") + kRoot});
    EXPECT_TRUE(router.pending().isEmpty());
}

TEST(LinkRouter, ARefusedLinkIsReportedOnceAndTheOthersStillGo)
{
    // The reports are compared word for word below, so the interface language has to be fixed
    // first.
    LanguageSelection::shared().select(AppLanguage::russian);
    LinkRouter router;
    Recorder recorder;
    recorder.attach(router);
    router.open(QStringLiteral("adcs://a.example.org:2780"));
    router.open(QStringLiteral("magnet:?xt=urn:btih:abc"));
    router.open(QStringLiteral("magnet:?xt=urn:tree:tiger:") + kRoot + QStringLiteral("&xl=5"));
    // Held as it came, long or not: only delivery reads it.
    const QString long5000 = QStringLiteral("dchub://") + QString(4992, QLatin1Char('a'));
    // Eight characters of scheme and 4992 of host make a link of 5000 characters.
    router.open(long5000);
    EXPECT_EQ(router.pending().last(), long5000);
    EXPECT_TRUE(recorder.calls.isEmpty());
    router.ready();
    // Four links give four calls in the order they were opened. The refusal in second place does
    // not stop the magnet behind it, and the explicit port 2780 is kept.
    EXPECT_EQ(recorder.calls,
              (QStringList{QStringLiteral("hub adcs://a.example.org:2780/"),
                           QStringLiteral("report Это ссылка BitTorrent. KestrixDC++ открывает ссылки Direct Connect, в которых есть TTH."),
                           QStringLiteral("magnet ") + kRoot, QStringLiteral("report Ссылка слишком длинная, и она не открыта.")}));
}

TEST(LinkRouter, HooksNotSetDoNothing)
{
    // Without hooks, a held good link, a held unreadable one and a link opened after ready() must
    // all pass through without a call to an empty function, and none may stay pending.
    LinkRouter router;
    router.open(QStringLiteral("dchub://a.example.org"));
    router.open(QStringLiteral("nonsense"));
    router.ready();
    router.open(QStringLiteral("magnet:?xt=urn:tree:tiger:") + kRoot);
    EXPECT_TRUE(router.pending().isEmpty());
}
