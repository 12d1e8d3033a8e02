#include "BrindleApp/hublink/LoopbackPeerOwner.h"

#include <gtest/gtest.h>

namespace {
// Two ends of one loopback connection (127.0.0.1:47520 <-> 127.0.0.1:60681), the client owned by
// user 65534, plus a listener and a socket of another address.
const QByteArray table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:ED09 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 28356 1 0 100 0 0 10 0\n"
    "   1: 0100007F:ED09 0100007F:B9A0 01 00000000:00000000 00:00000000 00000000     0        0 28357 1 0 20 0 0 10 -1\n"
    "   2: 0100007F:B9A0 0100007F:ED09 01 00000000:00000000 00:00000000 00000000 65534        0 30224 2 0 20 0 0 10 -1\n"
    "   3: 0200007F:B9A0 0100007F:ED09 01 00000000:00000000 00:00000000 00000000  1000        0 30225 2 0 20 0 0 10 -1\n";
constexpr std::uint32_t loopback = 0x7F000001;
}

TEST(LoopbackPeerOwner, FindsTheOwnerOfExactlyThatSocket)
{
    using LoopbackPeerOwner::Connection;
    EXPECT_EQ(LoopbackPeerOwner::ownerIn(table, Connection{loopback, 47520, loopback, 60681}), 65534u);
    // Swapping the ends picks row 1, whose uid is 0. That is a real owner, so a missing one has to
    // be an empty optional and not zero.
    EXPECT_EQ(LoopbackPeerOwner::ownerIn(table, Connection{loopback, 60681, loopback, 47520}), 0u);
    EXPECT_EQ(LoopbackPeerOwner::ownerIn(table, Connection{0x7F000002, 47520, loopback, 60681}), 1000u);
    EXPECT_FALSE(LoopbackPeerOwner::ownerIn(table, Connection{loopback, 47521, loopback, 60681}).has_value());
    EXPECT_FALSE(LoopbackPeerOwner::ownerIn(QByteArray(), Connection{loopback, 47520, loopback, 60681}).has_value());
    // A damaged uid column is no owner at all.
    QByteArray damaged = table;
    // The replacement has the same length, so the columns keep their places and the uid alone
    // becomes unreadable.
    damaged.replace(" 65534 ", " 6553x ");
    EXPECT_FALSE(LoopbackPeerOwner::ownerIn(damaged, Connection{loopback, 47520, loopback, 60681}).has_value());
}
