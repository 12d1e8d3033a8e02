// The remembered hub passwords: the secrets in a real Secret Service (gnome-keyring on a private
// session bus), only the record of them in the file, which is private at every instant and never
// written over when it was unreadable or belongs to someone else.
#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"
#include "support/SecretServiceSession.h"
#include "support/SyncWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
const QString hub = QStringLiteral("adcs://hub.example:2780/");
using Keyring = kxtest::SecretServiceSession::Keyring;

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

struct Profile {
    QTemporaryDir root;
    QString folder() const { return root.path() + QStringLiteral("/data/KestrixDC++/Credentials"); }
    QString file() const { return folder() + QStringLiteral("/hub-passwords.json"); }
};

bool giveAway(const QString &path) { return ::lchown(QFile::encodeName(path).constData(), 12345, 12345) == 0; }

Result<Unit, QString> save(HubProfilePasswords &store, const QString &password, const QString &address, const QString &nick)
{
    return syncwait::wait(store.save(password, address, nick));
}

std::optional<QString> password(HubProfilePasswords &store, const QString &address, const QString &nick)
{
    return syncwait::wait(store.password(address, nick));
}

// A store that has asked the session bus for its keyring and moved what the file held.
void settle(HubProfilePasswords &store)
{
    store.start();
    ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
}

// Starts the move of the two passwords an earlier version kept: the keyring has answered, and
// the first of them is being written.
void moveBegun(HubProfilePasswords &store)
{
    store.start();
    ASSERT_TRUE(syncwait::waitUntil([&] { return store.canRemember(); }, 30000));
    ASSERT_EQ(store.waitingToMove(), 2);
}

// Whether any file below the folder holds the bytes.
bool anyFileHolds(const QString &folder, const QByteArray &bytes)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (bytesOf(it.next()).contains(bytes))
            return true;
    return false;
}

// Every test of this file runs with a keyring of its own; ctest runs each in a process of its own.
class HubProfilePasswordsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kxtest::SecretServiceSession::available())
            GTEST_SKIP() << "dbus-daemon, gnome-keyring-daemon or secret-tool is not installed";
    }
    void start(Keyring mode)
    {
        keyring = std::make_unique<kxtest::SecretServiceSession>(mode);
        ASSERT_TRUE(keyring->ready()) << keyring->log().toStdString();
    }
    std::optional<QString> inKeyring(const QString &address, const QString &nick) const
    {
        return keyring->lookup(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nick));
    }
    std::unique_ptr<kxtest::SecretServiceSession> keyring;
};
} // namespace

TEST_F(HubProfilePasswordsTest, ASavedPasswordLivesInTheKeyringAndTheFileOnlyKnowsOfIt)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    Profile p;
    HubProfilePasswords store(p.file());
    settle(store);
    EXPECT_TRUE(store.canRemember());
    EXPECT_FALSE(store.readFailure());
    EXPECT_FALSE(store.remembers(hub, QStringLiteral("me")));
    EXPECT_EQ(password(store, hub, QStringLiteral("me")), std::nullopt);
    ASSERT_TRUE(save(store, QStringLiteral("s3cret"), hub, QStringLiteral("me")).ok());
    EXPECT_EQ(modeOf(p.folder()), 0700u);
    EXPECT_EQ(modeOf(p.file()), 0600u);
    ASSERT_TRUE(save(store, QStringLiteral("other one"), hub, QStringLiteral("me")).ok());
    ASSERT_TRUE(save(store, QStringLiteral("alt pw"), hub, QStringLiteral("alt")).ok());
    EXPECT_EQ(inKeyring(hub, QStringLiteral("me")), std::optional(QStringLiteral("other one")));
    EXPECT_EQ(inKeyring(hub, QStringLiteral("alt")), std::optional(QStringLiteral("alt pw")));
    for (const char *secret : {"s3cret", "other one", "alt pw"})
        EXPECT_FALSE(anyFileHolds(p.root.path(), secret)) << secret << bytesOf(p.file()).toStdString();

    HubProfilePasswords again(p.file());
    settle(again);
    EXPECT_TRUE(again.remembers(hub, QStringLiteral("me")));
    EXPECT_FALSE(again.remembers(hub, QStringLiteral("ME")));
    EXPECT_FALSE(again.remembers(QStringLiteral("adcs://other.example:2780/"), QStringLiteral("me")));
    EXPECT_EQ(password(again, hub, QStringLiteral("me")), std::optional(QStringLiteral("other one")));

    // Forgotten: the keyring's item and the record go, the other nickname's stay.
    ASSERT_TRUE(syncwait::wait(again.forget(hub, QStringLiteral("me"))).ok());
    EXPECT_EQ(inKeyring(hub, QStringLiteral("me")), std::nullopt);
    EXPECT_FALSE(again.remembers(hub, QStringLiteral("me")));
    EXPECT_FALSE(bytesOf(p.file()).contains("\"me\""));
    EXPECT_TRUE(HubProfilePasswords(p.file()).remembers(hub, QStringLiteral("alt")));
    EXPECT_EQ(inKeyring(hub, QStringLiteral("alt")), std::optional(QStringLiteral("alt pw")));

    // A refusal by the hub hides the remembered one until the user answers.
    again.refused(hub, QStringLiteral("alt"));
    EXPECT_FALSE(again.remembers(hub, QStringLiteral("alt")));
    again.answered(hub, QStringLiteral("alt"));
    EXPECT_TRUE(again.remembers(hub, QStringLiteral("alt")));
}

