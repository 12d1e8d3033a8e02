/*
 * Checks the store of certificates confirmed for hubs and of those taken on first use, and what
 * each address then demands of a connection. The tests write through one HubPinStore and then
 * build a second over the same UserDefaults, which plays the part of a restart: both must answer
 * alike. Pins and first uses are separate maps keyed by canonical hub URL, and the switch for
 * asking about certificates decides whether a first use counts.
 */
#include "BrindleApp/hublink/HubPinStore.h"

#include "BrindleApp/platform/UserDefaults.h"
#include "support/FullDisk.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

HubAddress address(const char *text) { return HubAddress::validating(QString::fromLatin1(text)).value(); }

// The keyprint is taken from a one-byte array: equal letters give equal keyprints, and different
// letters let a test tell certificates apart.
HubKeyprint keyprint(char fill) { return HubKeyprint::fromCertificate(QByteArray(1, fill)); }

// The odd 123 ms matter: stored times are fractional seconds, so comparing with this value after
// rereading also checks that milliseconds survive the round trip.
const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

HubTLSReport report(char fill, HubTrust trust = HubTrust::unverified())
{
    return HubTLSReport{QStringLiteral("TLS 1.3"), HubCertificate(keyprint(fill), QStringLiteral("CN=hub"), {}, {}), trust};
}

// Member order matters: defaults is destroyed before folder, so UserDefaults is gone by the time
// its directory is deleted.
struct Fixture {
    QTemporaryDir folder;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(folder.path(), QStringLiteral("test.pins"));

    // Builds the stored JSON by hand, without HubPinStore::encode, so that a test can plant names
    // and values the store is meant to turn down.
    QByteArray entries(const QList<std::pair<QString, QJsonObject>> &list)
    {
        QJsonObject root;
        for (const auto &[name, value] : list)
            root.insert(name, value);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    }
    static QJsonObject pin(const QString &keyprintText, double confirmed = 722000000.5)
    {
        return QJsonObject{{QStringLiteral("keyprint"), keyprintText}, {QStringLiteral("confirmed"), confirmed}};
    }
};

}

TEST(HubPinStore, WithoutStoredDataThereAreNoPinsAndFirstUseIsAccepted)
{
    Fixture f;
    HubPinStore store(*f.defaults);
    EXPECT_TRUE(store.pins().isEmpty());
    EXPECT_FALSE(store.asksAboutCertificates());
    // A TLS address gets requirements even without a pin, whereas the dchub one at the end gets
    // none at all.
    const auto security = store.security(address("adcs://hub.example.org:2780"));
    ASSERT_TRUE(security.has_value());
    EXPECT_EQ(security->serverName, QStringLiteral("hub.example.org"));
    EXPECT_TRUE(security->acceptsUnverified);
    EXPECT_FALSE(security->pin.has_value());
    EXPECT_FALSE(security->origin.has_value());
    EXPECT_FALSE(store.security(address("dchub://hub.example.org")).has_value());
}

