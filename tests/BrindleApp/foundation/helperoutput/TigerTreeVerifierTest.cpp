// How the whole-file verification reads the helper's answer, relays progress and guards its
// inputs, with a stand-in helper run through the real sandbox.
#include "BrindleApp/foundation/TigerTreeVerifier.h"
#include "BrindleApp/foundation/helperoutput/FakeTreewarden.h"
#include "support/SyncWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
using K = TigerTreeVerificationError::Kind;
using Error = TigerTreeVerifier::Error;
using Outcome = TigerTreeVerifier::HelperOutcome;

const QString kExpected = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");
// A well-formed root that differs from the expected one, so a reply naming it is judged by its
// meaning and not refused for its spelling.
const QString kOther = QString(39, QLatin1Char('A'));
// Dereferenced without a check, so kExpected must stay canonical text. It must also stay declared
// above, because the statics of one file are initialised in order.
const TigerTreeRoot kRoot = *TigerTreeRoot::validating(kExpected);

Error kind(K k) { return TigerTreeVerificationError::of(k); }

// EXPECT_FALSE does not end the function, so an unexpected success still needs a value to return.
// It comes back as busy, which keeps error() from being called on a success; a test that compares
// with busy has to bear this in mind.
Error errorOf(const Result<TigerTreeVerification, Error> &r)
{
    EXPECT_FALSE(r.ok());
    return r.ok() ? kind(K::busy) : r.error();
}

// The ASSERT needs a void function and leaves only this helper when it fails, not the calling
// test. The file is closed when f goes out of scope, so its full size is on disk before a verifier
// looks at it.
void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}
}

TEST(TigerTreeVerifierRules, Answers)
{
    const QByteArray e = kExpected.toLatin1();
    const QByteArray o = kOther.toLatin1();
    // An outcome is the exit status and the text after the word "result", either of which may be
    // absent. A verdict counts only with its own status: 0 for match, 2 for mismatch. The expected
    // size is 4000 throughout, so "match" with 4001 is an invalid reply, not a size mismatch.
    struct Case {
        Outcome outcome;
        std::optional<Error> error; // none: verified
    } cases[] = {
        {{0, "match " + e + " 4000"}, std::nullopt},
        {{0, "match " + e + " 4001"}, kind(K::invalidReply)},
        {{1, "match " + e + " 4000"}, kind(K::invalidReply)},
        {{0, "match " + o + " 4000"}, kind(K::invalidReply)},
        {{0, "match  " + e + " 4000"}, kind(K::invalidReply)}, // two blanks make an empty word
        {{0, "match " + e + " 4000 x"}, kind(K::invalidReply)},
        {{0, "match " + e + " +4000"}, kind(K::invalidReply)},
        {{2, "mismatch " + o + " 4000"}, TigerTreeVerificationError::mismatch(kOther)},
        {{2, "mismatch " + e + " 4000"}, kind(K::invalidReply)}, // names the expected root itself
        {{1, "mismatch " + o + " 4000"}, kind(K::invalidReply)},
        {{2, "mismatch " + o.toLower() + " 4000"}, kind(K::invalidReply)},
        // Only our own stop is a cancel (verify answers it before reading the outcome): a helper
        // that says it was stopped, or ended without a result, failed.
        {{1, "cancelled"}, kind(K::helperFailed)},
        {{1, "truncated"}, kind(K::truncated)},
        {{0, "extra-data"}, kind(K::extraData)},
        {{1, "read-failed"}, kind(K::readFailed)},
        {{1, "size-mismatch"}, kind(K::sizeMismatch)},
        {{1, "symlink"}, kind(K::symlink)},
        {{1, "not-regular-file"}, kind(K::notARegularFile)},
        {{1, "open-failed"}, kind(K::notARegularFile)},
        {{0, "ok"}, kind(K::invalidReply)},
        {{0, ""}, kind(K::invalidReply)},
        {{std::nullopt, std::nullopt}, kind(K::helperFailed)}, // a signal, no result
        {{1, std::nullopt}, kind(K::helperFailed)},
    };
    for (const auto &c : cases) {
        const auto r = TigerTreeVerifier::interpret(c.outcome, kRoot, 4000);
        const QByteArray text = c.outcome.result.value_or("<none>");
        if (!c.error) {
            ASSERT_TRUE(r) << text.constData();
            EXPECT_EQ(*r, (TigerTreeVerification{kRoot, 4000}));
        } else {
            EXPECT_EQ(errorOf(r), *c.error) << text.constData();
        }
    }
}