namespace {
// (A bus is joined once per process, so each keyring state is a test of its own.)
void expectNothingKeptWith(Keyring mode)
{
    Profile p;
    writeFile(p.file(), "{\"adcs://hub.example:2780/\": {\"kept\": true}}");
    HubProfilePasswords store(p.file());
    settle(store);
    EXPECT_EQ(store.canRemember(), mode == Keyring::locked);
    EXPECT_FALSE(save(store, QStringLiteral("in clear?"), hub, QStringLiteral("me")).ok());
    EXPECT_FALSE(store.remembers(hub, QStringLiteral("me")));
    EXPECT_FALSE(anyFileHolds(p.root.path(), "in clear?"));
    EXPECT_TRUE(store.remembers(hub, QStringLiteral("kept")));
    EXPECT_EQ(password(store, hub, QStringLiteral("kept")), std::nullopt);
}

const QByteArray earlierFile = "{\"adcs://hub.example:2780/\": {\"me\": \"old secret\", \"gone\": \"\"},"
                               " \"nmdc://127.0.0.1:4111/\": {\"kx\": \"second secret\"}}";
} // namespace

// No keyring on the session bus, or one that is locked: nothing is remembered, nothing is
// written in clear, and a record whose item the keyring does not give reads as no password.
TEST_F(HubProfilePasswordsTest, WithNoSecretServiceNothingIsKept)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::absent));
    expectNothingKeptWith(Keyring::absent);
}

TEST_F(HubProfilePasswordsTest, WithALockedKeyringNothingIsKept)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::locked));
    expectNothingKeptWith(Keyring::locked);
}

// Without a keyring the passwords an earlier version kept in the file stay there, still used,
// until a start that has one.
TEST_F(HubProfilePasswordsTest, PasswordsOfAnEarlierVersionStayWithoutAKeyring)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::absent));
    Profile p;
    writeFile(p.file(), earlierFile);
    HubProfilePasswords store(p.file());
    settle(store);
    EXPECT_EQ(store.waitingToMove(), 2);
    EXPECT_EQ(password(store, hub, QStringLiteral("me")), std::optional(QStringLiteral("old secret")));
    EXPECT_FALSE(store.remembers(hub, QStringLiteral("gone")));
    EXPECT_EQ(bytesOf(p.file()), earlierFile);
}

TEST_F(HubProfilePasswordsTest, PasswordsOfAnEarlierVersionMoveIntoTheKeyring)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    Profile p;
    writeFile(p.file(), earlierFile);
    HubProfilePasswords store(p.file());
    settle(store);
    EXPECT_EQ(store.waitingToMove(), 0);
    EXPECT_EQ(inKeyring(hub, QStringLiteral("me")), std::optional(QStringLiteral("old secret")));
    EXPECT_EQ(inKeyring(QStringLiteral("nmdc://127.0.0.1:4111/"), QStringLiteral("kx")),
              std::optional(QStringLiteral("second secret")));
    EXPECT_FALSE(anyFileHolds(p.root.path(), "secret")) << bytesOf(p.file()).toStdString();
    EXPECT_EQ(modeOf(p.file()), 0600u);
    HubProfilePasswords again(p.file());
    EXPECT_TRUE(again.remembers(hub, QStringLiteral("me")));
    EXPECT_FALSE(again.remembers(hub, QStringLiteral("gone")));
    settle(again);
    EXPECT_EQ(password(again, hub, QStringLiteral("me")), std::optional(QStringLiteral("old secret")));
}

