/*
 * Checks that the store keeps one 24-byte private ID per folder in a file and derives both IDs
 * from those bytes. Each test starts from a folder path that does not exist yet, then either lets
 * the store make the file or writes the bytes itself before the first request. The order matters
 * because a store answers later requests from memory, so a second store over the same folder
 * stands in for the next launch. Failures must come back as errors, never as a replacement ID.
 */
#include "BrindleApp/peers/identity/AdcIdentityStore.h"

#include "AppLocalization/L10n.h"
#include "Base32Codec/Base32Codec.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Clears what an earlier run or loop pass left, and returns a subfolder that is not created here.
// Tests that write the file themselves must therefore call `mkpath` first, as `QFile::open` makes
// no folders.
QString freshFolder(const char *name)
{
    const QString base = kxtest::testHome() + QStringLiteral("/id-") + QString::fromLatin1(name);
    QDir(base).removeRecursively();
    return base + QStringLiteral("/Credentials");
}

// The mask drops the file type bits, leaving permissions that compare directly with values such as
// 0600. If `stat` fails, the zeroed struct yields 0.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mode & 07777;
}

}

TEST(AdcIdentityStore, MakesTheFileOnceAndReadsItBack)
{
    const QString folder = freshFolder("new");
    AdcIdentityStore first(folder);
    const auto id = first.privateID(AdcIdentityStore::hubService(), AdcIdentityStore::hubAccount());
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 39);
    QFile file(first.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 24);
    // The length is passed explicitly because random bytes may include a zero, which would end a C
    // string early.
    EXPECT_EQ(QString::fromStdString(kestrix::Base32Codec::encode(std::string_view(bytes.constData(), 24))), *id);
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_EQ(modeOf(first.filePath()), mode_t(0600));

    // A second call is served from memory: even a removed file does not change the answer.
    ASSERT_TRUE(QFile::remove(first.filePath()));
    EXPECT_EQ(first.privateID(AdcIdentityStore::hubService(), AdcIdentityStore::hubAccount()).value(), *id);

    // The next launch (a new store over the same folder) reads the file it finds.
    QFile again(first.filePath());
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    // 24 bytes are 192 bits: 38 characters of five set bits each ('7') use 190, and the last two
    // bits, padded with three zeros to 11000 (24), give 'Y'.
    again.write(QByteArray(24, '\xFF'));
    again.close();
    AdcIdentityStore later(folder);
    EXPECT_EQ(later.privateID(AdcIdentityStore::hubService(), AdcIdentityStore::hubAccount()).value(),
              QString(38, QLatin1Char('7')) + QLatin1Char('Y'));
}

TEST(AdcIdentityStore, DamagedFilesAreReportedAndLeftAlone)
{
    // Empty, one byte short and one byte long. An empty file counts as damaged, unlike a missing
    // one, which is made anew.
    for (const int size : {0, 23, 25}) {
        const QString folder = freshFolder("damaged");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray damaged(size, 'z');
        QFile file(folder + QStringLiteral("/adc-identity.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();
        AdcIdentityStore store(folder);
        // The second call shows that a failure does not turn into a fresh ID on retry.
        for (int call = 0; call < 2; ++call) {
            const auto id = store.privateID(AdcIdentityStore::hubService(), AdcIdentityStore::hubAccount());
            ASSERT_FALSE(id);
            EXPECT_EQ(id.error().kind, AdcIdentityStore::Trouble::Kind::unusable);
            EXPECT_EQ(id.error().message().key, QStringLiteral("Этот компьютер не сделал личность для ADC."));
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), damaged) << size;
    }
}

TEST(AdcIdentityStore, OtherPairsAndUnwritableFoldersFailWithoutAnID)
{
    AdcIdentityStore store(freshFolder("pairs"));
    EXPECT_FALSE(store.privateID(QStringLiteral("other"), AdcIdentityStore::hubAccount()));
    const QString blocked = kxtest::testHome() + QStringLiteral("/id-blocked");
    QDir(blocked).removeRecursively();
    QFile plain(blocked);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly)); // a file where the folder should be
    plain.close();
    // A folder cannot be made below a plain file whatever the user's rights, so this also fails
    // when the tests run as root.
    AdcIdentityStore unwritable(blocked + QStringLiteral("/Credentials"));
    const auto id = unwritable.privateID(AdcIdentityStore::hubService(), AdcIdentityStore::hubAccount());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, AdcIdentityStore::Trouble::Kind::fileSystem);
    QFile::remove(blocked);
}

// The client ID is the Tiger hash of the kept private ID's 24 bytes, the same at every launch.
TEST(AdcIdentityStore, TheClientIDIsTheTigerHashOfThePrivateID)
{
    struct Case {
        const char *name;
        QByteArray pid;
        QString clientID;
    };
    const Case cases[] = {
        {"zeros", QByteArray(24, '\0'), QStringLiteral("ZXO4VT7KPNYLJBLFLOR5YP3A33SPNOHYMEDJ4MY")},
        {"letters", QByteArray("abcdefghijklmnopqrstuvwx"), QStringLiteral("QGCDFXTLGX2IU4G4QCG7WQUMYZWSUMUB66PPECQ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = freshFolder(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        AdcIdentityStore store(folder);
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.pid);
        file.close();
        EXPECT_EQ(store.hubClientID().value(), c.clientID);
        // A new store has nothing in memory, so it must reach the same ID from the file alone.
        EXPECT_EQ(AdcIdentityStore(folder).hubClientID().value(), c.clientID);
    }
    // A damaged file gives no client ID, as it gives no private ID.
    const QString folder = freshFolder("short");
    ASSERT_TRUE(QDir().mkpath(folder));
    AdcIdentityStore store(folder);
    QFile file(store.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(23, 'x'));
    file.close();
    EXPECT_FALSE(store.hubClientID());
}
