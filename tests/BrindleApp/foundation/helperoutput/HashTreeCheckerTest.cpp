// How the tree checks read the helper's answers: the result-word tables, the line grammar
// through a real sandboxed process, limits on leaf lines, and cancellation.
#include "BrindleApp/foundation/helperoutput/FakeTreewarden.h"
#include "BrindleApp/foundation/HashTreeChecker.h"
#include "support/SyncWait.h"
#include "BrindleApp/foundation/TigerBase32.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
using Reply = HashTreeChecker::Reply;
using BlockCheck = HashTreeChecker::BlockCheck;
using Error = HashTreeChecker::Error;

const TigerTreeRoot kRoot = *TigerTreeRoot::validating(QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ"));
const QString kLeaf = QString(39, QLatin1Char('A'));

Reply reply(std::optional<int> status, const char *words, QStringList leaves = {})
{
    Reply r;
    r.status = status;
    for (const QByteArray &w : QByteArray(words).split(' '))
        if (!w.isEmpty())
            r.words.append(w);
    r.leaves = leaves;
    return r;
}

HashTree treeOf(int leaves, qint64 size)
{
    return HashTree{kRoot, size, HashTreeChecker::derivedBlockSize(leaves, size), QStringList(leaves, kLeaf)};
}

template <typename T>
Error errorOf(const Result<T, Error> &r)
{
    EXPECT_FALSE(r.ok());
    return r.ok() ? Error(HashTreeError::unavailable) : r.error();
}

const Error kHelperFailed = HashTreeError::helperFailed;
Error verification(TigerTreeVerificationError::Kind k) { return TigerTreeVerificationError::of(k); }
}

TEST(HashTreeCheckerRules, DerivedBlockSize)
{
    EXPECT_EQ(HashTreeChecker::derivedBlockSize(1, 1), 1024);
    EXPECT_EQ(HashTreeChecker::derivedBlockSize(160, 10485760), 65536);
    EXPECT_EQ(HashTreeChecker::derivedBlockSize(3, 3072), 1024);
    EXPECT_EQ(HashTreeChecker::derivedBlockSize(3, 3073), 2048);
    EXPECT_EQ(HashTreeChecker::derivedBlockSize(1, std::numeric_limits<qint64>::max()), qint64(1) << 51);
}

TEST(HashTreeCheckerRules, TreeAnswers)
{
    const QStringList one{kLeaf};
    auto ok = HashTreeChecker::interpretTree(reply(0, "tree 1024"), one, 1, kRoot);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (HashTree{kRoot, 1, 1024, one}));
    const QStringList many(160, kLeaf);
    auto big = HashTreeChecker::interpretTree(reply(0, "tree 65536"), many, 10485760, kRoot);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->blockSize, 65536);

    struct Case {
        Reply reply;
        Error error;
    } cases[] = {
        {reply(0, "tree 2048"), kHelperFailed},      // not the block size we derive
        {reply(1, "tree 1024"), kHelperFailed},      // wrong status
        {reply(0, "tree 1024 extra"), kHelperFailed},
        {reply(2, "mismatch"), HashTreeError::foreignTree},
        {reply(1, "malformed"), HashTreeError::malformed},
        {reply(1, "invalid-leaves"), HashTreeError::malformed},
        {reply(0, "ok"), kHelperFailed},
        {reply(0, ""), kHelperFailed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf(HashTreeChecker::interpretTree(c.reply, one, 1, kRoot)), c.error)
            << c.reply.words.join(' ').constData();
}