// "Забыть пароль" in the first moments after a start, while the passwords of an earlier version
// move into the keyring: forgetting wins, whether it comes before the keyring has answered or
// while the move writes that very password (one of the two is the first written).
TEST_F(HubProfilePasswordsTest, AForgetDuringTheMoveLeavesNothingInTheKeyring)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    const QString other = QStringLiteral("nmdc://127.0.0.1:4111/");
    for (const bool keyringAnswered : {false, true}) {
        SCOPED_TRACE(keyringAnswered);
        Profile p;
        writeFile(p.file(), earlierFile);
        HubProfilePasswords store(p.file());
        store.start();
        if (keyringAnswered) {
            ASSERT_TRUE(syncwait::waitUntil([&] { return store.canRemember(); }, 30000));
        }
        ASSERT_EQ(store.waitingToMove(), 2);
        // Both at once: each runs while the other waits for the keyring.
        QCoro::Task<Result<Unit, QString>> first = store.forget(hub, QStringLiteral("me"));
        QCoro::Task<Result<Unit, QString>> second = store.forget(other, QStringLiteral("kx"));
        EXPECT_TRUE(syncwait::wait(std::move(first)).ok());
        EXPECT_TRUE(syncwait::wait(std::move(second)).ok());
        ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
        EXPECT_FALSE(store.remembers(hub, QStringLiteral("me")));
        EXPECT_FALSE(store.remembers(other, QStringLiteral("kx")));
        EXPECT_EQ(inKeyring(hub, QStringLiteral("me")), std::nullopt);
        EXPECT_EQ(inKeyring(other, QStringLiteral("kx")), std::nullopt);
        EXPECT_FALSE(anyFileHolds(p.root.path(), "secret")) << bytesOf(p.file()).toStdString();
    }
}

// The user changes a remembered password in the first moments after a start, while the move
// carries the earlier version's passwords into the keyring (it is writing the first of them when
// the keyring has just answered): every change lands in the order the user made it, and the move
// never writes an old password over the user's.
TEST_F(HubProfilePasswordsTest, ChangesDuringTheMoveWinOverTheOldPasswords)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    const QString other = QStringLiteral("nmdc://127.0.0.1:4111/");
    const std::pair<QString, QString> items[] = {{hub, QStringLiteral("me")}, {other, QStringLiteral("kx")}};
    struct Change {
        int item;
        const char *password; // none: forgotten
    };
    const struct {
        const char *what;
        QList<Change> changes;
        const char *me, *kx; // what the keyring holds afterwards (none: nothing)
    } cases[] = {
        {"a new password for each", {{0, "new one"}, {1, "new two"}}, "new one", "new two"},
        {"the second first", {{1, "new two"}, {0, "new one"}}, "new one", "new two"},
        {"saved twice", {{1, "new two"}, {1, "newer two"}}, "old secret", "newer two"},
        {"saved, then forgotten", {{0, "new one"}, {0, nullptr}}, nullptr, "second secret"},
        {"forgotten, then saved", {{0, nullptr}, {0, "new one"}}, "new one", "second secret"},
        {"saved and forgotten each", {{1, "new two"}, {0, nullptr}, {1, nullptr}, {0, "new one"}},
         "new one", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Profile p;
        writeFile(p.file(), earlierFile);
        HubProfilePasswords store(p.file());
        ASSERT_NO_FATAL_FAILURE(moveBegun(store));
        // All at once: each is asked before any has been answered.
        std::vector<QCoro::Task<Result<Unit, QString>>> asked;
        for (const Change &change : c.changes) {
            const auto &[address, nickname] = items[change.item];
            asked.push_back(change.password ? store.save(QString::fromUtf8(change.password), address, nickname)
                                            : store.forget(address, nickname));
        }
        for (auto &task : asked)
            EXPECT_TRUE(syncwait::wait(std::move(task)).ok());
        ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
        const auto held = [](const char *text) { return text ? std::optional(QString::fromUtf8(text)) : std::nullopt; };
        const std::optional<QString> me = held(c.me), kx = held(c.kx);
        EXPECT_EQ(inKeyring(hub, QStringLiteral("me")), me);
        EXPECT_EQ(inKeyring(other, QStringLiteral("kx")), kx);
        EXPECT_EQ(store.remembers(hub, QStringLiteral("me")), me.has_value());
        EXPECT_EQ(store.remembers(other, QStringLiteral("kx")), kx.has_value());
        EXPECT_EQ(store.waitingToMove(), 0);
        EXPECT_FALSE(anyFileHolds(p.root.path(), "secret")) << bytesOf(p.file()).toStdString();
        EXPECT_FALSE(anyFileHolds(p.root.path(), "new")) << bytesOf(p.file()).toStdString();
        // What the next start reads back.
        HubProfilePasswords again(p.file());
        settle(again);
        EXPECT_EQ(password(again, hub, QStringLiteral("me")), me);
        EXPECT_EQ(password(again, other, QStringLiteral("kx")), kx);
    }
}

