#include "BrindleApp/ui/main/NextTurn.h"

#include <QTimer>

NextTurn::NextTurn(QObject *owner, std::function<void()> run) : QObject(owner), m_run(std::move(run)) {}

void NextTurn::request()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (!m_pending)
            return;
        // Cleared before the run: a change announced during or after it asks for the next one.
        m_pending = false;
        m_run();
    });
}
