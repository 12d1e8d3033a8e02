// A real eiskaltdcpp-daemon connects back to our active-mode port after our "$ConnectToMe"
// through the scripted NMDC hub, plain and TLS: the inbox hands its greeting to the waiting
// download, a peer session adopts the connection and fetches the list, tree leaves and ranges.
#include "BrindleApp/peers/ActiveModeListener.h"
#include "BrindleApp/peers/PeerInbox.h"
#include "BrindleApp/peers/PeerSession.h"

#include "EiskaltNmdcHub.h"

#include <gtest/gtest.h>

namespace {
struct EiskaltConnectsBack : interop::EiskaltOnNmdcHub {};
}

TEST_P(EiskaltConnectsBack, AdoptedConnectionServesListTreeAndRanges)
{
    const bool tls = GetParam();
    PeerInbox inbox;
    if (tls)
        inbox.tlsIdentity = PeerTLSIdentity::makeNow().value();
    ActiveModeListener listener;
    listener.start(0, {}, [&](qintptr d) { inbox.accept(d); });
    ASSERT_EQ(listener.state().kind, ActiveModeListener::State::Kind::listening);
    std::shared_ptr<InboundPeer> arrived;
    const QByteArray call = "$ConnectToMe ekpeer 127.0.0.1:" + QByteArray::number(listener.state().port) + (tls ? "S|" : "|");
    // Right after its login the daemon may not take requests yet: ask again until it comes.
    for (int attempt = 0; attempt < 10 && !arrived; ++attempt) {
        auto expectation = inbox.expect("ekpeer", [&](std::shared_ptr<InboundPeer> p) { arrived = std::move(p); });
        ASSERT_TRUE(expectation);
        us.socket.write(call);
        interop::waitFor([&] { return arrived != nullptr; }, 3000);
        if (!arrived)
            inbox.forget(expectation);
    }
    ASSERT_TRUE(arrived) << us.seen.toStdString();
    EXPECT_EQ(arrived->secure, tls);
    EXPECT_EQ(arrived->remote.ip(), "127.0.0.1");
    PeerOffer offer{arrived->remote, QStringLiteral("kxdl")};
    offer.allowLoopback = true;
    offer.inbound = arrived;
    auto session = PeerSession::make(offer, QStringLiteral("ekpeer"), TransferThrottle::make()).value();
    auto opened = syncwait::wait(session->open(15));
    ASSERT_TRUE(opened) << qPrintable(opened.error().logName());
    const interop::Fetched got = interop::fetchAll(*session, [&] { refreshShare(); });
    ASSERT_TRUE(got.failure.isEmpty()) << qPrintable(got.failure) << got.list.left(600).toStdString();
    EXPECT_TRUE(interop::leavesFoldTo(got.leaves, *got.root)) << got.leaves.size();
    EXPECT_EQ(got.rangeMid, big.mid(1500000, 1000000));
    QCoro::waitFor(session->close());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, EiskaltConnectsBack, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TLS" : "Plain"; });
