#pragma once
// Laid onto one item view: remembers its scroll position in a TableScrollMemory (kept by
// whoever owns the content, e.g. a search document) and scrolls back to it when the view is
// shown again; attaches a column width memory when asked; points a header interaction at the
// view's header. Qt's own header already takes presses on column edges and shows the resize
// cursor, so nothing is added for that.
//
// Attaching happens in one queued step per turn of the event loop, once the view is on screen
// and has rows; a scroll before that never overwrites the remembered position.
#include "BrindleApp/ui/app/TableColumnWidthMemory.h"

#include <QAbstractItemView>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <memory>
#include <optional>

class TableHeaderInteraction;
class UserDefaults;

// The remembered offset from the top-left-most scroll position; in memory only.
struct TableScrollMemory {
    QPoint origin;
};

class RememberTableScroll : public QObject {
    Q_OBJECT
public:
    RememberTableScroll(QAbstractItemView *view, UserDefaults &defaults, QObject *parent = nullptr);
    ~RememberTableScroll() override;

    // Called whenever the owner's content is (re)built for this view.
    void use(std::shared_ptr<TableScrollMemory> memory, TableHeaderInteraction *interaction, bool restoresScroll,
             std::optional<TableColumnWidthConfiguration> columnWidths);
    void stop();

    bool restored() const { return m_restored; }
    TableColumnWidthMemory *widthMemory() const { return m_widthMemory.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void schedule();
    void attachAndRestore();
    void scrolled();
    QPoint leadingOrigin() const;
    bool onScreen() const;

    QPointer<QAbstractItemView> m_view;
    UserDefaults &m_defaults;
    std::shared_ptr<TableScrollMemory> m_memory;
    QPointer<TableHeaderInteraction> m_interaction;
    std::optional<TableColumnWidthConfiguration> m_widthConfiguration;
    std::unique_ptr<TableColumnWidthMemory> m_widthMemory;
    bool m_attached = false;
    bool m_restored = false;
    bool m_restoresScroll = true;
    bool m_scheduled = false;
    QList<QMetaObject::Connection> m_connections;
};

// Width memory alone (no scroll memory): the declarative tables' persistTableColumnWidths.
RememberTableScroll *persistTableColumnWidths(QAbstractItemView *view, UserDefaults &defaults, const QString &key,
                                              const QList<std::pair<QString, QString>> &titles);