namespace {
// The record of an earlier run: the item in the keyring, and the file that knows of it.
void rememberEarlier(kxtest::SecretServiceSession &keyring, const QString &file, const QString &nick, const QString &secret)
{
    ASSERT_TRUE(keyring.store(SecretServiceKeyring::service(), HubProfilePasswords::itemName(hub, nick), secret));
    writeFile(file, QJsonDocument(QJsonObject{{hub, QJsonObject{{nick, true}}}}).toJson(QJsonDocument::Compact));
}

// Waits for the answer to a change asked of the store.
Result<Unit, QString> answerOf(QCoro::Task<Result<Unit, QString>> task) { return syncwait::wait(std::move(task)); }
} // namespace

// The keyring daemon stops (SIGSTOP) while a new password is written and a forget waits behind
// it: each caller is told, once the time limit has passed, that its change is not confirmed; when
// the daemon goes on (SIGCONT), the changes land in the order asked and the forget wins. With a
// hard cap shorter than the stop, the item is given up first (removed from the record), and the
// write that lands late is removed again: nothing is left behind either way.
TEST_F(HubProfilePasswordsTest, AKeyringThatStopsAnsweringIsToldAndTheLaterForgetStillWins)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    LanguageSelection::shared().select(AppLanguage::russian);
    using namespace std::chrono_literals;
    const struct {
        const char *what;
        std::chrono::milliseconds cap;
        const char *nick;
    } cases[] = {
        {"answered late", 10min, "late"},
        {"given up after the hard cap", 3s, "capped"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString nick = QString::fromLatin1(c.nick);
        Profile p;
        ASSERT_NO_FATAL_FAILURE(rememberEarlier(*keyring, p.file(), nick, QStringLiteral("first")));
        HubProfilePasswords store(p.file(), KeyringWaits{2s, c.cap});
        settle(store);
        ASSERT_TRUE(store.remembers(hub, nick));

        ASSERT_TRUE(keyring->pause());
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<Result<Unit, QString>> saved = store.save(QStringLiteral("second"), hub, nick);
        QCoro::Task<Result<Unit, QString>> forgotten = store.forget(hub, nick);
        const auto toldSave = answerOf(std::move(saved));
        ASSERT_FALSE(toldSave.ok());
        EXPECT_EQ(toldSave.error(), QStringLiteral("Связка ключей не подтвердила сохранение пароля за 2 с."));
        EXPECT_GE(clock.elapsed(), 2000);
        const auto toldForget = answerOf(std::move(forgotten));
        ASSERT_FALSE(toldForget.ok());
        EXPECT_EQ(toldForget.error(), QStringLiteral("Связка ключей не подтвердила удаление пароля за 2 с."));
        EXPECT_FALSE(store.settled());
        // Asked to forget: not remembered from then on, and the record says so at once.
        EXPECT_FALSE(store.remembers(hub, nick));
        EXPECT_TRUE(bytesOf(p.file()).contains("\"" + nick.toUtf8() + "\":false")) << bytesOf(p.file()).toStdString();
        EXPECT_FALSE(HubProfilePasswords(p.file()).remembers(hub, nick));
        ASSERT_TRUE(keyring->resume());

        ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 120000));
        EXPECT_EQ(inKeyring(hub, nick), std::nullopt);
        EXPECT_FALSE(store.remembers(hub, nick));
        EXPECT_FALSE(bytesOf(p.file()).contains(nick.toUtf8())) << bytesOf(p.file()).toStdString();
        EXPECT_FALSE(HubProfilePasswords(p.file()).remembers(hub, nick));
        // The keyring answers again: the next change lands (its confirmation may be slow under load).
        syncwait::wait(store.save(QStringLiteral("third"), hub, nick));
        ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
        EXPECT_TRUE(store.remembers(hub, nick));
        EXPECT_EQ(inKeyring(hub, nick), std::optional(QStringLiteral("third")));
        EXPECT_FALSE(anyFileHolds(p.root.path(), "second"));
        EXPECT_FALSE(anyFileHolds(p.root.path(), "third"));
    }
}