TEST(HashTreeCheckerRules, CheckAnswers)
{
    const HashTree::Range range{5, 10};
    struct Case {
        const char *words;
        std::optional<BlockCheck> check;
        Error error = kHelperFailed;
    } cases[] = {
        {"ok", BlockCheck::ok()},
        {"ok 7", std::nullopt},
        {"bad 7", BlockCheck::bad(7)},
        {"bad +7", BlockCheck::bad(7)},
        {"bad 4", std::nullopt},  // before the range
        {"bad 10", std::nullopt}, // past its end
        {"bad 7 8", std::nullopt},
        {"bad x", std::nullopt},
        {"bad", std::nullopt},
        {"truncated", BlockCheck::missing()},
        {"mismatch", std::nullopt, HashTreeError::foreignTree},
        {"read-failed", std::nullopt, verification(TigerTreeVerificationError::Kind::readFailed)},
        {"symlink", std::nullopt, verification(TigerTreeVerificationError::Kind::symlink)},
        {"not-regular-file", std::nullopt, verification(TigerTreeVerificationError::Kind::notARegularFile)},
        {"open-failed", std::nullopt, verification(TigerTreeVerificationError::Kind::notARegularFile)},
        {"cancelled", std::nullopt},
        {"malformed", std::nullopt},
        {"match", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto r = HashTreeChecker::interpretCheck(reply(0, c.words).words, range);
        if (c.check) {
            ASSERT_TRUE(r) << c.words;
            EXPECT_EQ(*r, *c.check) << c.words;
        } else {
            EXPECT_EQ(errorOf(r), c.error) << c.words;
        }
    }
    EXPECT_EQ(errorOf(HashTreeChecker::interpretCheck(reply(0, "bad 7").words, HashTree::Range{0, 5})), kHelperFailed);
}

TEST(HashTreeCheckerRules, VerifyAnswers)
{
    // The whole-file check of a check run answers as the verify job, without an exit status of
    // its own; the run's own answers mean it hashed nothing.
    const HashTree tree = treeOf(4, 4096);
    const QByteArray root = kRoot.base32().toLatin1();
    const QByteArray other = QByteArray(38, 'C') + 'Q';
    const auto ok = HashTreeChecker::interpretVerify(reply(0, "match " + root + " 4096").words, tree);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (TigerTreeVerification{kRoot, 4096}));
    using K = TigerTreeVerificationError::Kind;
    struct Case {
        QByteArray words;
        Error error;
    } cases[] = {
        {"mismatch " + other + " 4096", TigerTreeVerificationError::mismatch(QString::fromLatin1(other))},
        {"match " + other + " 4096", verification(K::invalidReply)},  // not the root asked for
        {"match " + root + " 4095", verification(K::invalidReply)},   // nor the size
        {"mismatch " + root + " 4096", verification(K::invalidReply)}, // a mismatch with the same root
        {"match " + root, verification(K::invalidReply)},
        {"truncated", verification(K::truncated)},
        {"extra-data", verification(K::extraData)},
        {"size-mismatch", verification(K::sizeMismatch)},
        {"read-failed", verification(K::readFailed)},
        {"symlink", verification(K::symlink)},
        {"open-failed", verification(K::notARegularFile)},
        {"mismatch", HashTreeError::foreignTree},
        {"malformed", kHelperFailed},
        {"ok", verification(K::invalidReply)},
        {"", kHelperFailed},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf(HashTreeChecker::interpretVerify(reply(0, c.words.constData()).words, tree)), c.error)
            << c.words.constData();
}

TEST(HashTreeCheckerRules, LeavesAnswers)
{
    const QString root = kRoot.base32();
    const QStringList two{kLeaf, kLeaf};
    const auto ok = HashTreeChecker::interpretLeaves(reply(0, ("leaves 2 " + root.toLatin1()).constData(), two));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (HashTreeChecker::Leaves{two, kRoot}));
    for (const Reply &r : {reply(0, ("leaves 3 " + root.toLatin1()).constData(), two),
                           reply(1, ("leaves 2 " + root.toLatin1()).constData(), two),
                           reply(0, ("leaves 2 " + root.toLower().toLatin1()).constData(), two),
                           reply(0, "leaves 2", two), reply(0, "truncated", two)})
        EXPECT_EQ(errorOf(HashTreeChecker::interpretLeaves(r)), kHelperFailed) << r.words.join(' ').constData();
}

TEST(HashTreeChecker, RefusesBadTreesAndRangesOutsideTheTreeWithoutAHelper)
{
    // A helper that does not exist: any run would fail as unavailable.
    HashTreeChecker checker(QStringLiteral("/nonexistent/Treewarden"));
    const auto none = syncwait::wait(checker.tree({}, 1, kRoot));
    EXPECT_EQ(errorOf(none), Error(HashTreeError::malformed));
    const auto tooMany = syncwait::wait(checker.tree(QStringList(8193, kLeaf), 8193 * 1024, kRoot));
    EXPECT_EQ(errorOf(tooMany), Error(HashTreeError::malformed));
    const auto empty = syncwait::wait(checker.tree({kLeaf}, 0, kRoot));
    EXPECT_EQ(errorOf(empty), Error(HashTreeError::malformed));

    // An empty range inside the tree has nothing to check; a range the tree does not hold is an
    // error, never a verdict of ok that would count unchecked bytes.
    const HashTree tree = treeOf(4, 4096);
    const auto nothing = syncwait::wait(checker.check(QStringLiteral("/tmp/x"), tree, HashTree::Range{2, 2}));
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, BlockCheck::ok());
    for (const HashTree::Range r : {HashTree::Range{-1, 2}, HashTree::Range{3, 5}, HashTree::Range{4, 5},
                                    HashTree::Range{6, 6}, HashTree::Range{3, 1}}) {
        const auto check = syncwait::wait(checker.check(QStringLiteral("/tmp/x"), tree, r));
        EXPECT_EQ(errorOf(check), Error(HashTreeError::malformed)) << r.lower << ".." << r.upper;
    }
    const auto unavailable = syncwait::wait(checker.tree({kLeaf}, 1, kRoot));
    EXPECT_EQ(errorOf(unavailable), Error(HashTreeError::unavailable));
}

