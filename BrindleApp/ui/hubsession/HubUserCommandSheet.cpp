/*
 * Keeps a command's answers in m_request.subject and rebuilds everything else from there. An edit
 * in a field stores the text under its prompt and calls update(), which asks line() for the
 * finished command, shows it and switches Send. Clicking Send passes the same subject, not the
 * built line, to the hook and closes the sheet. forStore() supplies a hook that runs the command
 * on a store.
 */
#include "BrindleApp/ui/hubsession/HubUserCommandSheet.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/ui/search/HubUserCommandMenus.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Prompts and hub names come from outside; plain text keeps QLabel from reading them as
    // markup.
    label->setTextFormat(Qt::PlainText);
    return HubSessionLook::dimmed(label);
}
}

HubUserCommandSheet::HubUserCommandSheet(HubUserCommandRequest request,
                                         std::function<void(const HubUserCommandSubject &)> send, QWidget *parent)
    : QDialog(parent), m_request(std::move(request)), m_sendHook(std::move(send)), m_preview(new QLabel(this)),
      m_send(new QPushButton(L10n::tr(ru("Отправить")), this))
{
    setObjectName(QStringLiteral("hub.command.sheet"));
    setWindowModality(Qt::WindowModal);
    const QString title = HubUserCommandTree::title(m_request.command);
    setWindowTitle(L10n::tr(ru("Команда хаба «{0}»", title)));
    setFixedWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto *heading = new QLabel(L10n::tr(ru("Команда хаба «{0}»", title)), this);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    column->addWidget(heading);
    QLabel *hub = secondaryLabel(QString(), this);
    // 420 is the fixed width 460 less the two margins of 20. The label is made empty first so that
    // its own font measures the text.
    hub->setText(hub->fontMetrics().elidedText(m_request.hub, Qt::ElideMiddle, 420));
    column->addWidget(hub);

    QLineEdit *first = nullptr;
    for (const QString &prompt : m_request.command.prompts()) {
        auto *group = new QVBoxLayout;
        group->setSpacing(4);
        group->addWidget(secondaryLabel(prompt, this));
        // The stored answer is set before textChanged is connected, so prefilling does not call
        // update() on a half-built sheet.
        auto *field = new QLineEdit(m_request.subject.answers.value(prompt), this);
        // fields() finds the inputs by this shared name.
        field->setObjectName(QStringLiteral("hub.command.line"));
        field->setPlaceholderText(prompt);
        connect(field, &QLineEdit::textChanged, this, [this, prompt](const QString &text) {
            m_request.subject.answers.insert(prompt, text);
            update();
        });
        group->addWidget(field);
        column->addLayout(group);
        if (!first)
            first = field;
    }

    auto *previewGroup = new QVBoxLayout;
    previewGroup->setSpacing(4);
    previewGroup->addWidget(secondaryLabel(L10n::tr(ru("Будет отправлено на хаб:")), this));
    m_preview->setObjectName(QStringLiteral("hub.command.preview"));
    m_preview->setTextFormat(Qt::PlainText);
    m_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_preview->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_preview->setMargin(6);
    m_preview->setAutoFillBackground(true);
    m_preview->setBackgroundRole(QPalette::AlternateBase);
    m_preview->setWordWrap(true);
    // Three lines plus the label's margin of 6 above and below: with a line spacing of 16, 16 * 3
    // + 12 = 60.
    m_preview->setMaximumHeight(m_preview->fontMetrics().lineSpacing() * 3 + 12);
    previewGroup->addWidget(m_preview);
    column->addLayout(previewGroup);

    QLabel *warning = secondaryLabel(
        L10n::tr(ru("Текст команды составил хаб. Не вводите здесь пароли: всё введённое уйдёт хабу в этой строке.")), this);
    warning->setWordWrap(true);
    column->addWidget(warning);

    connect(m_send, &QPushButton::clicked, this, [this] {
        if (!line())
            return;
        if (m_sendHook)
            m_sendHook(m_request.subject);
        accept();
    });
    HubSessionLook::addButtons(column, this, m_send);
    update();
    if (first)
        first->setFocus();
}

HubUserCommandSheet *HubUserCommandSheet::forStore(HubUserCommandRequest request, HubBrowserStore &store, QWidget *parent)
{
    // The sheet can outlive the store: QPointer turns null when the store is destroyed, and Send
    // then just closes the sheet. The command is copied out before request is moved into the
    // sheet.
    QPointer<HubBrowserStore> hub(&store);
    const HubUserCommand command = request.command;
    auto *sheet = new HubUserCommandSheet(std::move(request), [hub, command](const HubUserCommandSubject &answered) {
        if (hub)
            hub->run(command, answered);
    }, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    return sheet;
}

std::optional<QString> HubUserCommandSheet::line() const
{
    return m_request.command.line(m_request.mynick, m_request.favorite, m_request.subject);
}

QString HubUserCommandSheet::previewText() const { return line().value_or(QStringLiteral("\u2014")); }

QList<QLineEdit *> HubUserCommandSheet::fields() const { return findChildren<QLineEdit *>(QStringLiteral("hub.command.line")); }

// Hides QWidget::update(): within this class a call refreshes the preview and Send instead of
// scheduling a repaint.
void HubUserCommandSheet::update()
{
    const QString text = previewText();
    // At most three lines, cut in the middle: the hub's line can be long.
    const int room = std::max(1, m_preview->width() - 12) * 3;
    // At a width of 420 the room is (420 - 12) * 3 = 1224 pixels. Below a width of 212 the floor
    // of 600 takes over, which covers the first call from the constructor, before the layout has
    // sized the label. The tooltip keeps the uncut text.
    m_preview->setText(m_preview->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(room, 600)));
    m_preview->setToolTip(text);
    m_send->setEnabled(line().has_value());
}
