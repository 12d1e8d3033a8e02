/*
 * Passes link texts to the router and window requests to optional hooks, doing nothing when a text
 * is empty or a hook is unset.
 */
#include "BrindleApp/app/shell/PrototypeDelegate.h"

PrototypeDelegate::PrototypeDelegate(TerminationSteps &steps) : termination(steps) {}

void PrototypeDelegate::handleLink(const QString &text)
{
    if (!text.isEmpty())
        links.open(text);
}

void PrototypeDelegate::newWindowForTab()
{
    if (onNewTab)
        onNewTab();
}

void PrototypeDelegate::reopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows && onReopen)
        onReopen();
}
