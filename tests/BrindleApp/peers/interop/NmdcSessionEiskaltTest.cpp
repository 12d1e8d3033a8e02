// Our NMDC peer sessions dial a real eiskaltdcpp-daemon through the scripted NMDC hub, which
// brokers our "$RevConnectToMe" and the daemon's "$ConnectToMe": file list, tree leaves and
// byte ranges compared with its share, over plain TCP and over TLS.
#include "BrindleApp/peers/PeerSession.h"

#include "EiskaltNmdcHub.h"

#include <gtest/gtest.h>

namespace {
struct EiskaltNmdcSessions : interop::EiskaltOnNmdcHub {};
}

TEST_P(EiskaltNmdcSessions, FileListTreeAndRangesMatchTheShare)
{
    const bool tls = GetParam();
    std::optional<std::pair<int, bool>> call;
    // Right after its login the daemon may not listen yet; its TLS port comes up only once its
    // certificate is made, and until then it names no port ("127.0.0.1:S").
    for (int attempt = 0; attempt < 10 && !(call && call->first > 0); ++attempt) {
        if (attempt > 0)
            QThread::msleep(1000);
        call = us.reverse("ekpeer");
    }
    ASSERT_TRUE(call && call->first > 0) << us.seen.toStdString();
    ASSERT_EQ(call->second, tls);
    PeerOffer offer{HubEndpoint::make(QStringLiteral("127.0.0.1"), call->first).value(), QStringLiteral("kxdl")};
    offer.allowLoopback = true;
    offer.secure = tls;
    if (tls)
        offer.tls = PeerTLSIdentity::makeNow().value();
    auto session = PeerSession::make(offer, QStringLiteral("ekpeer"), TransferThrottle::make()).value();
    auto opened = syncwait::wait(session->open(15));
    ASSERT_TRUE(opened) << qPrintable(opened.error().logName());
    const interop::Fetched got = interop::fetchAll(*session, [&] { refreshShare(); });
    ASSERT_TRUE(got.failure.isEmpty()) << qPrintable(got.failure) << got.list.left(600).toStdString();
    EXPECT_TRUE(interop::leavesFoldTo(got.leaves, *got.root)) << got.leaves.size();
    EXPECT_EQ(got.rangeHead, big.left(100000));
    EXPECT_EQ(got.rangeMid, big.mid(1500000, 1000000));
    QCoro::waitFor(session->close());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTLS, EiskaltNmdcSessions, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TLS" : "Plain"; });
