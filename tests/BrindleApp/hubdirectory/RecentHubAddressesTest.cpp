// Recent hub addresses: stored lists are checked whole; unreadable ones are never written over.
#include "BrindleApp/hubs/HubRecentAddressesRepository.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {
using Repo = HubRecentAddressesRepository;

// The canonical form, with port and final slash, which is the only form a stored list may hold.
QString address(int i) { return QStringLiteral("dchub://h%1.example:411/").arg(i); }

QStringList addresses(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(address(i));
    return out;
}

// Compact output has a fixed byte form, and QJsonObject sorts its keys, so the result can be
// compared byte for byte with what the repository wrote.
QByteArray doc(int version, const QStringList &list)
{
    QJsonObject o;
    o.insert(QStringLiteral("version"), version);
    o.insert(QStringLiteral("addresses"), QJsonArray::fromStringList(list));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Recent : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.path());
    Repo repo{*defaults};
};
}

TEST_F(Recent, StoredListsAreCheckedWhole)
{
    // With nothing stored, load() succeeds with an empty list; that is not an error.
    EXPECT_TRUE(repo.load()->isEmpty());
    // One bad entry makes the whole list unreadable; nothing is repaired or skipped. The
    // non-canonical entry fails only because its port and final slash are missing.
    const struct {
        const char *what;
        QByteArray stored;
        bool readable;
    } cases[] = {
        {"20 entries", doc(1, addresses(20)), true},
        {"21 entries", doc(1, addresses(21)), false},
        {"version 2", doc(2, addresses(1)), false},
        {"malformed", "{\"version\":1,", false},
        {"duplicate", doc(1, {address(1), address(1)}), false},
        {"non-canonical", doc(1, {QStringLiteral("dchub://h1.example")}), false},
        {"not an address", doc(1, {QStringLiteral("nowhere")}), false},
        {"number entry", "{\"version\":1,\"addresses\":[1]}", false},
    };
    for (const auto &c : cases) {
        defaults->set(Repo::key(), c.stored);
        EXPECT_EQ(repo.load().ok(), c.readable) << c.what;
        if (!c.readable) {
            // Both ways of writing refuse while the stored value can't be read, and the bytes stay
            // as they were.
            EXPECT_FALSE(repo.recording(QStringLiteral("dchub://new.example"), {}).ok()) << c.what;
            EXPECT_FALSE(repo.storeEmpty().ok()) << c.what;
            EXPECT_EQ(defaults->data(Repo::key()), c.stored) << c.what;
        }
    }
    // The value must be stored as bytes; a string under the same key is unreadable whatever it
    // says.
    defaults->set(Repo::key(), QStringLiteral("text, not bytes"));
    EXPECT_FALSE(repo.load().ok());
    // The reading limit, at the byte (JSON allows the padding).
    const QByteArray body = doc(1, addresses(1));
    // Blanks after the document bring it to exactly the limit, which still reads. One more blank
    // below makes it fail.
    defaults->set(Repo::key(), body + QByteArray(Repo::maximumStoredBytes - body.size(), ' '));
    EXPECT_TRUE(repo.load().ok());
    defaults->set(Repo::key(), body + QByteArray(Repo::maximumStoredBytes - body.size() + 1, ' '));
    EXPECT_FALSE(repo.load().ok());
}

TEST_F(Recent, Recording)
{
    const QStringList twenty = addresses(20);
    ASSERT_TRUE(repo.save(twenty).ok());
    const auto added = repo.recording(QStringLiteral("dchub://new.example"), twenty);
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added->size(), 20);
    EXPECT_EQ(added->front(), QStringLiteral("dchub://new.example:411/"));
    // The list was full at 20, so the new address at the front pushes out the last one, index 19.
    EXPECT_FALSE(added->contains(address(19)));
    // The new list is built from the one passed in, not from the 20 stored ones. The upper-case
    // address without a final slash becomes the canonical form of item 2, which moves to the front
    // instead of appearing twice.
    const auto moved = repo.recording(QStringLiteral("dchub://H2.EXAMPLE:411"), addresses(5));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, (QStringList{address(2), address(0), address(1), address(3), address(4)}));
    EXPECT_EQ(repo.load().value(), *moved);
    // A bad address is the caller's mistake, so its message differs from the one for unreadable
    // data, and the stored list stays as it is.
    const auto bad = repo.recording(QStringLiteral("not an address"), *moved);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error(), Repo::message(Repo::Failure::invalidData));
    EXPECT_EQ(repo.load().value(), *moved);
    ASSERT_TRUE(repo.storeEmpty().ok());
    // Emptying stores a document with no addresses; it doesn't remove the key.
    EXPECT_EQ(defaults->data(Repo::key()), doc(1, {}));
    EXPECT_TRUE(repo.load()->isEmpty());
}