TEST(HashTreeChecker, AFileWhoseFolderIsGoneIsNotARegularFile)
{
    FakeTreewarden fake;
    HashTreeChecker checker(fake.replying("result ok\\n", 0));
    const auto check = syncwait::wait(checker.check(fake.folder() + QStringLiteral("/gone/file"), treeOf(4, 4096),
                                                    HashTree::Range{0, 4}));
    EXPECT_EQ(errorOf(check), verification(TigerTreeVerificationError::Kind::notARegularFile));
}

TEST(HashTreeChecker, ReadsEachCheckAnswerByItsNumber)
{
    FakeTreewarden fake;
    const HashTree tree = treeOf(10, 10240);
    struct Case {
        QByteArray answer; // shell code run for each request, with $id, $first and $count
        std::optional<BlockCheck> check;
        Error error = kHelperFailed;
    } cases[] = {
        {"printf 'result %s  ok\\n' $id", BlockCheck::ok()},                           // two blanks: one word
        {"printf 'noise\\nresult 99 ok\\nresult %s bad 7\\n' $id", BlockCheck::bad(7)}, // another number's answer is not ours
        {"printf 'result %s bad 7' $id; exit 0", BlockCheck::bad(7)},                   // a last line without a line feed
        {"printf 'result mismatch\\n'; exit 2", std::nullopt, HashTreeError::foreignTree}, // the run's own answer
        {"printf 'progress 5\\n'; exit 0", std::nullopt},                               // ended without an answer
    };
    for (const auto &c : cases) {
        HashTreeChecker checker(fake.serving(c.answer));
        const auto r = syncwait::wait(checker.check(fake.folder() + QStringLiteral("/file"), tree, {5, 10}));
        if (c.check) {
            ASSERT_TRUE(r) << c.answer.constData();
            EXPECT_EQ(*r, *c.check) << c.answer.constData();
        } else {
            EXPECT_EQ(errorOf(r), c.error) << c.answer.constData();
        }
        checker.endChecks(fake.folder() + QStringLiteral("/file"));
    }
}

