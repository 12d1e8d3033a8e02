/*
 * Checks that a queue position takes part in equality, message and log name, and that the error
 * kinds have distinct texts.
 */
#include "BrindleApp/peers/PeerFileListError.h"

#include "AppLocalization/L10n.h"

#include <gtest/gtest.h>

TEST(PeerFileListError, QueuedCarriesItsPositionEverywhere)
{
    EXPECT_EQ(PeerFileListError::queued(3), PeerFileListError::queued(3));
    EXPECT_NE(PeerFileListError::queued(3), PeerFileListError::queued(4));
    EXPECT_NE(PeerFileListError::queued(1), PeerFileListError(PeerFileListError::Kind::noSlots));
    const auto message = PeerFileListError::queued(12).message();
    EXPECT_EQ(message.key, QStringLiteral("В очереди у источника: #{0}"));
    EXPECT_EQ(message.arguments, QStringList{QStringLiteral("12")});
    EXPECT_EQ(L10n::render(message.key, message.arguments), QStringLiteral("В очереди у источника: #12"));
    EXPECT_EQ(PeerFileListError::queued(12).logName(), QStringLiteral("queued(12)"));
    EXPECT_EQ(PeerFileListError(PeerFileListError::Kind::listTooLarge).logName(), QStringLiteral("listTooLarge"));
    // Every case has a text of its own.
    QSet<QString> keys;
    // Relies on the kinds being numbered from 0 without gaps and `writeFailed` being last; a kind
    // added after it would go unchecked.
    for (int k = 0; k <= int(PeerFileListError::Kind::writeFailed); ++k)
        keys.insert(PeerFileListError(PeerFileListError::Kind(k)).message().key);
    // The set merges equal keys, so two kinds sharing a text would leave it one short.
    EXPECT_EQ(keys.size(), int(PeerFileListError::Kind::writeFailed) + 1);
}
