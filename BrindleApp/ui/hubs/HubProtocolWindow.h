#pragma once
// The live protocol trace of one hub connection: each line sent or received, marked "→" or "←",
// newest at the bottom. The store watches the protocol only while this window is visible on
// screen (shown, not minimized); hiding, minimizing or closing it stops watching, which also
// forgets the shown lines.
#include <QWidget>

class HubBrowserStore;
class QAction;
class QLabel;
class QListWidget;
class QToolBar;

class HubProtocolWindow : public QWidget {
    Q_OBJECT
public:
    explicit HubProtocolWindow(HubBrowserStore &store, QWidget *parent = nullptr);
    ~HubProtocolWindow() override;

    // The status bar's text: the address and the trace's summary, or why there is none.
    static QString status(HubBrowserStore &store);
    bool isOnScreen() const { return m_onScreen; }
    bool follows() const;
    void copyAll();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void report(bool onScreen);
    void refresh();
    void retitle();

    HubBrowserStore *m_store;
    bool m_onScreen = false;
    qint64 m_lastSeq = -1;
    QToolBar *m_toolbar;
    QAction *m_follow;
    QAction *m_copy;
    QAction *m_clear;
    QListWidget *m_lines;
    QLabel *m_status;
};