TEST(HubPinStore, StoredMapsAreReadWholeOrNotAtAllThenFilteredPerEntry)
{
    const QString good = keyprint('a').text();
    {
        // Five readable entries, one survivor: the others fail on an upper-case scheme, a missing
        // final slash, a name that is no address, and a lower-case keyprint. Entries that are not
        // in canonical form are dropped, not repaired.
        Fixture f;
        f.defaults->set(HubPinStore::pinsKey(),
                        f.entries({{QStringLiteral("adcs://hub.example.org:411/"), Fixture::pin(good)},
                                   {QStringLiteral("ADCS://hub.example.org:411/"), Fixture::pin(good)},
                                   {QStringLiteral("nmdcs://other.example.org:411"), Fixture::pin(good)},
                                   {QStringLiteral("not an address"), Fixture::pin(good)},
                                   {QStringLiteral("nmdcs://third.example.org:411/"), Fixture::pin(good.toLower())}}));
        HubPinStore store(*f.defaults);
        EXPECT_EQ(store.pins().keys(), QStringList{QStringLiteral("adcs://hub.example.org:411/")});
        // Stored seconds plus 978307200 give Unix seconds: 722000000.5 becomes 1700307200.5, hence
        // 1700307200500 ms.
        EXPECT_EQ(store.pins().first().confirmed, QDateTime::fromMSecsSinceEpoch(qint64((722000000.5 + 978307200.0) * 1000), Qt::UTC));
    }
    {
        Fixture f; // one entry without "confirmed" loses them all
        QJsonObject broken{{QStringLiteral("keyprint"), good}};
        f.defaults->set(HubPinStore::pinsKey(),
                        f.entries({{QStringLiteral("adcs://hub.example.org:411/"), Fixture::pin(good)},
                                   {QStringLiteral("adcs://two.example.org:411/"), broken}}));
        EXPECT_TRUE(HubPinStore(*f.defaults).pins().isEmpty());
    }
    {
        Fixture f; // stored as text instead of data
        f.defaults->set(HubPinStore::pinsKey(), QStringLiteral("{}"));
        EXPECT_TRUE(HubPinStore(*f.defaults).pins().isEmpty());
    }
    // The size bound: data of exactly 1 MiB is read, one byte more is ignored whole.
    for (qsizetype size : {qsizetype(1048576), qsizetype(1048577)}) {
        SCOPED_TRACE(size);
        Fixture f;
        QByteArray data = f.entries({{QStringLiteral("adcs://hub.example.org:411/"), Fixture::pin(good)}});
        // JSON permits trailing spaces, so the padding changes the length and nothing else: the
        // same valid entry is read at 1048576 bytes and dropped at 1048577.
        data.append(QByteArray(size - data.size(), ' '));
        ASSERT_EQ(data.size(), size);
        f.defaults->set(HubPinStore::pinsKey(), data);
        EXPECT_EQ(HubPinStore(*f.defaults).pins().size(), size == 1048576 ? 1 : 0);
    }
}

// The order of authority: a keyprint written in the address beats a confirmed pin, and an address
// without TLS gets no requirements whatever is stored for it.
TEST(HubPinStore, SecurityFollowsTheAddressKeyprintThenTheConfirmedPin)
{
    Fixture f;
    HubPinStore store(*f.defaults);
    const HubAddress hub = address("nmdcs://hub.example.org:411");
    ASSERT_TRUE(store.trust(keyprint('b'), hub, when).ok());

    const auto pinned = store.security(hub);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->pin, keyprint('b'));
    EXPECT_EQ(pinned->origin, HubPinOrigin::confirmed(when));
    EXPECT_TRUE(pinned->acceptsUnverified); // asking off: first use of other hubs still passes
    store.setAsksAboutCertificates(true);
    EXPECT_FALSE(store.security(hub)->acceptsUnverified);

    // Same host and port as the pinned hub, but the address brings its own keyprint: that one is
    // expected, an unverified certificate is refused even with asking off, and pin() reports
    // nothing although 'b' was confirmed for the URL without it.
    const QString kpText = QStringLiteral("nmdcs://hub.example.org:411/?kp=") + keyprint('c').text();
    const HubAddress withKeyprint = HubAddress::validating(kpText).value();
    store.setAsksAboutCertificates(false);
    const auto own = store.security(withKeyprint);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->pin, keyprint('c'));
    EXPECT_EQ(own->origin, HubPinOrigin::address());
    EXPECT_FALSE(own->acceptsUnverified);
    EXPECT_FALSE(store.pin(withKeyprint).has_value());

    // A pin stored under a plain address's canonical URL plays no part.
    f.defaults->set(HubPinStore::pinsKey(),
                    HubPinStore::encode({{QStringLiteral("dchub://hub.example.org:411/"), HubPin{keyprint('d').text(), when}}}));
    HubPinStore reread(*f.defaults);
    // The size of 1 shows that the dchub entry did load; it is security that leaves it out,
    // because the address does not use TLS.
    EXPECT_EQ(reread.pins().size(), 1);
    EXPECT_FALSE(reread.security(address("dchub://hub.example.org")).has_value());
    EXPECT_FALSE(reread.security(address("adc://hub.example.org:411")).has_value());
}

