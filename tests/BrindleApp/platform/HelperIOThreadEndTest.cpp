// The helper I/O thread at the application's end: once ended it starts no more, and work handed
// to it then is dropped. (Restarting it from the destructor of an event Qt deletes at exit
// waited forever for a lock Qt holds there.) In a binary of its own: the thread stays ended.
#include "BrindleApp/platform/HelperIOThread.h"
#include "support/SyncWait.h"

#include <QThread>

#include <atomic>
#include <gtest/gtest.h>

TEST(HelperIOThreadEnd, AnEndedThreadStartsNoMoreAndDropsWork)
{
    std::atomic<bool> ran{false};
    std::atomic<bool> onThread{false};
    HelperIOThread::post([&] {
        onThread = HelperIOThread::isCurrent() && QThread::currentThread()->objectName() == QStringLiteral("Brindle.HelperIO");
        ran = true;
    });
    ASSERT_TRUE(syncwait::waitUntil([&] { return ran.load(); }, 5000));
    EXPECT_TRUE(onThread);
    ASSERT_NE(HelperIOThread::context(), nullptr);

    HelperIOThread::end();
    EXPECT_EQ(HelperIOThread::context(), nullptr);
    bool later = false;
    HelperIOThread::post([&later] { later = true; });
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_FALSE(later);
    EXPECT_FALSE(HelperIOThread::isCurrent());
}
