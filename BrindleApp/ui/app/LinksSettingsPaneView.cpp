#include "BrindleApp/ui/app/LinksSettingsPaneView.h"

#include "BrindleApp/ui/app/ElidedLabel.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kNoteWidth = 536;

// A wrapped label of fixed width: forms do not ask such a label for its height, so it is told
// (none while it is empty, which has no height for a width).
void fitHeight(QLabel *label) { label->setMinimumHeight(std::max(0, label->heightForWidth(kNoteWidth))); }

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFixedWidth(kNoteWidth);
    label->setForegroundRole(QPalette::PlaceholderText); // the secondary text colour
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fitHeight(label);
    return label;
}
}

LinksSettingsPaneView::LinksSettingsPaneView(LinkHandlers handlers, QWidget *parent)
    : QWidget(parent), m_pane(std::move(handlers))
{
    auto *outer = new QVBoxLayout(this);
    auto *kinds = new QFormLayout;
    kinds->setLabelAlignment(Qt::AlignRight);
    for (const LinkHandlers::Kind &kind : LinkHandlers::kinds()) {
        auto *content = new QVBoxLayout;
        content->setSpacing(6);
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        // One line, cut in the middle when the name is long, at least 220 wide.
        auto *handler = new ElidedLabel(this);
        handler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        handler->setMinimumWidth(220);
        handler->setObjectName(QStringLiteral("links.") + kind.id + QStringLiteral(".handler"));
        auto *button = new QPushButton(LinksSettingsPane::buttonTitle(), this);
        button->setObjectName(QStringLiteral("links.") + kind.id + QStringLiteral(".default"));
        connect(button, &QPushButton::clicked, this, [this, kind] { m_pane.makeDefault(kind); });
        line->addWidget(handler, 1, Qt::AlignVCenter);
        line->addWidget(button, 0, Qt::AlignVCenter);
        content->addLayout(line);
        content->addWidget(note(LinksSettingsPane::kindNote(kind), this));
        kinds->addRow(LinksSettingsPane::rowLabel(kind), content);
        m_rows.append({kind, handler, button});
    }
    // One form for both sections, so their labels share one column.
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    kinds->addRow(separator);

    auto *notes = new QVBoxLayout;
    notes->setSpacing(6);
    for (const QString &text : LinksSettingsPane::openingNotes())
        notes->addWidget(note(text, this));
    m_problem = note(QString(), this);
    m_problem->setObjectName(QStringLiteral("links.problem"));
    QPalette red = m_problem->palette();
    red.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
    m_problem->setPalette(red);
    m_problem->setForegroundRole(QPalette::WindowText);
    m_problem->hide();
    notes->addWidget(m_problem);
    kinds->addRow(LinksSettingsPane::openingLabel(), notes);
    outer->addLayout(kinds);
    outer->addStretch(1);

    connect(&m_pane, &LinksSettingsPane::changed, this, &LinksSettingsPaneView::update);
    update();
}

void LinksSettingsPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Read afresh every time: another program may have changed the handlers meanwhile.
    m_pane.refresh();
}

void LinksSettingsPaneView::update()
{
    for (const Row &row : std::as_const(m_rows)) {
        const QString current = m_pane.currentText(row.kind);
        row.handler->setFullText(current, Qt::ElideMiddle);
        row.handler->setToolTip(current);
        row.button->setEnabled(m_pane.canMakeDefault(row.kind));
    }
    const std::optional<QString> problem = m_pane.problemText();
    m_problem->setText(problem.value_or(QString()));
    fitHeight(m_problem);
    m_problem->setVisible(problem.has_value());
}
