#pragma once
// Keeps a window's title equal to a given text: a title set by anything else is put back at
// once. With a launcher tile, a badge shows as "(n) " before the title.
#include "BrindleApp/app/DockTile.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class LiveWindowTitle : public QObject {
    Q_OBJECT
public:
    explicit LiveWindowTitle(QWidget *window, QString title = QString(), DockTile *badge = nullptr);

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    // The text the window must show now.
    QString wanted() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QPointer<QWidget> m_window;
    QPointer<DockTile> m_badge;
    QString m_title;
};