// The application quits (or is killed) while the keyring is stopped, after a forget or a save
// not confirmed yet: the record already names the item as in doubt, so the next start never
// reads or sends it, and removes whatever the keyring holds for it before the mark goes.
TEST_F(HubProfilePasswordsTest, AChangeCutShortByTheQuitIsFinishedByTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    using namespace std::chrono_literals;
    const struct {
        const char *what;
        bool forget;
    } cases[] = {{"a forget", true}, {"a save", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString nick = QString::fromLatin1(c.forget ? "forgotten" : "saved");
        Profile p;
        ASSERT_NO_FATAL_FAILURE(rememberEarlier(*keyring, p.file(), nick, QStringLiteral("first")));
        {
            HubProfilePasswords store(p.file(), KeyringWaits{1s, 10min});
            settle(store);
            ASSERT_TRUE(keyring->pause());
            const auto told = c.forget ? answerOf(store.forget(hub, nick)) : answerOf(store.save(QStringLiteral("second"), hub, nick));
            EXPECT_FALSE(told.ok());
            EXPECT_TRUE(bytesOf(p.file()).contains("\"" + nick.toUtf8() + "\":false")) << bytesOf(p.file()).toStdString();
        } // the quit: the store goes with its change unanswered
        ASSERT_TRUE(keyring->resume());
        // The change's first step only asked; the store that went sends no further one once it is
        // answered, so nothing it asked lands after the next start has settled the item.
        QElapsedTimer settling;
        settling.start();
        syncwait::waitUntil([&] { return settling.elapsed() >= 1000; }, 5000);
        EXPECT_EQ(inKeyring(hub, nick), std::optional(QStringLiteral("first")));

        HubProfilePasswords next(p.file());
        EXPECT_FALSE(next.remembers(hub, nick));
        EXPECT_EQ(password(next, hub, nick), std::nullopt);
        settle(next);
        EXPECT_EQ(inKeyring(hub, nick), std::nullopt);
        EXPECT_FALSE(next.remembers(hub, nick));
        // Not in silence: what the user sees of the hub's password says it is no longer remembered.
        const auto word = next.word(hub, nick);
        ASSERT_TRUE(word);
        EXPECT_EQ(word->text, L10n::tr(ru("Изменение сохранённого пароля не завершилось до выхода из программы: пароль удалён "
                                          "из связки ключей и больше не запомнен.")));
        EXPECT_TRUE(word->problem && word->news);
        EXPECT_FALSE(bytesOf(p.file()).contains(nick.toUtf8())) << bytesOf(p.file()).toStdString();
        EXPECT_FALSE(anyFileHolds(p.root.path(), "second"));
    }
}

// What the store says of an item's password follows its newest change: a save after a forget
// replaces the forget's words, a forget's late end and a given-up change's late removal are told.
TEST_F(HubProfilePasswordsTest, TheWordsOfAnItemFollowItsNewestChange)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    LanguageSelection::shared().select(AppLanguage::english);
    using namespace std::chrono_literals;
    using Word = HubPasswordStore::Word;
    const QString nick = QStringLiteral("words");
    Profile p;
    // Waits short enough to meet in the test, long enough that a keyring on a loaded machine
    // answers the plain saves within them.
    HubProfilePasswords store(p.file(), KeyringWaits{4s, 8s});
    settle(store);
    int told = 0;
    QObject context;
    store.watchWords(&context, [&] { ++told; });
    const auto wordIs = [&](const char *text, bool problem, bool news) {
        const std::optional<Word> word = store.word(hub, nick);
        ASSERT_TRUE(word);
        EXPECT_EQ(word->text, QString::fromUtf8(text));
        EXPECT_EQ(word->problem, problem) << text;
        EXPECT_EQ(word->news, news) << text;
    };
    EXPECT_FALSE(store.word(hub, nick));
    ASSERT_TRUE(save(store, QStringLiteral("one"), hub, nick).ok());
    wordIs("The password is remembered in the keyring.", false, false);
    ASSERT_TRUE(answerOf(store.forget(hub, nick)).ok());
    wordIs("Password forgotten. The hub will ask for it on the next connection.", false, false);
    ASSERT_TRUE(save(store, QStringLiteral("two"), hub, nick).ok());
    wordIs("The password is remembered in the keyring.", false, false);
    EXPECT_GE(told, 3);

    // A forget the keyring answers late, then one it answers after the give-up.
    for (const bool givenUp : {false, true}) {
        SCOPED_TRACE(givenUp ? "given up" : "late");
        ASSERT_TRUE(save(store, QStringLiteral("three"), hub, nick).ok());
        ASSERT_TRUE(keyring->pause());
        EXPECT_FALSE(answerOf(store.forget(hub, nick)).ok());
        wordIs("The keyring has not confirmed removing the password within 4 s.", true, true);
        if (givenUp) {
            ASSERT_TRUE(syncwait::waitUntil(
                [&] { return store.word(hub, nick)->text.startsWith(QLatin1String("The keyring did not answer within 8 s")); }, 30000));
        }
        ASSERT_TRUE(keyring->resume());
        ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
        if (givenUp) {
            wordIs("The keyring has answered and removed the password. The hub will ask for it on the next connection.", false, true);
        } else {
            wordIs("Password forgotten. The hub will ask for it on the next connection.", false, true);
        }
        EXPECT_EQ(inKeyring(hub, nick), std::nullopt);
        EXPECT_FALSE(store.remembers(hub, nick));
    }
    // A save asked after the forget: the forget's words go at once.
    ASSERT_TRUE(save(store, QStringLiteral("four"), hub, nick).ok());
    wordIs("The password is remembered in the keyring.", false, false);
}