TEST(HashTreeChecker, ChecksOfOneFileShareOneRunUntilItDies)
{
    FakeTreewarden fake;
    const HashTree tree = treeOf(10, 10240);
    const QString file = fake.folder() + QStringLiteral("/file");
    // Each run answers its first request "ok" and every later one "bad <first>": a second check
    // answered "bad" went to the run of the first.
    HashTreeChecker sharing(fake.serving("if [ -z \"$seen\" ]; then seen=1; printf 'result %s ok\\n' $id; "
                                         "else printf 'result %s bad %s\\n' $id $first; fi"));
    EXPECT_EQ(syncwait::wait(sharing.check(file, tree, {5, 10})).value(), BlockCheck::ok());
    EXPECT_EQ(syncwait::wait(sharing.check(file, tree, {6, 10})).value(), BlockCheck::bad(6));
    // Another tree of the same file gets a run of its own.
    const HashTree other{kRoot, 20480, HashTreeChecker::derivedBlockSize(10, 20480), QStringList(10, kLeaf)};
    EXPECT_EQ(syncwait::wait(sharing.check(file, other, {5, 10})).value(), BlockCheck::ok());
    sharing.endChecks(file);

    // A run that dies after each answer: every check still gets one, from a new run; one that
    // dies without answering is started again once, then the check fails.
    HashTreeChecker dying(fake.serving("printf 'result %s ok\\n' $id; exit 0"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(syncwait::wait(dying.check(file, tree, {5, 10})).value(), BlockCheck::ok()) << i;
    dying.endChecks(file);
    HashTreeChecker dead(fake.serving("exit 1"));
    EXPECT_EQ(errorOf(syncwait::wait(dead.check(file, tree, {5, 10}))), kHelperFailed);
}

TEST(HashTreeChecker, AFolderRemovedAndMadeAgainGetsANewRun)
{
    FakeTreewarden fake;
    const HashTree tree = treeOf(10, 10240);
    const QString folder = fake.folder() + QStringLiteral("/Incomplete");
    const QString file = folder + QStringLiteral("/file");
    // Each run answers its first request "ok" and every later one "bad <first>": "ok" after the
    // folder came back is the answer of a new run, one whose sandbox sees the new folder.
    const QByteArray firstOk = "if [ -z \"$seen\" ]; then seen=1; printf 'result %s ok\\n' $id; "
                               "else printf 'result %s bad %s\\n' $id $first; fi";
    for (const bool endedWhileGone : {false, true}) {
        SCOPED_TRACE(endedWhileGone ? "its checks ended while the folder was gone" : "asked again at once");
        HashTreeChecker checker(fake.serving(firstOk));
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(syncwait::wait(checker.check(file, tree, {5, 10})).value(), BlockCheck::ok());
        EXPECT_EQ(syncwait::wait(checker.check(file, tree, {6, 10})).value(), BlockCheck::bad(6));
        ASSERT_TRUE(QDir(folder).removeRecursively());
        if (endedWhileGone)
            checker.endChecks(file);
        ASSERT_TRUE(QDir().mkpath(folder));
        EXPECT_EQ(syncwait::wait(checker.check(file, tree, {5, 10})).value(), BlockCheck::ok());
        checker.endChecks(file);
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
    // A folder made again under the identity of the removed one (inode numbers are handed out
    // again): the kept run can no longer open the file, and a new run is asked before the check
    // says so. A new run that cannot open it either is believed.
    ASSERT_TRUE(QDir().mkpath(folder));
    HashTreeChecker reused(fake.serving("if [ -z \"$seen\" ]; then seen=1; printf 'result %s ok\\n' $id; "
                                        "else printf 'result %s open-failed\\n' $id; fi"));
    EXPECT_EQ(syncwait::wait(reused.check(file, tree, {5, 10})).value(), BlockCheck::ok());
    EXPECT_EQ(syncwait::wait(reused.check(file, tree, {6, 10})).value(), BlockCheck::ok());
    reused.endChecks(file);
    HashTreeChecker unreadable(fake.serving("printf 'result %s open-failed\\n' $id"));
    EXPECT_EQ(errorOf(syncwait::wait(unreadable.check(file, tree, {5, 10}))),
              verification(TigerTreeVerificationError::Kind::notARegularFile));
    unreadable.endChecks(file);
}

TEST(HashTreeChecker, LeavesNeedEveryLeafLine)
{
    FakeTreewarden fake;
    const QByteArray root = kRoot.base32().toLatin1();
    const QByteArray leaf = "leaf " + kLeaf.toLatin1() + "\\n";
    HashTreeChecker short_(fake.replying(leaf + leaf + "result leaves 3 " + root + "\\n", 0));
    EXPECT_EQ(errorOf(syncwait::wait(short_.leaves(fake.folder() + QStringLiteral("/f"), 3000, 1024))),
              kHelperFailed);

    HashTreeChecker whole(fake.replying(leaf + leaf + leaf + "result leaves 3 " + root + "\\n", 0));
    const auto r = syncwait::wait(whole.leaves(fake.folder() + QStringLiteral("/f"), 3000, 1024));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->leaves, QStringList(3, kLeaf));
}

TEST(HashTreeChecker, MoreThan8192LeafLinesEndTheHelper)
{
    FakeTreewarden fake;
    // Endless leaf lines: only the limit ends the run.
    HashTreeChecker checker(fake.script("while :; do echo leaf " + kLeaf.toLatin1() + "; done"));
    QElapsedTimer timer;
    timer.start();
    const auto r = syncwait::wait(checker.leaves(fake.folder() + QStringLiteral("/f"), 1, 1024));
    EXPECT_EQ(errorOf(r), kHelperFailed);
    EXPECT_LT(timer.elapsed(), 15000);
}

TEST(HashTreeChecker, CancellingEndsTheHelperWithTheCancellationError)
{
    FakeTreewarden fake;
    HashTreeChecker checker(fake.serving("echo progress 1; exec sleep 60"));
    std::stop_source stop;
    QTimer::singleShot(300, [&stop] { stop.request_stop(); });
    QElapsedTimer timer;
    timer.start();
    const auto r = syncwait::wait(checker.check(fake.folder() + QStringLiteral("/f"), treeOf(4, 4096), {0, 4},
                                                stop.get_token()));
    EXPECT_EQ(errorOf(r), Error(HelperRunError::cancelled()));
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST(HashTreeChecker, CancelledBeforeTheStart)
{
    FakeTreewarden fake;
    HashTreeChecker checker(fake.script("exec sleep 60"));
    std::stop_source stop;
    stop.request_stop();
    const auto r = syncwait::wait(checker.tree({kLeaf}, 1, kRoot, stop.get_token()));
    EXPECT_EQ(errorOf(r), Error(HelperRunError::cancelled()));
}
