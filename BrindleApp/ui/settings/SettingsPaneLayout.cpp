/*
 * Lays out a settings pane as a two-column grid inside a scroll area and sizes the notes under its
 * controls. SettingsForm hands out a column layout for each row, and that pointer later identifies
 * the row when it is shown or hidden. SettingsPaneLayout wraps the form and derives its preferred
 * height from the form's hint, bounded by the screen.
 */
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QGridLayout>
#include <QScreen>
#include <QVBoxLayout>

namespace SettingsLayout {
void setTone(QWidget *widget, Tone tone)
{
    QPalette p = widget->palette();
    switch (tone) {
    // Changing the role is enough here: a red or orange left in the palette sits on WindowText,
    // which this role does not use.
    case Tone::secondary: widget->setForegroundRole(QPalette::PlaceholderText); return;
    // The palette is reset first, because a red or orange set earlier would otherwise show again
    // through WindowText.
    case Tone::primary: widget->setPalette(QPalette()); widget->setForegroundRole(QPalette::WindowText); return;
    case Tone::red: p.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28)); break;
    case Tone::orange: p.setColor(QPalette::WindowText, QColor(0xb3, 0x5c, 0x00)); break;
    }
    widget->setPalette(p);
    widget->setForegroundRole(QPalette::WindowText);
}
}

SettingsNote::SettingsNote(const QString &text, SettingsLayout::Tone tone, int width, QWidget *parent)
    : QLabel(parent), m_width(width)
{
    setWordWrap(true);
    setFixedWidth(width);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.92); // the subheadline size
    setFont(f);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Comes last, since setNote() measures the height with the font and word wrap set above.
    setNote(text, tone);
}

void SettingsNote::setNote(const QString &text, SettingsLayout::Tone tone)
{
    setText(text);
    SettingsLayout::setTone(this, tone);
    // Grid layouts do not ask a wrapped label for its height at its width, so it is told.
    setFixedHeight(text.isEmpty() ? 0 : std::max(0, heightForWidth(m_width)));
}

SettingsForm::SettingsForm(QWidget *parent) : QWidget(parent), m_grid(new QGridLayout)
{
    // Rows keep their own height; what is left of the window stays below the last one.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_grid);
    outer->addStretch(1);
    m_grid->setContentsMargins(32, 24, 32, 4);
    m_grid->setHorizontalSpacing(10);
    // The gap between rows is a bottom margin of 20 inside each row's widgets instead, so a hidden
    // row takes its gap away with it.
    m_grid->setVerticalSpacing(0);
    // The columns fill the pane exactly: 32 + 150 + 10 + 536 + 32 = 760, the pane width.
    m_grid->setColumnMinimumWidth(0, SettingsLayout::labelWidth);
    m_grid->setColumnMinimumWidth(1, SettingsLayout::contentWidth);
    m_grid->setColumnStretch(2, 1);
    m_grid->setRowStretch(0, 0);
}

QVBoxLayout *SettingsForm::addRow(const QString &label, int spacing)
{
    // Rows are only ever appended, so the count so far is the next free grid row.
    const int row = int(m_rows.size());
    auto *title = new QLabel(label, this);
    title->setFixedWidth(SettingsLayout::labelWidth);
    title->setAlignment(Qt::AlignRight | Qt::AlignTop);
    title->setContentsMargins(0, 3, 0, 20);
    auto *content = new QWidget(this);
    content->setFixedWidth(SettingsLayout::contentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop);
    m_grid->addWidget(title, row, 0, Qt::AlignTop | Qt::AlignRight);
    m_grid->addWidget(content, row, 1, Qt::AlignTop | Qt::AlignLeft);
    title->setBuddy(content);
    m_rows.append({column, {title, content}});
    return column;
}

void SettingsForm::setRowVisible(QVBoxLayout *row, bool visible)
{
    // Rows are matched by the layout pointer addRow() returned; any other pointer changes nothing.
    for (auto &r : m_rows)
        if (r.first == row) {
            r.second.first->setVisible(visible);
            r.second.second->setVisible(visible);
        }
}

SettingsPaneLayout::SettingsPaneLayout(SettingsForm *form, QWidget *parent) : QScrollArea(parent), m_form(form)
{
    setWidget(form);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedWidth(SettingsLayout::paneWidth);
}

int SettingsPaneLayout::availableHeight(const QWidget *widget)
{
    const QScreen *screen = widget->screen();
    // An available height of 1080 allows 968; with no screen known, 800 allows 688. A height of
    // 200 would leave 88, so 160 is used.
    const int visible = screen ? screen->availableGeometry().height() : 800;
    return std::max(visible - 112, 160);
}

QSize SettingsPaneLayout::sizeHint() const
{
    // With 968 allowed, a form of 100 gives 160, one of 500 gives 500, and one of 1500 gives 968
    // and scrolls.
    const int content = m_form->sizeHint().height();
    return {SettingsLayout::paneWidth, std::max(160, std::min(content, availableHeight(this)))};
}
