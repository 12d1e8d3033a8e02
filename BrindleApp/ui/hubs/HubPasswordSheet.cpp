/*
 * Asks for a hub's password in a dialog and passes what was typed to an action the caller
 * supplies. Typing enables the confirm button, its click runs submit(), and the action's result
 * decides what follows: success closes the dialog through accept(), failure leaves it open with
 * the error shown. Accepting and rejecting both end in done(), which empties the field.
 */
#include "BrindleApp/ui/hubs/HubPasswordSheet.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

HubPasswordSheet::HubPasswordSheet(const QString &hub, HubScheme scheme, bool secure, bool canRemember, Submit submit, QWidget *parent)
    : QDialog(parent), m_submit(std::move(submit)), m_canRemember(canRemember)
{
    setObjectName(QStringLiteral("hub.password.sheet"));
    setWindowTitle(L10n::tr(ru("Пароль для хаба")));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(HubSheetParts::headline(L10n::tr(ru("Пароль для хаба")), this));
    auto *name = new QLabel(this);
    name->setTextFormat(Qt::PlainText); // the hub's name as written, never as markup
    name->setText(hub);
    name->setForegroundRole(QPalette::PlaceholderText);
    name->setWordWrap(true);
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(name);
    m_reason = HubSheetParts::note(QString(), this);
    m_reason->setObjectName(QStringLiteral("hub.password.reason"));
    m_reason->setTextFormat(Qt::PlainText); // the hub's own words, never markup
    m_reason->hide();
    column->addWidget(m_reason);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("hub.password.field"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(L10n::tr(ru("Пароль")));
    m_password->setAccessibleName(L10n::tr(ru("Пароль")));
    column->addWidget(m_password);
    if (canRemember) {
        m_remember = new QCheckBox(L10n::tr(ru("Запомнить этот пароль в связке ключей")), this);
        m_remember->setObjectName(QStringLiteral("hub.password.remember"));
        m_remember->setChecked(true);
        column->addWidget(m_remember);
    }
    auto *note = HubSheetParts::note(transportNote(scheme, secure), this);
    note->setObjectName(QStringLiteral("hub.password.note"));
    column->addWidget(note);
    m_error = HubSheetParts::errorLine(this);
    column->addWidget(m_error);
    const auto buttons = HubSheetParts::buttons(this, L10n::tr(ru("Продолжить")));
    m_continue = buttons.confirm;
    // Disabled by hand because textChanged, connected below, fires on a change and not for the
    // empty text the field starts with.
    m_continue->setEnabled(false);
    column->addLayout(buttons.row);
    // No trimming: a password of blanks is still a password.
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString &text) { m_continue->setEnabled(!text.isEmpty()); });
    connect(m_continue, &QPushButton::clicked, this, &HubPasswordSheet::submit);
    // The 380 pixels are the content and the 48 the two side margins of 24, so the sheet is 428
    // wide.
    setFixedWidth(380 + 48);
}

// Deleting the sheet directly does not pass through done(), so the field is emptied here as well.
// Child widgets are still alive in this body; the base class deletes them later.
HubPasswordSheet::~HubPasswordSheet() { m_password->clear(); }

QString HubPasswordSheet::transportNote(HubScheme scheme, bool secure)
{
    // Each scheme other than the two ADC ones gets the NMDC wording. Encryption is judged by
    // `secure` alone, so adc with secure set gives the TLS text.
    const bool adc = scheme == HubScheme::adc || scheme == HubScheme::adcs;
    if (secure)
        return adc ? L10n::tr(ru("ADC в TLS: соединение с хабом зашифровано.")) : L10n::tr(ru("NMDC в TLS: пароль передаётся внутри TLS."));
    return adc ? L10n::tr(ru("ADC без TLS: соединение с хабом не шифруется; сам пароль хабу не передаётся, только "
                             "полученное из него подтверждение."))
               : L10n::tr(ru("NMDC без TLS: пароль передаётся без шифрования."));
}

void HubPasswordSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_password->setFocus(Qt::OtherFocusReason);
}

void HubPasswordSheet::done(int result)
{
    // No typed password outlives the sheet, whichever way it goes.
    m_password->clear();
    // Runs after the clearing because it emits finished(), whose receivers then find an empty
    // field.
    QDialog::done(result);
}

void HubPasswordSheet::setReason(const QString &text)
{
    m_reason->setText(text);
    m_reason->setVisible(!text.isEmpty());
}

void HubPasswordSheet::submit()
{
    const QString password = m_password->text();
    if (password.isEmpty())
        return;
    // The check box exists just when remembering is allowed; without it the answer is false.
    const bool remember = m_canRemember && m_remember && m_remember->isChecked();
    // Calling an empty std::function throws, so a missing action counts as success and the sheet
    // simply closes.
    const auto result = m_submit ? m_submit(password, remember) : Result<Unit, QString>(Unit{});
    // On failure the typed text stays in the field, so the user can correct it and try again.
    if (!result.ok()) {
        HubSheetParts::showError(m_error, result.error());
        // Taller by the error line, so the notes above it keep their lines.
        adjustSize();
        return;
    }
    accept();
}