TEST(HubPinStore, TrustAndForgetKeepMemoryAndStoreTogether)
{
    Fixture f;
    HubPinStore store(*f.defaults);
    QSignalSpy changes(&store, &HubPinStore::pinsChanged);
    QSignalSpy notices(&store, &HubPinStore::aboutToChange);

    // An address without TLS has no certificate to pin, and one with its own keyprint already
    // names the certificate it wants. Both are refused before either signal goes out.
    const HubAddress plain = address("dchub://hub.example.org");
    const HubAddress withKeyprint =
        HubAddress::validating(QStringLiteral("adcs://hub.example.org:411/?kp=") + keyprint('e').text()).value();
    for (const HubAddress &refused : {plain, withKeyprint}) {
        const auto r = store.trust(keyprint('a'), refused, when);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), HubPinStore::Failure::notPinnable);
    }
    EXPECT_EQ(changes.count(), 0);

    // Written with capitals and port 0411, it must land under the canonical lower-case name with
    // port 411, or another spelling of the same hub would miss the pin.
    const HubAddress hub = address("ADCS://Hub.Example.org:0411/");
    ASSERT_TRUE(store.trust(keyprint('a'), hub, when).ok());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(notices.count(), 1);
    HubPinStore reread(*f.defaults);
    ASSERT_EQ(reread.pins().size(), 1);
    EXPECT_EQ(reread.pins().value(QStringLiteral("adcs://hub.example.org:411/")), (HubPin{keyprint('a').text(), when}));

    // Forgetting an address without a pin changes nothing and tells nobody.
    ASSERT_TRUE(store.forget(address("adcs://else.example.org")).ok());
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(store.forget(hub).ok());
    EXPECT_EQ(changes.count(), 2);
    EXPECT_TRUE(store.pins().isEmpty());
    EXPECT_TRUE(HubPinStore(*f.defaults).pins().isEmpty());

    QSignalSpy asks(&store, &HubPinStore::asksAboutCertificatesChanged);
    // Setting the value it already has emits nothing and writes no key, so an untouched switch
    // leaves no trace in the defaults.
    store.setAsksAboutCertificates(false);
    EXPECT_EQ(asks.count(), 0);
    EXPECT_FALSE(f.defaults->contains(HubPinStore::asksKey()));
    store.setAsksAboutCertificates(true);
    EXPECT_EQ(asks.count(), 1);
    EXPECT_EQ(f.defaults->boolValue(HubPinStore::asksKey()), true);
    EXPECT_TRUE(HubPinStore(*f.defaults).asksAboutCertificates());
}

TEST(HubPinStore, AtTwoThousandPinsOnlyReplacementsAreAccepted)
{
    Fixture f;
    QMap<QString, HubPin> many;
    for (int i = 0; i < HubPinStore::maximumPins; ++i)
        many.insert(QStringLiteral("adcs://hub%1.example.org:411/").arg(i), HubPin{keyprint('a').text(), when});
    f.defaults->set(HubPinStore::pinsKey(), HubPinStore::encode(many));
    HubPinStore store(*f.defaults);
    ASSERT_EQ(store.pins().size(), HubPinStore::maximumPins);

    const auto full = store.trust(keyprint('b'), address("adcs://new.example.org"), when);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), HubPinStore::Failure::full);
    EXPECT_EQ(store.pins().size(), HubPinStore::maximumPins);
    EXPECT_EQ(HubPinStore(*f.defaults).pins().size(), HubPinStore::maximumPins);

    // With the default port 411 added, hub7 is among the stored names, so this overwrites an entry
    // and needs no free place.
    ASSERT_TRUE(store.trust(keyprint('b'), address("adcs://hub7.example.org"), when).ok());
    EXPECT_EQ(store.pins().value(QStringLiteral("adcs://hub7.example.org:411/")).keyprint, keyprint('b').text());
    EXPECT_EQ(HubPinStore::message(HubPinStore::Failure::full),
              ru("Подтверждённых сертификатов слишком много. Забудь ненужные в сведениях о хабе."));
}