TEST(TigerTreeVerifierRules, RealDirectoryPath)
{
    QTemporaryDir dir;
    // The temporary folder may itself lie behind a symbolic link. Without the canonical path, the
    // comparison with the resolved target below could fail for that reason alone.
    const QString real = QDir(dir.path()).canonicalPath();
    QDir().mkpath(real + QStringLiteral("/target"));
    ASSERT_TRUE(QFile::link(real + QStringLiteral("/target"), real + QStringLiteral("/via")));
    // The file system root gives a path that is present but empty, unlike the missing folder
    // below, which gives no value at all.
    EXPECT_EQ(TigerTreeVerifier::realDirectoryPath(QStringLiteral("/")), QString());
    EXPECT_EQ(TigerTreeVerifier::realDirectoryPath(real + QStringLiteral("/via")), real + QStringLiteral("/target"));
    EXPECT_EQ(TigerTreeVerifier::realDirectoryPath(real + QStringLiteral("/missing")), std::nullopt);
}

TEST(TigerTreeVerifier, GuardsItsInputsBeforeStartingAHelper)
{
    FakeTreewarden fake;
    // This helper answers every run with a match for an empty file. A refusal below therefore
    // cannot come from the helper's verdict.
    TigerTreeVerifier verifier(fake.replying("result match " + kExpected.toLatin1() + " 0\\n", 0));
    const QString file = fake.folder() + QStringLiteral("/file");
    makeFile(file, 0);
    ASSERT_TRUE(QFile::link(file, fake.folder() + QStringLiteral("/link")));
    QDir().mkpath(fake.folder() + QStringLiteral("/folder"));

    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(file, -1, kRoot))), kind(K::invalidSize));
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(fake.folder() + QStringLiteral("/link"), 0, kRoot))),
              kind(K::symlink));
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(fake.folder() + QStringLiteral("/folder"), 0, kRoot))),
              kind(K::notARegularFile));
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(QStringLiteral("relative/file"), 0, kRoot))),
              kind(K::notARegularFile));
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(fake.folder() + QStringLiteral("/gone/file"), 0, kRoot))),
              kind(K::notARegularFile));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(file, 0, kRoot, {}, stop.get_token()))),
              Error(HelperRunError::cancelled()));
    // The same verifier and file succeed once the inputs are good, which shows that the refusals
    // above came from the inputs and left the verifier usable.
    EXPECT_TRUE(syncwait::wait(verifier.verify(file, 0, kRoot)));

    TigerTreeVerifier missing(QStringLiteral("/nonexistent/Treewarden"));
    const auto unavailable = errorOf(syncwait::wait(missing.verify(file, 0, kRoot)));
    // std::get throws when the variant holds another type, so this check has to end the test
    // first.
    ASSERT_TRUE(std::holds_alternative<TigerTreeVerificationError>(unavailable));
    EXPECT_EQ(std::get<TigerTreeVerificationError>(unavailable).kind, K::unavailable);
}

TEST(TigerTreeVerifier, RelaysOnlyProgressWithinTheSize)
{
    FakeTreewarden fake;
    const QString file = fake.folder() + QStringLiteral("/file");
    makeFile(file, 4000);
    // With a size of 4000, both ends of the range count: 0 and 4000 are relayed, 5000 and -1 are
    // dropped, and 12x is no number. A leading plus is accepted here, though the same sign in a
    // result line makes the reply invalid.
    TigerTreeVerifier verifier(fake.replying("progress 0\\nprogress 5000\\nprogress -1\\nprogress 12x\\n"
                                             "progress +1000\\nprogress 4000\\nresult mismatch " +
                                                 kOther.toLatin1() + " 4000\\n",
                                             2));
    QList<qint64> seen;
    const auto r = syncwait::wait(verifier.verify(file, 4000, kRoot, [&seen](qint64 n) { seen.append(n); }));
    // Progress is relayed whatever the verdict turns out to be; this run ends in a mismatch.
    EXPECT_EQ(errorOf(r), Error(TigerTreeVerificationError::mismatch(kOther)));
    EXPECT_EQ(seen, (QList<qint64>{0, 1000, 4000}));
    EXPECT_FALSE(verifier.isActive());
}

