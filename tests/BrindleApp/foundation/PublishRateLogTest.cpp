#include "BrindleApp/foundation/PublishRateLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// Any QObject stands in for a store: its objectNameChanged is the announcement counted.
struct FakeStore {
    QObject object;
    void announce(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            object.setObjectName(QString::number(++serial));
    }
    PublishSource source(const QString &name) { return PublishSource::of(name, &object, &QObject::objectNameChanged); }
    int serial = 0;
};

struct FakeHub {
    FakeStore store, users;
};

struct FakeRegistry {
    FakeStore self;
    QList<FakeHub *> connected;
    PublishRateHubs hubs()
    {
        return {self.source(QStringLiteral("ignored")), [this] {
                    QList<PublishRateHubs::Hub> out;
                    for (FakeHub *h : connected)
                        out.append({h, h->store.source(QStringLiteral("x")), h->users.source(QStringLiteral("y"))});
                    return out;
                }};
    }
};

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

// The part of each line after the time text.
QStringList rates(const QString &text)
{
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(QStringLiteral(" per second:"));
        out.append(at < 0 ? QStringLiteral("<bad line>") + line : line.mid(at + 1));
    }
    return out;
}
}

TEST(PublishRateLog, LinesCountAnnouncementsPerSecondByName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rates.log"));
    QDateTime clock = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0));
    FakeRegistry registry;
    FakeHub hubA, hubB;
    registry.connected = {&hubA};
    FakeStore queue, finished, favourites;
    PublishRateLog log(file, registry.hubs(),
                       {queue.source(QStringLiteral("queue")), finished.source(QStringLiteral("finished")),
                        favourites.source(QStringLiteral("favourites"))},
                       [&] { return clock; });

    // No activity: the time and " per second: " alone; the file is created.
    clock = clock.addSecs(30);
    log.write();
    EXPECT_EQ(rates(readFile(file)), QStringList{QStringLiteral("per second: ")});
    EXPECT_TRUE(readFile(file).endsWith(QStringLiteral("per second: \n")));

    // 45 announcements in 30 s; names in ascending order; two hubs add up under "hubs".
    queue.announce(45);
    finished.announce(3);
    favourites.announce(30);
    registry.connected = {&hubA, &hubB};
    registry.self.announce(); // the registry changed: hubs are looked at again after it
    QCoreApplication::processEvents();
    hubA.store.announce(6);
    hubB.store.announce(9);
    hubB.users.announce(60);
    clock = clock.addSecs(30);
    log.write();
    EXPECT_EQ(rates(readFile(file)).value(1),
              QStringLiteral("per second: favourites 1.0, finished 0.1, hubs 0.5, people 2.0, queue 1.5, registry 0.0"));

    // A hub that reconnects as the same store is not counted twice; a short period divides by 1.
    registry.self.announce();
    QCoreApplication::processEvents();
    hubA.store.announce(2);
    clock = clock.addMSecs(200);
    log.write();
    EXPECT_EQ(rates(readFile(file)).value(2), QStringLiteral("per second: hubs 2.0, registry 1.0"));
    EXPECT_EQ(rates(readFile(file)).size(), 3);
    // The time is a time of day with seconds.
    EXPECT_TRUE(readFile(file).section(QStringLiteral(" per second:"), 0, 0).contains(QRegularExpression(QStringLiteral("\\d+:\\d\\d:\\d\\d"))));
}

TEST(PublishRateLog, StartsOnlyWhenAskedAndOnce)
{
    QTemporaryDir dir;
    FakeRegistry registry;
    QProcessEnvironment env;
    PublishRateLog::startIfAsked(registry.hubs(), {}, env);
    EXPECT_EQ(PublishRateLog::running(), nullptr);
    env.insert(QString::fromLatin1(PublishRateLog::environmentVariable), QString());
    PublishRateLog::startIfAsked(registry.hubs(), {}, env);
    EXPECT_EQ(PublishRateLog::running(), nullptr);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    env.insert(QString::fromLatin1(PublishRateLog::environmentVariable), dir.filePath(QStringLiteral("a.log")));
    PublishRateLog::startIfAsked(registry.hubs(), {}, env);
    PublishRateLog *first = PublishRateLog::running();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->file(), dir.filePath(QStringLiteral("a.log")));
    env.insert(QString::fromLatin1(PublishRateLog::environmentVariable), dir.filePath(QStringLiteral("b.log")));
    PublishRateLog::startIfAsked(registry.hubs(), {}, env);
    EXPECT_EQ(PublishRateLog::running(), first);
    EXPECT_EQ(first->file(), dir.filePath(QStringLiteral("a.log")));
    // Nothing is written before the first period ends.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a.log"))));
    delete first; // the registry fake goes out of scope first otherwise
}

TEST(PublishRateLog, LineFormat)
{
    EXPECT_EQ(PublishRateLog::line(QStringLiteral("12:00:30"), {{QStringLiteral("b"), 1}, {QStringLiteral("a"), 45}}, 30),
              QStringLiteral("12:00:30 per second: a 1.5, b 0.0\n"));
    EXPECT_EQ(PublishRateLog::line(QStringLiteral("t"), {{QStringLiteral("a"), 3}}, 0.2), QStringLiteral("t per second: a 3.0\n"));
    EXPECT_EQ(PublishRateLog::line(QStringLiteral("t"), {}, 30), QStringLiteral("t per second: \n"));
}