// A full disk: a confirmation, a forget, the switch and a first certificate are refused as a
// whole, so what the store answers is what a restart reads back.
TEST(HubPinStore, AFailedWriteKeepsPinsAndTheSwitchAsTheyWere)
{
    Fixture f;
    HubPinStore store(*f.defaults);
    const HubAddress hub = address("adcs://hub.example.org:411");
    const HubAddress first = address("adcs://first.example.org:411");
    ASSERT_TRUE(store.trust(keyprint('a'), hub, when).ok());
    ASSERT_TRUE(store.noteFirstUse(first, report('f'), when).value());
    const auto pins = store.pins();
    const auto firstUses = store.firstUses();
    // Created after the two successful writes above, so a count of 0 later speaks for the failed
    // ones alone.
    QSignalSpy notices(&store, &HubPinStore::aboutToChange);
    {
        // Writes fail for as long as this object lives; the braces end that before the store is
        // reread.
        kxtest::FullDisk full;
        // The five attempts replace a pin, add one, confirm an address that has a first use, and
        // forget a pin and a first use. They touch different parts of the state, and none may
        // leave a trace in memory once its write has failed.
        for (const auto &result : {store.trust(keyprint('b'), hub, when.addSecs(60)),
                                   store.trust(keyprint('c'), address("adcs://other.example.org"), when),
                                   store.trust(keyprint('c'), first, when), store.forget(hub), store.forget(first)}) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), HubPinStore::Failure::unwritable);
        }
        const auto noted = store.noteFirstUse(address("adcs://new.example.org"), report('n'), when);
        ASSERT_FALSE(noted.ok());
        EXPECT_EQ(noted.error(), HubPinStore::Failure::unwritable);
        EXPECT_FALSE(store.setAsksAboutCertificates(true));
    }
    // aboutToChange must stay silent too: a listener told of a change that was then refused would
    // act on something that never happened.
    EXPECT_EQ(notices.count(), 0);
    EXPECT_EQ(store.pins(), pins);
    EXPECT_EQ(store.firstUses(), firstUses);
    EXPECT_FALSE(store.asksAboutCertificates());
    const HubPinStore reread(*f.defaults);
    EXPECT_EQ(reread.pins(), pins);
    EXPECT_EQ(reread.firstUses(), firstUses);
    EXPECT_FALSE(reread.asksAboutCertificates());
    // The hub that must match its pin still must.
    EXPECT_EQ(reread.security(hub)->pin, keyprint('a'));
}