// The keyring locks while the move carries the earlier version's passwords into it, and the
// user's new passwords for both items fail: neither the new nor the earlier version's password
// is left in a file (the earlier one is in the keyring or gone; the user replaced it anyway).
TEST_F(HubProfilePasswordsTest, ASaveThatFailsDuringTheMoveLeavesNoOldPasswordInAFile)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    const QString other = QStringLiteral("nmdc://127.0.0.1:4111/");
    Profile p;
    writeFile(p.file(), earlierFile);
    HubProfilePasswords store(p.file());
    ASSERT_NO_FATAL_FAILURE(moveBegun(store));
    ASSERT_TRUE(keyring->lock());
    QCoro::Task<Result<Unit, QString>> first = store.save(QStringLiteral("new one"), hub, QStringLiteral("me"));
    QCoro::Task<Result<Unit, QString>> second = store.save(QStringLiteral("new two"), other, QStringLiteral("kx"));
    EXPECT_FALSE(answerOf(std::move(first)).ok());
    EXPECT_FALSE(answerOf(std::move(second)).ok());
    ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
    EXPECT_EQ(store.waitingToMove(), 0);
    for (const char *secret : {"old secret", "second secret", "new one", "new two"})
        EXPECT_FALSE(anyFileHolds(p.root.path(), secret)) << secret << " " << bytesOf(p.file()).toStdString();
    // A remembered item is the earlier version's password, in the keyring (locked now, so only
    // its presence can be seen).
    for (const auto &[address, nickname] : {std::pair{hub, QStringLiteral("me")}, std::pair{other, QStringLiteral("kx")}}) {
        if (store.remembers(address, nickname)) {
            EXPECT_TRUE(keyring->holds(SecretServiceKeyring::service(), HubProfilePasswords::itemName(address, nickname)))
                << nickname.toStdString();
        }
    }
}

namespace {
const char *childVariable = "KX_PASSWORD_MOVE_CHILD";
QString nick(int i) { return QStringLiteral("user%1").arg(i); }
QString secret(int i) { return QStringLiteral("moving secret %1").arg(i); }
constexpr int moving = 40;
} // namespace

// The child of the test below: moves the file's passwords and reports how many are left each
// time that changes, until it is killed.
TEST(HubProfilePasswordsMoveChild, MovesUntilKilled)
{
    const QByteArray file = qgetenv(childVariable);
    if (file.isEmpty())
        GTEST_SKIP() << "run by AStopWhileMovingLosesNothing only";
    HubProfilePasswords store(QString::fromUtf8(file));
    store.start();
    int last = -1;
    syncwait::waitUntil([&] {
        if (store.waitingToMove() != last) {
            last = store.waitingToMove();
            std::printf("%d\n", last);
            std::fflush(stdout);
        }
        return store.settled();
    }, 120000);
}

