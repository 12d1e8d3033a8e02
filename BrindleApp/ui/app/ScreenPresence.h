#pragma once
// Whether a pane is in front of the user: the pane itself is shown and its window is shown and
// not minimised. A chat counts its lines as read only while this holds, so the watcher reports
// every change, including the pane moving to another window.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class ScreenPresence : public QObject {
    Q_OBJECT
public:
    // Watches `pane` for as long as it lives (it is the watcher's parent); `report` is called
    // with the first value at once and then whenever the value changes.
    ScreenPresence(QWidget *pane, std::function<void(bool)> report);

    static bool isOnScreen(const QWidget *pane);
    bool onScreen() const { return m_last; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void check();

    QWidget *m_pane;
    QPointer<QWidget> m_window;
    std::function<void(bool)> m_report;
    bool m_last = false;
};
