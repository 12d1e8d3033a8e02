/*
 * Collects the answers to a hub command's prompts and passes them to a callback when the user
 * sends. The constructor makes a line edit per prompt, filled with the answer already in the
 * request. subject() merges the current texts into a copy of the request's subject, and both
 * preview() and the send handler take their data from it. preview() runs after each edit and
 * decides whether sending is possible.
 */
#include "BrindleApp/ui/search/HubCommandPromptDialog.h"

#include "AppLocalization/L10n.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

HubCommandPromptDialog::HubCommandPromptDialog(HubUserCommandRequest request,
                                               std::function<void(const HubUserCommandSubject &)> send, QWidget *parent)
    : QDialog(parent), m_request(std::move(request)), m_preview(new QLabel(this))
{
    setObjectName(QStringLiteral("search.hubCommand"));
    setWindowTitle(m_request.command.path.isEmpty() ? m_request.hub : m_request.command.path.last());
    auto *column = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    for (const QString &prompt : m_request.command.prompts()) {
        auto *field = new QLineEdit(m_request.subject.answers.value(prompt), this);
        form->addRow(prompt, field);
        m_fields.emplace_back(prompt, field);
        connect(field, &QLineEdit::textChanged, this, &HubCommandPromptDialog::preview);
    }
    column->addLayout(form);
    m_preview->setObjectName(QStringLiteral("search.hubCommand.preview"));
    // Markup inside a command is shown as typed instead of being rendered, so the preview keeps
    // the characters of the line.
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setWordWrap(true);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_preview);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton *sendButton = buttons->addButton(L10n::tr(ru("Отправить")), QDialogButtonBox::AcceptRole);
    sendButton->setObjectName(QStringLiteral("search.hubCommand.send"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The callback is moved into the handler and runs before the dialog is accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, [this, send = std::move(send)] {
        send(subject());
        accept();
    });
    // Must come after the button is created: preview() finds it by object name and sets its first
    // enabled state, even when there are no prompts to edit.
    preview();
}

HubUserCommandSubject HubCommandPromptDialog::subject() const
{
    HubUserCommandSubject filled = m_request.subject;
    for (const auto &[prompt, field] : m_fields)
        filled.answers.insert(prompt, field->text());
    return filled;
}

void HubCommandPromptDialog::preview()
{
    const auto line = m_request.command.line(m_request.mynick, m_request.favorite, subject());
    auto *send = findChild<QPushButton *>(QStringLiteral("search.hubCommand.send"));
    if (send)
        send->setEnabled(line.has_value());
    if (line) {
        m_preview->setText(*line);
    } else if (m_request.command.refusesPeerValues(m_request.mynick, m_request.favorite, subject())) {
        // The two messages separate a command refused for another user's values from one that
        // cannot be composed for other reasons.
        m_preview->setText(L10n::tr(ru("Команду нельзя отправить: в данных другого пользователя есть «|» или «$».")));
    } else {
        m_preview->setText(L10n::tr(ru("Команду нельзя составить для этого результата.")));
    }
}
