#pragma once
// Two helpers that watch a window: click-to-focus of tables, and content that exists only while
// its window is open.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractItemView;

// After a left click on a row of a table (not on a control inside the row), the table gets the
// keyboard focus, once the click has been handled. A newer click cancels an older one's step.
class WorkspaceTableFocus : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceTableFocus(QWidget *window);
    ~WorkspaceTableFocus() override;

    // The table with a row under `globalPoint` in the window, front-most first; none when the
    // point is on a control inside the row, on empty space, or on a hidden view.
    static QAbstractItemView *clickedTable(const QPoint &globalPoint, QWidget *root);
    // Cancels a focus step that is scheduled but has not run.
    void stop() { ++m_generation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    qint64 m_generation = 0;
};

// Content that is built when its window shows and dropped when the window closes, so that
// nothing of it goes on observing stores behind a closed window.
class WhileWindowIsOpen : public QWidget {
    Q_OBJECT
public:
    using Build = std::function<QWidget *(QWidget *parent)>;
    explicit WhileWindowIsOpen(Build build, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    bool isOpen() const { return m_content != nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void setOpen(bool open);
    void observe();

    Build m_build;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_observed;
};
