/*
 * Builds the trust question as a fixed-width dialog, top to bottom in the constructor: heading,
 * hub name, a grid of certificate facts, the explanation, an error line and the buttons. The
 * static helpers turn the question into text and hold no state, so the wording can be had without
 * a dialog. Whether the question carries a previously confirmed keyprint decides the title, the
 * icon, the explanation and an extra row. The confirm button leads to trust(), which runs the
 * stored action and closes the dialog as accepted only when that action succeeds.
 */
#include "BrindleApp/ui/hubs/HubCertificateSheet.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Everything shown is taken from the question here, once; nothing later rereads it. The action is
// only stored, and runs no earlier than the click on the confirm button.
HubCertificateSheet::HubCertificateSheet(const QString &hub, const HubCertificateQuestion &question, Trust trust,
                                         QWidget *parent)
    : QDialog(parent), m_question(question), m_trust(std::move(trust))
{
    setObjectName(QStringLiteral("hub.certificate"));
    setWindowTitle(title(question));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto *heading = new QHBoxLayout;
    auto *symbol = new QLabel(this);
    symbol->setPixmap(style()->standardIcon(question.replacing ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxCritical)
                          .pixmap(20, 20));
    heading->addWidget(symbol);
    heading->addWidget(HubSheetParts::headline(title(question), this), 1);
    column->addLayout(heading);

    // Every text that comes from the hub or its certificate is shown as written, never as markup:
    // a hub name in HTML must not draw a fake verdict inside the trust question.
    auto *name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setText(hub);
    name->setObjectName(QStringLiteral("hub.certificate.hub"));
    name->setForegroundRole(QPalette::PlaceholderText);
    name->setWordWrap(true);
    // Room for two wrapped lines: with a line spacing of 16 pixels the label stops at 34, so a
    // very long hub name is cut instead of pushing the facts and buttons down.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(name);

    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(10);
    facts->setVerticalSpacing(8);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Adds one labelled line to the grid. The lambda captures the grid and the font by reference,
    // so it must not outlive the constructor. The wraps flag matters only for plain values, as the
    // monospaced branch breaks lines anywhere regardless.
    auto row = [&](const QString &label, const QString &value, const QString &id, bool monospaced, bool wraps) {
        // The row count grows with each added pair, so the next call lands below the last one and
        // an optional row that is left out leaves no gap.
        const int at = facts->rowCount();
        auto *l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);
        l->setText(label);
        l->setForegroundRole(QPalette::PlaceholderText);
        l->setAlignment(Qt::AlignRight | Qt::AlignTop);
        QWidget *v;
        if (monospaced) {
            // A keyprint is one 59-character word: it wraps anywhere and copies as written.
            auto *text = new QPlainTextEdit(value, this);
            text->setReadOnly(true);
            text->setFrameShape(QFrame::NoFrame);
            text->setWordWrapMode(QTextOption::WrapAnywhere);
            text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            text->viewport()->setAutoFillBackground(false);
            text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
            text->document()->setDocumentMargin(0);
            text->setFont(mono);
            // Two text lines and 4 pixels: a line spacing of 15 gives 34. Both scroll bars are
            // off, so a longer value or a larger font needs this height changed too.
            text->setFixedHeight(QFontMetrics(mono).lineSpacing() * 2 + 4);
            v = text;
        } else {
            auto *label = new QLabel(this);
            label->setTextFormat(Qt::PlainText);
            label->setText(value);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setWordWrap(wraps);
            v = label;
        }
        v->setObjectName(id);
        facts->addWidget(l, at, 0);
        facts->addWidget(v, at, 1);
    };
    row(L10n::tr(ru("Адрес")), question.address.canonicalURL(), QStringLiteral("hub.certificate.address"), false, false);
    const QString subject = question.certificate.subject();
    // A certificate without a subject shows a dash, so the row stays and the gap is visible.
    row(L10n::tr(ru("Кому выдан")), subject.isEmpty() ? QStringLiteral("—") : subject,
        QStringLiteral("hub.certificate.subject"), false, false);
    // Without both dates there is no row at all, as half a period would mislead.
    if (const auto dates = validity(question.certificate))
        row(L10n::tr(ru("Действителен")), *dates, QStringLiteral("hub.certificate.validity"), false, true);
    row(L10n::tr(ru("Отпечаток")), keyprintText(question.certificate.keyprint()),
        QStringLiteral("hub.certificate.keyprint"), true, true);
    // The earlier keyprint stands directly under the present one, in the same font and width, so
    // the two can be compared by eye.
    if (question.replacing)
        row(L10n::tr(ru("Был подтверждён")), keyprintText(*question.replacing),
            QStringLiteral("hub.certificate.replacing"), true, true);
    facts->setColumnStretch(1, 1);
    column->addLayout(facts);

    auto *why = HubSheetParts::note(explanation(question), this);
    why->setObjectName(QStringLiteral("hub.certificate.explanation"));
    column->addWidget(why);
    m_error = HubSheetParts::errorLine(this);
    column->addWidget(m_error);
    const auto buttons = HubSheetParts::buttons(this, L10n::tr(ru("Доверять и подключиться")));
    column->addLayout(buttons.row);
    connect(buttons.confirm, &QPushButton::clicked, this, &HubCertificateSheet::trust);
    // 460 for the content and 24 for each side margin set above; change the two together.
    setFixedWidth(460 + 48);
}

QString HubCertificateSheet::title(const HubCertificateQuestion &question)
{
    return question.replacing ? L10n::tr(ru("Сертификат хаба изменился")) : L10n::tr(ru("Неизвестный сертификат хаба"));
}

// The order of the checks is the priority: a changed certificate is explained as changed even when
// its name is wrong as well.
QString HubCertificateSheet::explanation(const HubCertificateQuestion &question)
{
    if (question.replacing)
        return L10n::tr(ru("Сертификат этого хаба уже подтверждался, и теперь он другой. Так бывает и после обычной "
                           "смены сертификата, и при попытке вклиниться в соединение."));
    if (question.wrongName)
        return L10n::tr(ru("Сертификат выдан для другого имени. Большинство DC-хабов подписывают сертификат сами. "
                           "Сверьте отпечаток с тем, что называет владелец хаба."));
    return L10n::tr(ru("Проверить сертификат по системному списку не удалось. Большинство DC-хабов подписывают "
                       "сертификат сами. Сверьте отпечаток с тем, что называет владелец хаба."));
}

QString HubCertificateSheet::keyprintText(const HubKeyprint &keyprint) { return keyprint.text(); }

std::optional<QString> HubCertificateSheet::validity(const HubCertificate &certificate)
{
    if (!certificate.notBefore() || !certificate.notAfter())
        return std::nullopt;
    const QLocale locale = L10n::locale();
    // Days are counted in the user's time zone: an end of 1 January 2030, 00:00 UTC reads as 31
    // December 2029 five hours west of it.
    auto day = [&locale](const QDateTime &at) { return locale.toString(at.toLocalTime().date(), QStringLiteral("d MMM yyyy")); };
    return L10n::tr(ru("С {0} по {1}", day(*certificate.notBefore()), day(*certificate.notAfter())));
}

void HubCertificateSheet::trust()
{
    // A sheet made without an action counts as a success and simply closes as accepted.
    const auto result = m_trust ? m_trust() : Result<Unit, QString>(Unit{});
    if (!result.ok()) {
        // A later failure replaces the text; nothing is cleared before an attempt.
        HubSheetParts::showError(m_error, result.error());
        return;
    }
    accept();
}