// With asking off, the first certificate an address shows is remembered apart from the pins and
// expected from then on; a pin or the address's own keyprint leave no room for it.
TEST(HubPinStore, TheFirstCertificateOfAnAddressIsRememberedApart)
{
    Fixture f;
    HubPinStore store(*f.defaults);
    QSignalSpy firstChanges(&store, &HubPinStore::firstUsesChanged);
    const HubAddress hub = address("ADCS://Hub.Example.org:0411/");
    const QString url = QStringLiteral("adcs://hub.example.org:411/");

    // Only a certificate taken unverified, for a TLS address with nothing expected, is noted.
    const HubAddress withKeyprint =
        HubAddress::validating(QStringLiteral("adcs://kp.example.org:411/?kp=") + keyprint('e').text()).value();
    struct Refused {
        HubAddress address;
        HubTLSReport report;
    };
    // Each case breaks one condition: no TLS, a keyprint in the address, a certificate the system
    // trusts, one that matches a pin. They are answered with a successful false and not with a
    // failure, which is why value() can be read directly.
    for (const Refused &r : {Refused{address("dchub://hub.example.org"), report('a')},
                             Refused{withKeyprint, report('a')},
                             Refused{hub, report('a', HubTrust::system())},
                             Refused{hub, report('a', HubTrust::pinned(HubPinOrigin::confirmed(when)))}}) {
        EXPECT_FALSE(store.noteFirstUse(r.address, r.report, when).value());
    }
    EXPECT_EQ(firstChanges.count(), 0);
    EXPECT_FALSE(store.security(hub)->firstUse.has_value());

    ASSERT_TRUE(store.noteFirstUse(hub, report('a'), when).value());
    // A different certificate five seconds later changes nothing and sends no signal; if it
    // replaced the first, a changed certificate would become the expected one.
    EXPECT_FALSE(store.noteFirstUse(hub, report('b'), when.addSecs(5)).value()) << "the first one stays";
    EXPECT_EQ(firstChanges.count(), 1);
    EXPECT_TRUE(store.pins().isEmpty());
    const auto expected = HubTransportSecurity::FirstUse{keyprint('a'), when};
    EXPECT_EQ(store.security(hub)->firstUse, expected);
    EXPECT_TRUE(store.security(hub)->acceptsUnverified);
    EXPECT_EQ(HubPinStore(*f.defaults).firstUses(), (QMap<QString, HubPin>{{url, HubPin{keyprint('a').text(), when}}}));
    // Both maps share one encoding and differ in the name of the time field, so decode has to be
    // told "seen" here.
    EXPECT_EQ(HubPinStore::decode(f.defaults->data(HubPinStore::firstUsesKey()).value(), QStringLiteral("seen")).size(), 1);

    // With asking on, the question decides instead.
    ASSERT_TRUE(store.setAsksAboutCertificates(true));
    EXPECT_FALSE(store.security(hub)->firstUse.has_value());
    ASSERT_TRUE(store.setAsksAboutCertificates(false));

    // A damaged map of first certificates costs no pin, and the other way round.
    f.defaults->set(HubPinStore::pinsKey(), HubPinStore::encode({{url, HubPin{keyprint('p').text(), when}}}));
    // The number 1 is valid JSON but no entry object, so this whole map reads as empty while the
    // pins beside it load.
    f.defaults->set(HubPinStore::firstUsesKey(), QByteArray("{\"adcs://x.example.org:411/\": 1}"));
    EXPECT_EQ(HubPinStore(*f.defaults).pins().size(), 1);
    EXPECT_TRUE(HubPinStore(*f.defaults).firstUses().isEmpty());

    // Confirming a certificate supersedes the first one; forgetting drops both.
    ASSERT_TRUE(store.trust(keyprint('c'), hub, when).ok());
    EXPECT_TRUE(store.firstUses().isEmpty());
    EXPECT_EQ(store.security(hub)->pin, keyprint('c'));
    EXPECT_FALSE(store.security(hub)->firstUse.has_value());
    // Forgetting the pin leaves nothing expected for the address, so a first use can be noted
    // again; the next forget then removes a first use that has no pin beside it.
    ASSERT_TRUE(store.forget(hub).ok());
    ASSERT_TRUE(store.noteFirstUse(hub, report('d'), when).value());
    ASSERT_TRUE(store.forget(hub).ok());
    EXPECT_TRUE(store.firstUses().isEmpty());
    EXPECT_TRUE(HubPinStore(*f.defaults).firstUses().isEmpty());
}

TEST(HubPinStore, RememberedFirstCertificatesAreBounded)
{
    Fixture f;
    QMap<QString, HubPin> many;
    // Each entry is one second younger than the one before, so hub0 would be the oldest. Moving
    // hub7 to 100 s before all of them shows that the entry to go is chosen by time, not by name
    // or position.
    for (int i = 0; i < HubPinStore::maximumFirstUses; ++i)
        many.insert(QStringLiteral("adcs://hub%1.example.org:411/").arg(i), HubPin{keyprint('a').text(), when.addSecs(i)});
    many[QStringLiteral("adcs://hub7.example.org:411/")].confirmed = when.addSecs(-100); // seen longest ago
    f.defaults->set(HubPinStore::firstUsesKey(), HubPinStore::encode(many, QStringLiteral("seen")));
    HubPinStore store(*f.defaults);
    ASSERT_EQ(store.firstUses().size(), HubPinStore::maximumFirstUses);
    // Unlike trust, which refuses when full, noting a first use makes room by dropping one entry,
    // so the size stays at the limit.
    ASSERT_TRUE(store.noteFirstUse(address("adcs://new.example.org"), report('b'), when.addSecs(9999)).value());
    EXPECT_EQ(store.firstUses().size(), HubPinStore::maximumFirstUses);
    EXPECT_FALSE(store.firstUses().contains(QStringLiteral("adcs://hub7.example.org:411/")));
    EXPECT_TRUE(store.firstUses().contains(QStringLiteral("adcs://new.example.org:411/")));
}
