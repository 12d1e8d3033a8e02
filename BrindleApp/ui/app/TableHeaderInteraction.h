#pragma once
// Tables whose rows change all the time (search results, transfers) hold back their updates
// while the user drags a column edge or a column header, and catch up once when the mouse is
// released.
//
//   TableHeaderInteraction   knows whether a header drag is under way and bumps `revision`
//                            once after a drag during which updates were held back;
//   HeaderStableTableContent runs the owner's render step unless a drag holds it back, and
//                            runs it once more at the catch-up.
#include <QByteArray>
#include <QHeaderView>
#include <QObject>
#include <QPointer>

#include <functional>

class TableHeaderInteraction : public QObject {
    Q_OBJECT
public:
    explicit TableHeaderInteraction(QObject *parent = nullptr) : QObject(parent) {}

    QHeaderView *header() const { return m_header; }
    void setHeader(QHeaderView *header);

    int revision() const { return m_revision; }
    // True while a column of the header is being resized or dragged; the first time during a
    // drag it also arranges the one catch-up change for when the mouse is released.
    bool deferRowsWhileTracking();

signals:
    void revisionChanged(int revision);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QHeaderView> m_header;
    bool m_pressed = false;  // a mouse button is down in the header
    bool m_tracking = false; // ... and since then a section was resized or moved
    bool m_scheduled = false;
    int m_revision = 0;
};

class HeaderStableTableContent : public QObject {
    Q_OBJECT
public:
    HeaderStableTableContent(TableHeaderInteraction *interaction, std::function<void()> render, QObject *parent = nullptr);

    // The content changed: renders now, or at the catch-up when a header drag holds it back.
    void contentChanged();

private:
    QPointer<TableHeaderInteraction> m_interaction;
    std::function<void()> m_render;
    bool m_held = false;
};