// The secret leaves the file only after the keyring holds it: a stop between the two leaves it in
// both places, and the next start finishes the move. Killed at any moment, nothing is lost.
TEST_F(HubProfilePasswordsTest, AStopWhileMovingLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    // Stopped exactly between the two steps: in the keyring and still in the file.
    {
        Profile p;
        writeFile(p.file(), earlierFile);
        ASSERT_TRUE(keyring->store(SecretServiceKeyring::service(), HubProfilePasswords::itemName(hub, QStringLiteral("me")),
                                   QStringLiteral("old secret")));
        HubProfilePasswords store(p.file());
        settle(store);
        EXPECT_FALSE(anyFileHolds(p.root.path(), "secret")) << bytesOf(p.file()).toStdString();
        EXPECT_EQ(inKeyring(hub, QStringLiteral("me")), std::optional(QStringLiteral("old secret")));
    }
    // Stopped while writing the file: the temporary copy beside it holds the passwords in clear,
    // and the next start removes it before anything else.
    {
        Profile p;
        writeFile(p.file(), earlierFile);
        const QString cutShort = p.folder() + QStringLiteral("/.hub-passwords.json.tmp-K1ll3d");
        writeFile(cutShort, R"({"adcs://hub.example:2780/":{"me":"cut short secret"}})");
        HubProfilePasswords store(p.file());
        EXPECT_FALSE(QFileInfo::exists(cutShort));
        settle(store);
        EXPECT_FALSE(anyFileHolds(p.root.path(), "secret")) << bytesOf(p.file()).toStdString();
    }

    // A real process killed (SIGKILL) while it moves many passwords.
    Profile p;
    QJsonObject inner;
    for (int i = 0; i < moving; ++i)
        inner.insert(nick(i), secret(i));
    writeFile(p.file(), QJsonDocument(QJsonObject{{hub, inner}}).toJson(QJsonDocument::Compact));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), p.file());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=HubProfilePasswordsMoveChild.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    const auto left = [&out] {
        int n = moving;
        for (const QByteArray &line : out.split('\n')) {
            bool number = false;
            const int reported = line.trimmed().toInt(&number);
            if (number && reported < n)
                n = reported;
        }
        return n;
    };
    while (left() > moving / 2 && child.state() == QProcess::Running && child.waitForReadyRead(30000))
        out += child.readAllStandardOutput();
    ASSERT_LT(left(), moving) << out.toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));

    // Every password is in the file in clear, or in the keyring with only its record in the file.
    const QByteArray written = bytesOf(p.file());
    int inFile = 0;
    for (int i = 0; i < moving; ++i) {
        if (written.contains('"' + secret(i).toUtf8() + '"')) {
            ++inFile;
            continue;
        }
        EXPECT_EQ(inKeyring(hub, nick(i)), std::optional(secret(i))) << i;
    }
    EXPECT_LT(inFile, moving);
    HubProfilePasswords store(p.file());
    settle(store);
    EXPECT_FALSE(anyFileHolds(p.root.path(), "moving secret")) << bytesOf(p.file()).toStdString();
    for (int i = 0; i < moving; ++i) {
        EXPECT_TRUE(store.remembers(hub, nick(i))) << i;
        EXPECT_EQ(inKeyring(hub, nick(i)), std::optional(secret(i))) << i;
    }
}

TEST_F(HubProfilePasswordsTest, AWideFolderIsMadePrivateAtTheNextSave)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    Profile p;
    ASSERT_TRUE(QDir().mkpath(p.folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(p.folder()).constData(), 0755), 0);
    writeFile(p.file(), "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(p.file()).constData(), 0644), 0);
    HubProfilePasswords store(p.file());
    settle(store);
    ASSERT_TRUE(save(store, QStringLiteral("pw"), hub, QStringLiteral("me")).ok());
    EXPECT_EQ(modeOf(p.folder()), 0700u);
    EXPECT_EQ(modeOf(p.file()), 0600u);
}

// A watcher lists the folder while saves run: no file in it may ever be readable by others, and
// the folder is private from the moment it exists.
TEST_F(HubProfilePasswordsTest, PrivateAtEveryInstantOfTheWrite)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    Profile p;
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::atomic<int> exposed{0};
    std::thread watcher([&] {
        const QByteArray folder = QFile::encodeName(p.folder());
        while (!done) {
            struct stat st {};
            if (::stat(folder.constData(), &st) != 0)
                continue;
            if ((st.st_mode & 077) != 0)
                ++exposed;
            DIR *dir = ::opendir(folder.constData());
            if (!dir)
                continue;
            while (const dirent *e = ::readdir(dir)) {
                if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
                    continue;
                const QByteArray path = folder + '/' + e->d_name;
                if (::lstat(path.constData(), &st) == 0) {
                    ++looks;
                    if ((st.st_mode & 077) != 0)
                        ++exposed;
                }
            }
            ::closedir(dir);
        }
    });
    HubProfilePasswords store(p.file());
    settle(store);
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(save(store, QStringLiteral("pw%1").arg(i), hub, QStringLiteral("n%1").arg(i)).ok());
    done = true;
    watcher.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(exposed.load(), 0);
}