TEST(TigerTreeVerifier, ASecondVerificationWhileOneRunsIsBusy)
{
    FakeTreewarden fake;
    const QString file = fake.folder() + QStringLiteral("/file");
    makeFile(file, 10);
    // The counting loop keeps the helper running with shell built-ins alone. An exec of sleep
    // would replace the shell, and the result line after it would never be printed.
    TigerTreeVerifier verifier(fake.script("i=0; while [ $i -lt 100000 ]; do i=$((i + 1)); done; echo result match " + kExpected.toLatin1() + " 10"));
    // The task is kept without being waited for. The verifier already counts as active when the
    // call returns, so the second call meets a run in progress.
    auto first = verifier.verify(file, 10, kRoot);
    EXPECT_TRUE(verifier.isActive());
    EXPECT_EQ(errorOf(syncwait::wait(verifier.verify(file, 10, kRoot))), kind(K::busy));
    // The first is undisturbed by the refused second one.
    const auto r = syncwait::wait(std::move(first));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (TigerTreeVerification{kRoot, 10}));
    EXPECT_FALSE(verifier.isActive());
}

TEST(TigerTreeVerifier, HelperEndingsWithoutAResult)
{
    FakeTreewarden fake;
    const QString file = fake.folder() + QStringLiteral("/file");
    makeFile(file, 10);
    // A progress line is no answer: with exit status 1 and no result line, the run counts as a
    // failed helper.
    TigerTreeVerifier exits(fake.replying("progress 1\\n", 1));
    EXPECT_EQ(errorOf(syncwait::wait(exits.verify(file, 10, kRoot))), kind(K::helperFailed));
    // Inside the sandbox a helper killed by a signal is reported by the launcher as a
    // failing exit status, not as a signal.
    TigerTreeVerifier killed(fake.script("kill -9 $$"));
    EXPECT_EQ(errorOf(syncwait::wait(killed.verify(file, 10, kRoot))), kind(K::helperFailed));
}

TEST(TigerTreeVerifier, StopsReadingPastTheLineLimit)
{
    FakeTreewarden fake;
    const QString file = fake.folder() + QStringLiteral("/file");
    makeFile(file, 10);
    // 100,000 progress lines, then a result that must never be read.
    TigerTreeVerifier verifier(fake.script("i=0; while [ $i -lt 100000 ]; do echo progress 1; i=$((i+1)); done; "
                                           "echo result match " +
                                           kExpected.toLatin1() + " 10; exec sleep 30"));
    // After its output the helper would sleep for 30 seconds, so finishing within 15 shows that
    // the verifier ended the run and did not wait for the script.
    QElapsedTimer timer;
    timer.start();
    const auto r = syncwait::wait(verifier.verify(file, 10, kRoot));
    // errorOf turns a success into busy, so this line also fails if the late match was read and
    // believed. The exact error is left open.
    EXPECT_NE(errorOf(r), Error(kind(K::busy)));
    EXPECT_FALSE(r.ok());
    EXPECT_LT(timer.elapsed(), 15000);
}

TEST(TigerTreeVerifier, CancellingEndsTheHelper)
{
    FakeTreewarden fake;
    const QString file = fake.folder() + QStringLiteral("/file");
    makeFile(file, 10);
    // exec puts sleep in place of the shell, since the sandbox allows no further program. Left
    // alone, the helper would run for a minute without a result.
    TigerTreeVerifier verifier(fake.script("echo progress 1; exec sleep 60"));
    std::stop_source stop;
    // The stop comes from a timer while the wait below is under way, so it reaches a verification
    // that has already begun, unlike the stop requested beforehand in the input checks.
    QTimer::singleShot(300, [&stop] { stop.request_stop(); });
    QElapsedTimer timer;
    timer.start();
    const auto r = syncwait::wait(verifier.verify(file, 10, kRoot, {}, stop.get_token()));
    EXPECT_EQ(errorOf(r), kind(K::cancelled));
    // Far below the 60 seconds of sleep, so the run was cut short and not waited out.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(verifier.isActive());
}
