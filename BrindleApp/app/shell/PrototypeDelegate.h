#pragma once
// The application's delegate: links handed over by other programs and later starts go to its
// link router; the window system's questions (a new tab, reopening with no window) go to hooks
// the main window sets; the quit decision and the ordered shutdown are its termination.
#include "BrindleApp/app/LinkRouter.h"
#include "BrindleApp/app/shell/termination/ApplicationTermination.h"

#include <functional>

class PrototypeDelegate {
public:
    explicit PrototypeDelegate(TerminationSteps &steps);

    std::function<void()> onNewTab;
    std::function<void()> onReopen;
    LinkRouter links;
    ApplicationTermination termination;

    // A link text from the command line or a later start; empty texts are ignored.
    void handleLink(const QString &text);
    void newWindowForTab();
    // The application keeps running with no window.
    static constexpr bool terminatesAfterLastWindowClosed = false;
    // Reopening (a later start without links, the launcher): opens the main window when none shows.
    void reopen(bool hasVisibleWindows);
};