TEST_F(HubProfilePasswordsTest, UnreadableFileIsNeverWrittenOver)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    const struct {
        const char *what;
        QByteArray content;
    } cases[] = {
        {"array", "[]"},
        {"flat map", "{\"adcs://hub.example:2780/\": \"pw\"}"},
        {"number password", "{\"adcs://hub.example:2780/\": {\"me\": 1}}"},
        {"not JSON", "{{"},
        {"over 1 MiB", "{\"a\": {\"b\": \"" + QByteArray(LocalCredentialFile::maximumBytes, 'x') + "\"}}"},
    };
    for (const auto &c : cases) {
        Profile p;
        writeFile(p.file(), c.content);
        HubProfilePasswords store(p.file());
        settle(store);
        EXPECT_TRUE(store.readFailure()) << c.what;
        EXPECT_EQ(password(store, hub, QStringLiteral("me")), std::nullopt) << c.what;
        const auto saved = save(store, QStringLiteral("new"), hub, QStringLiteral("me"));
        ASSERT_FALSE(saved.ok()) << c.what;
        EXPECT_EQ(saved.error(), *store.readFailure()) << c.what;
        // Said where the user looks at the hub's password, not only to the sheet that has gone.
        const auto word = store.word(hub, QStringLiteral("me"));
        EXPECT_TRUE(word && word->text == *store.readFailure() && word->problem && word->news) << c.what;
        EXPECT_EQ(bytesOf(p.file()), c.content) << c.what;
    }
    // Exactly 1 MiB is still read.
    Profile p;
    const QByteArray head = "{\"a\": {\"b\": \"";
    const QByteArray tail = "\"}}";
    writeFile(p.file(), head + QByteArray(LocalCredentialFile::maximumBytes - head.size() - tail.size(), 'x') + tail);
    EXPECT_FALSE(HubProfilePasswords(p.file()).readFailure());
}

TEST_F(HubProfilePasswordsTest, SomethingElseAtThePathIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    Profile p;
    ASSERT_TRUE(QDir().mkpath(p.file()));
    HubProfilePasswords directory(p.file());
    settle(directory);
    EXPECT_TRUE(directory.readFailure());
    EXPECT_FALSE(save(directory, QStringLiteral("x"), hub, QStringLiteral("me")).ok());

    Profile q;
    writeFile(q.root.path() + QStringLiteral("/elsewhere"), "{}");
    QDir().mkpath(q.folder());
    ASSERT_TRUE(QFile::link(q.root.path() + QStringLiteral("/elsewhere"), q.file()));
    HubProfilePasswords link(q.file());
    settle(link);
    EXPECT_TRUE(link.readFailure());
    EXPECT_FALSE(save(link, QStringLiteral("x"), hub, QStringLiteral("me")).ok());
    EXPECT_EQ(bytesOf(q.root.path() + QStringLiteral("/elsewhere")), "{}");
}

TEST_F(HubProfilePasswordsTest, AnotherUsersFileOrFolderIsLeftAlone)
{
    ASSERT_NO_FATAL_FAILURE(start(Keyring::unlocked));
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    const QByteArray stored = "{\"adcs://hub.example:2780/\": {\"me\": \"theirs\"}}";
    for (const bool folder : {false, true}) {
        Profile p;
        writeFile(p.file(), stored);
        ASSERT_TRUE(giveAway(folder ? p.folder() : p.file()));
        HubProfilePasswords store(p.file());
        settle(store);
        EXPECT_TRUE(store.readFailure()) << folder;
        EXPECT_EQ(password(store, hub, QStringLiteral("me")), std::nullopt);
        EXPECT_FALSE(save(store, QStringLiteral("mine"), hub, QStringLiteral("me")).ok());
        EXPECT_EQ(bytesOf(p.file()), stored);
    }
    // Given away after it was read: the save fails and memory keeps its earlier content.
    for (const bool folder : {false, true}) {
        Profile p;
        HubProfilePasswords store(p.file());
        settle(store);
        ASSERT_TRUE(save(store, QStringLiteral("first"), hub, QStringLiteral("me")).ok());
        const QByteArray before = bytesOf(p.file());
        ASSERT_TRUE(giveAway(folder ? p.folder() : p.file()));
        EXPECT_FALSE(save(store, QStringLiteral("second"), hub, QStringLiteral("me")).ok()) << folder;
        EXPECT_TRUE(store.remembers(hub, QStringLiteral("me")));
        // A new record that could not be written takes its keyring item back with it.
        EXPECT_FALSE(save(store, QStringLiteral("third"), hub, QStringLiteral("new")).ok()) << folder;
        EXPECT_FALSE(store.remembers(hub, QStringLiteral("new")));
        EXPECT_EQ(inKeyring(hub, QStringLiteral("new")), std::nullopt);
        EXPECT_EQ(bytesOf(p.file()), before);
        EXPECT_NE(modeOf(p.folder()), 0u);
    }
}
