/*
 * Builds the whole feedback window in the constructor around one stored report. The two link
 * buttons pass an address to m_open, while the label and the copy button both take their text from
 * the report's summary(). After construction the only things that change are the window title, on
 * a language switch, and the note that confirms copying.
 */
#include "BrindleApp/ui/settings/SupportFeedbackView.h"

#include "AppLocalization/L10n.h"
#include "AppLocalization/LanguageSelection.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// An empty `open` is replaced by the desktop's opener, so m_open can always be called; calling an
// empty std::function would throw. The result of opening is ignored by both buttons.
SupportFeedbackView::SupportFeedbackView(SupportFeedback report, Opener open, QWidget *parent)
    : QWidget(parent), m_report(std::move(report)), m_open(open ? std::move(open) : Opener([](const QUrl &u) { return QDesktopServices::openUrl(u); }))
{
    setWindowTitle(L10n::tr(ru("Обратная связь")));
    // With `this` as the context object, Qt drops the connection when the view is destroyed, so
    // the shared language object cannot call into a deleted window.
    connect(&LanguageSelection::shared(), &LanguageSelection::languageChanged, this,
            [this] { setWindowTitle(L10n::tr(ru("Обратная связь"))); });
    setFixedWidth(520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    auto *title = new QLabel(L10n::tr(ru("Обратная связь")), this);
    QFont big = title->font();
    // Scaled from the label's own font instead of a fixed size, so the title follows the user's
    // settings: 10 points become 14.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    column->addWidget(title);
    auto *lead = new QLabel(L10n::tr(ru("Сообщите об ошибке или предложите улучшение.")), this);
    SettingsLayout::setTone(lead, SettingsLayout::Tone::secondary);
    column->addWidget(lead);
    auto *links = new QHBoxLayout;
    auto *bug = new QPushButton(L10n::tr(ru("Сообщить об ошибке…")), this);
    bug->setObjectName(QStringLiteral("feedback.bug"));
    bug->setToolTip(L10n::tr(ru("Открыть форму ошибки на GitHub с версиями приложения и системы")));
    // The address is built at the click from the stored report.
    connect(bug, &QPushButton::clicked, this, [this] { m_open(m_report.bugReportURL()); });
    auto *idea = new QPushButton(L10n::tr(ru("Предложить улучшение…")), this);
    idea->setObjectName(QStringLiteral("feedback.suggestion"));
    idea->setToolTip(L10n::tr(ru("Открыть форму предложения на GitHub")));
    // This address comes from a static function, so nothing from the report goes into it.
    connect(idea, &QPushButton::clicked, this, [this] { m_open(SupportFeedback::suggestionURL()); });
    links->addWidget(bug);
    links->addWidget(idea);
    links->addStretch(1);
    column->addLayout(links);
    auto *privacy = new QLabel(L10n::tr(ru("Сообщения в трекере видны всем. Не публикуйте в них пароли, адреса закрытых хабов и другие личные данные.")), this);
    privacy->setWordWrap(true);
    SettingsLayout::setTone(privacy, SettingsLayout::Tone::secondary);
    column->addWidget(privacy);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    auto *heading = new QLabel(L10n::tr(ru("Сведения для поддержки")), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    auto *summary = new QLabel(m_report.summary(), this);
    summary->setObjectName(QStringLiteral("feedback.summary"));
    summary->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    summary->setWordWrap(true);
    // Lets the user select just a part of the facts; the button below copies them whole.
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(summary);
    auto *copyLine = new QHBoxLayout;
    auto *copy = new QPushButton(L10n::tr(ru("Скопировать сведения")), this);
    copy->setObjectName(QStringLiteral("feedback.copy"));
    copy->setToolTip(L10n::tr(ru("Скопировать только сведения, показанные выше")));
    m_copied = new QLabel(L10n::tr(ru("Скопировано")), this);
    // Screen readers get a fuller phrase than the single word on screen, which makes sense only
    // beside the button.
    m_copied->setAccessibleName(L10n::tr(ru("Сведения скопированы")));
    SettingsLayout::setTone(m_copied, SettingsLayout::Tone::secondary);
    // Hidden explicitly, as a child widget would otherwise appear together with its window. The
    // first copy shows it, and it then stays visible.
    m_copied->hide();
    connect(copy, &QPushButton::clicked, this, [this] {
        // Taken from the report and not from the label, so a partial selection there has no
        // effect. m_report is not modified after construction, so both draw on the same facts.
        QGuiApplication::clipboard()->setText(m_report.summary());
        m_copied->show();
    });
    copyLine->addWidget(copy);
    copyLine->addWidget(m_copied);
    copyLine->addStretch(1);
    column->addLayout(copyLine);
}
