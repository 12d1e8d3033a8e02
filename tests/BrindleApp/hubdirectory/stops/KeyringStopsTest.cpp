// A real keyring (gnome-keyring on a private session bus) that stops (SIGSTOP) while passwords
// are saved and forgotten, for longer than the bus library's own call limit (25 s) and longer
// than the store's (60 s), with the store's own waits. When it goes on (SIGCONT), the keyring and
// the record hold exactly the newest change, the caller was told "not confirmed" at 10 s and then
// the real outcome, and no password is in any file.
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/hubdirectory/HubProfilePasswords.h"
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"
#include "support/SecretServiceSession.h"
#include "support/SyncWait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Done = Result<Unit, QString>;
const QString hub = QStringLiteral("adcs://hub.example:2780/");

enum class Kind { save, forget };
// One change the user asks, `after` the daemon stopped.
struct Change {
    Kind kind;
    const char *nick;
    const char *password; // a save's
    std::chrono::seconds after;
};
struct Case {
    const char *name;
    std::vector<Change> changes;
    // What each nickname holds at the end (none: nothing in the keyring, not remembered), for the
    // daemon stopped 30 s and 70 s.
    std::vector<std::pair<const char *, const char *>> heldAfter30, heldAfter70;
};

// Every case starts with "me" remembered as "old one" (the item in the keyring, the record in the
// file), except the first save, which starts with nothing.
const Case cases[] = {
    {"Forget", {{Kind::forget, "me", nullptr, 0s}}, {{"me", nullptr}}, {{"me", nullptr}}},
    {"FirstSave", {{Kind::save, "me", "new one", 0s}}, {{"me", "new one"}}, {{"me", nullptr}}},
    {"SaveThenForget",
     {{Kind::save, "me", "new one", 0s}, {Kind::forget, "me", nullptr, 5s}},
     {{"me", nullptr}},
     {{"me", nullptr}}},
    {"ForgetThenSave",
     {{Kind::forget, "me", nullptr, 0s}, {Kind::save, "me", "new one", 5s}},
     {{"me", "new one"}},
     {{"me", "new one"}}},
    {"SaveForASecondNickname",
     {{Kind::save, "alt", "alt one", 0s}},
     {{"me", "old one"}, {"alt", "alt one"}},
     {{"me", "old one"}, {"alt", nullptr}}},
};

struct Stop {
    const Case *c;
    std::chrono::seconds stopped;
};

void PrintTo(const Stop &stop, std::ostream *os) { *os << stop.c->name << ", stopped " << stop.stopped.count() << " s"; }

std::string nameOf(const testing::TestParamInfo<Stop> &info)
{
    return std::string(info.param.c->name) + "StoppedFor" + std::to_string(info.param.stopped.count()) + "s";
}

std::vector<Stop> stops()
{
    std::vector<Stop> all;
    for (const Case &c : cases)
        for (const auto stopped : {30s, 70s})
            all.push_back({&c, stopped});
    return all;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool anyFileHolds(const QString &folder, const QByteArray &bytes)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        if (bytesOf(it.next()).contains(bytes))
            return true;
    return false;
}

// Runs the event loop for `span` (the store's coroutines go on meanwhile).
void runFor(std::chrono::milliseconds span)
{
    QElapsedTimer clock;
    clock.start();
    syncwait::waitUntil([&] { return clock.elapsed() >= span.count(); }, int(span.count()) + 60000);
}

class KeyringStopsTest : public testing::TestWithParam<Stop> {
protected:
    void SetUp() override
    {
        if (!kxtest::SecretServiceSession::available())
            GTEST_SKIP() << "dbus-daemon, gnome-keyring-daemon or secret-tool is not installed";
        LanguageSelection::shared().select(AppLanguage::russian);
    }
};
} // namespace

