#pragma once
// The one background thread on which helper-process pipes and exit notifications are watched
// ("Brindle.HelperIO"), so that no helper output ever waits for the main thread.
#include <QObject>

#include <functional>

class HelperIOThread {
public:
    // Runs `work` on the thread, after everything posted before it; once the thread has ended
    // for good, drops it.
    static void post(std::function<void()> work);
    static bool isCurrent();
    // An object living on the thread, as the context of connections made there; none once the
    // thread has ended for good.
    static QObject *context();
    // Ends the thread for good, as the application object does when it goes.
    static void end();
};
