/*
 * Checks what the rendezvous tells hubs about our share, which addresses it agrees to dial, and
 * how often changes in the upload server lead to an update. Updates run from the Qt event loop and
 * not inside the signal, so a test has to process events before it reads the counter.
 */
#include "BrindleApp/uploads/search/UploadRendezvous.h"

#include "BrindleApp/hubs/HubRegistry.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/platform/UserDefaults.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Dereferenced unchecked, so pass only an address and port that make accepts.
HubEndpoint at(const char *ip, int port) { return *HubEndpoint::make(QString::fromLatin1(ip), port); }

// A rendezvous over a registry without hubs, an empty share and an upload server, with a
// clock of the test's own.
struct Fixture {
    // Order matters from here on: members are built top down and destroyed in reverse, so the
    // folder exists before the stores that use its paths, and the rendezvous goes before the
    // registry, share and server it was given.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults"))};
    ShareIndexStorage storage{dir.filePath(QStringLiteral("Share"))};
    ShareStore share{defaults, storage, ShareStoreOptions{QStringLiteral("/nonexistent/Treewarden"), {}, 8'388'608, {}}};
    UploadServer server{UploadShare::of(share), 3, &defaults};
    PeerInbox inbox;
    HubRegistry registry{defaults, inbox};
    UploadRendezvous rendezvous{registry, share, server};
    UploadRendezvous::Clock::time_point clock = UploadRendezvous::Clock::time_point{} + 1h;
    Fixture() { rendezvous.now = [this] { return clock; }; }
};

}

TEST(UploadRendezvous, NothingSharedIsToldAtOnce)
{
    Fixture f;
    EXPECT_FALSE(f.rendezvous.advert());
    EXPECT_FALSE(f.registry.shareAdvert());
    EXPECT_TRUE(f.rendezvous.hasToldHubsItsShare());
    // No hub has given us a client id: inbound ADC peers are not taken, and none is offered.
    ASSERT_TRUE(f.inbox.adcIdentity);
    EXPECT_FALSE(f.inbox.adcIdentity());
    EXPECT_FALSE(f.inbox.serveADC(nullptr));
}

TEST(UploadRendezvous, DialAdmissionBounds)
{
    struct Case { const char *ip; int port; bool loopbackHub; bool admitted; };
    for (const Case &c : {Case{"203.0.114.7", 1023, false, false}, Case{"203.0.114.7", 1024, false, true},
                          Case{"192.168.1.5", 5000, false, false}, Case{"10.0.0.7", 5000, false, false},
                          Case{"127.0.0.1", 5000, false, false}, Case{"127.0.0.1", 5001, true, true},
                          Case{"127.0.0.10", 5001, true, true}, Case{"127.0.0.10", 5001, false, false}})
        EXPECT_EQ(UploadRendezvous::dialable(at(c.ip, c.port), c.loopbackHub), c.admitted) << c.ip << ":" << c.port;
}

TEST(UploadRendezvous, ChangeSignalsCoalesceIntoOneUpdate)
{
    Fixture f;
    const qint64 before = f.rendezvous.updates();
    for (int i = 0; i < 100; ++i)
        emit f.server.countersChanged();
    EXPECT_EQ(f.rendezvous.updates(), before); // not before the turn is over
    // Several passes, so that events posted while handling earlier ones are handled too.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(f.rendezvous.updates(), before + 1);
    // A later signal must start an update of its own: merging lasts only until the pending update
    // has run.
    emit f.server.countersChanged();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(f.rendezvous.updates(), before + 2);
}

TEST(UploadRendezvous, ASlotCountChangeIsToldToTheHubsAndTheViews)
{
    Fixture f;
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    };
    // Lets work queued during construction finish, so it is not counted against the first step.
    settle();
    int counters = 0;
    // Declared after the counter and the fixture, so it is destroyed first and takes the
    // connection with it.
    QObject counting;
    QObject::connect(&f.server, &UploadServer::countersChanged, &counting, [&counters] { ++counters; });
    const struct {
        int count;
        // Steps build on each other, starting from 3 slots. 7 is a change and 7 again is not; 0
        // and 21 are ignored; 1 and 20 are taken, being the ends of the accepted range.
        bool changes;
    } steps[] = {{7, true}, {7, false}, {0, false}, {21, false}, {1, true}, {20, true}};
    for (const auto &s : steps) {
        const qint64 updates = f.rendezvous.updates();
        const int told = counters;
        f.server.slotBook().setSlots(s.count);
        settle();
        EXPECT_EQ(counters - told, s.changes ? 1 : 0) << s.count;
        EXPECT_EQ(f.rendezvous.updates() - updates, s.changes ? 1 : 0) << s.count;
        EXPECT_TRUE(f.rendezvous.hasToldHubsItsShare()) << s.count;
    }
    EXPECT_EQ(f.server.slotBook().slotCount(), 20);
}