TEST_P(KeyringStopsTest, TheNewestChangeLandsAndTheCallerHearsHowItEnded)
{
    const Case &c = *GetParam().c;
    const auto stopped = GetParam().stopped;
    kxtest::SecretServiceSession keyring;
    ASSERT_TRUE(keyring.ready()) << keyring.log().toStdString();
    const auto inKeyring = [&](const QString &nick) {
        return keyring.lookup(SecretServiceKeyring::service(), HubProfilePasswords::itemName(hub, nick));
    };
    QTemporaryDir root;
    const QString file = root.path() + QStringLiteral("/data/KestrixDC++/Credentials/hub-passwords.json");
    if (std::string(c.name) != "FirstSave") {
        ASSERT_TRUE(keyring.store(SecretServiceKeyring::service(), HubProfilePasswords::itemName(hub, QStringLiteral("me")),
                                  QStringLiteral("old one")));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile record(file);
        ASSERT_TRUE(record.open(QIODevice::WriteOnly));
        record.write(QJsonDocument(QJsonObject{{hub, QJsonObject{{QStringLiteral("me"), true}}}}).toJson());
    }
    HubProfilePasswords store(file); // the store's own waits: 10 s, then 60 s
    store.start();
    ASSERT_TRUE(syncwait::waitUntil([&] { return store.settled(); }, 60000));
    ASSERT_TRUE(store.canRemember());
    // As at a login: the remembered password is read from the keyring before it stops.
    if (store.remembers(hub, QStringLiteral("me"))) {
        ASSERT_EQ(syncwait::wait(store.password(hub, QStringLiteral("me"))), std::optional(QStringLiteral("old one")));
    }

    // What each change told its caller at first, and later.
    struct Told {
        std::optional<Done> first;
        std::optional<Done> later;
    };
    std::vector<std::shared_ptr<Told>> told;
    std::vector<QCoro::Task<>> asked;
    const auto ask = [&](const Change &change) -> QCoro::Task<> {
        auto into = std::make_shared<Told>();
        told.push_back(into);
        const auto later = [into](const Done &outcome) { into->later = outcome; };
        const QString nick = QString::fromLatin1(change.nick);
        if (change.kind == Kind::save)
            into->first = co_await store.save(QString::fromUtf8(change.password), hub, nick, later);
        else
            into->first = co_await store.forget(hub, nick, later);
    };

    ASSERT_TRUE(keyring.pause());
    QElapsedTimer clock;
    clock.start();
    for (const Change &change : c.changes) {
        runFor(std::chrono::milliseconds(std::chrono::milliseconds(change.after).count() - clock.elapsed()));
        asked.push_back(ask(change));
    }
    // Told at 10 s that it is not confirmed yet.
    for (const auto &t : told) {
        ASSERT_TRUE(syncwait::waitUntil([&] { return t->first.has_value(); }, 60000));
        ASSERT_FALSE(t->first->ok());
        EXPECT_TRUE(t->first->error() == QStringLiteral("Связка ключей не подтвердила сохранение пароля за 10 с.") ||
                    t->first->error() == QStringLiteral("Связка ключей не подтвердила удаление пароля за 10 с."))
            << t->first->error().toStdString();
        EXPECT_FALSE(t->later);
    }
    EXPECT_GE(clock.elapsed(), 10000);
    runFor(std::chrono::milliseconds(std::chrono::milliseconds(stopped).count() - clock.elapsed()));
    ASSERT_TRUE(keyring.resume());

    // Every change has ended, and no keyring call is still to answer.
    ASSERT_TRUE(syncwait::waitUntil([&] {
        return store.settled() && std::all_of(told.begin(), told.end(), [](const auto &t) { return t->later.has_value(); });
    }, 180000));
    for (std::size_t i = 0; i < told.size(); ++i) {
        SCOPED_TRACE(i);
        const Change &change = c.changes[i];
        const Done &later = *told[i]->later;
        // Within 60 s every change lands; past them the first one asked is given up and undone,
        // and the one asked behind it lands once the keyring answers.
        const bool givenUp = stopped > 60s && i == 0;
        if (!givenUp) {
            EXPECT_TRUE(later.ok()) << later.error().toStdString();
        } else if (change.kind == Kind::save) {
            ASSERT_FALSE(later.ok());
            EXPECT_EQ(later.error(), QStringLiteral("Связка ключей не ответила за 60 с: пароль не запомнен и удалён из неё."));
        } else {
            ASSERT_FALSE(later.ok());
            EXPECT_EQ(later.error(), QStringLiteral("Связка ключей не ответила за 60 с. Пароль больше не запомнен; из связки "
                                                    "ключей он будет удалён, когда она ответит."));
        }
    }

    HubProfilePasswords again(file);
    for (const auto &[nickText, heldText] : stopped > 60s ? c.heldAfter70 : c.heldAfter30) {
        const QString nick = QString::fromLatin1(nickText);
        SCOPED_TRACE(nick.toStdString());
        const std::optional<QString> held = heldText ? std::optional(QString::fromUtf8(heldText)) : std::nullopt;
        EXPECT_EQ(inKeyring(nick), held);
        EXPECT_EQ(store.remembers(hub, nick), held.has_value());
        EXPECT_EQ(again.remembers(hub, nick), held.has_value()) << bytesOf(file).toStdString();
        if (held) {
            EXPECT_EQ(syncwait::wait(store.password(hub, nick)), held);
        }
    }
    for (const char *secret : {"old one", "new one", "alt one"})
        EXPECT_FALSE(anyFileHolds(root.path(), secret)) << secret << " " << bytesOf(file).toStdString();
}

INSTANTIATE_TEST_SUITE_P(DaemonStopped, KeyringStopsTest, testing::ValuesIn(stops()), nameOf);
