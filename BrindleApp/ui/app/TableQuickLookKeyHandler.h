#pragma once
// The preview keys of a table: Space opens or closes the preview of the selected row while the
// table has the focus in the active window, and while the preview window is in front Up and
// Down move the selection so the preview follows. A click on the table gives it the focus, so
// Space works right after a click. The owner decides what a preview is and how the selection
// moves; this only recognises the keys.
#include <QAbstractItemView>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class TableQuickLookKeyHandler : public QObject {
    Q_OBJECT
public:
    explicit TableQuickLookKeyHandler(QAbstractItemView *table, QObject *parent = nullptr);
    ~TableQuickLookKeyHandler() override;

    std::function<bool()> preview = [] { return false; };
    std::function<bool(int step)> move = [](int) { return false; };
    bool isPreviewing = false;
    // The preview's own window, whose arrow keys move the selection.
    void setPreviewWindow(QWidget *window) { m_previewWindow = window; }

    // Whether Space belongs to this table: the focus is the table (not a cell editor or a text
    // field), or nothing has the focus and the last click fell on the table.
    bool acceptsSpace() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool insideTable(QWidget *widget) const;

    QPointer<QAbstractItemView> m_table;
    QPointer<QWidget> m_previewWindow;
    bool m_lastInteractionInside = false;
};
