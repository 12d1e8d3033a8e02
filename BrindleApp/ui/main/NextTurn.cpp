#include "BrindleApp/ui/main/NextTurn.h"

#include <QTimer>

NextTurn::NextTurn(QObject *owner, std::function<void()> run) : QObject(owner), m_run(std::move(run)) {}

void NextTurn::request()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            m_run();
    });
}
