#pragma once
// Gathers change announcements into one run on a later turn of the main thread. Stores announce
// a change before they make it, so the views read them one turn later, once for a burst.
#include <QObject>

#include <functional>

class NextTurn : public QObject {
    Q_OBJECT
public:
    NextTurn(QObject *owner, std::function<void()> run);
    // Asks for one run; a run already asked for covers this one.
    void request();
    // A run that happens now (the view read everything itself) makes the asked one needless.
    void done() { m_pending = false; }
    bool pending() const { return m_pending; }

private:
    std::function<void()> m_run;
    bool m_pending = false;
};
