#pragma once
// The one owner of the application's windows. The main window ("browser") is made when it is
// first opened and again after it was closed; every other window is a single instance made by
// the factory registered under its identifier and raised when it is open already. The
// application keeps running with no window at all.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class WindowManager : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget *()>;

    static QString browser() { return QStringLiteral("browser"); }

    explicit WindowManager(QObject *parent = nullptr);
    ~WindowManager() override;

    // The factory of a window; the manager owns what it makes and deletes it when it closes.
    void registerWindow(const QString &identifier, Factory factory);
    bool canOpen(const QString &identifier) const { return m_factories.contains(identifier); }
    // Shows the window, making it when needed; false when no window is registered under it.
    bool open(const QString &identifier);
    QWidget *window(const QString &identifier) const { return m_windows.value(identifier); }
    bool hasVisibleWindow() const;
    // The window sheets and alerts go on: the active window of the app, else the main window.
    QWidget *activeWindow() const;
    // Closes every window (before the application ends).
    void closeAll();

signals:
    void opened(const QString &identifier, QWidget *window);

private:
    QHash<QString, Factory> m_factories;
    QHash<QString, QPointer<QWidget>> m_windows;
    quint64 m_opens = 0; // windows asked for so far; tells whether another came while one was shown
    QPointer<QWidget> m_lastOpened;
};
