/*
 * Draws one chat message as a row of time, sender and text, built once in the constructor from a
 * value that is not changed afterwards. The text is split into m_pieces, and the links in the
 * label carry an index into that list, so the pieces must stay as they were when the HTML was
 * made. Mouse and context menu events of the two labels arrive through eventFilter(), which calls
 * the hooks or fills a menu. The hooks are optional and are tested before use.
 */
#include "BrindleApp/ui/hubsession/HubChatLine.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/ui/search/UserMenuActions.h"
#include "BrindleApp/ui/hubsession/HubSessionLook.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace {
QString timeFormat()
{
    // Hours, minutes and seconds, two digits each, in the locale's hour cycle without AM/PM.
    const QString shortFormat = L10n::locale().timeFormat(QLocale::ShortFormat);
    return shortFormat.contains(QLatin1Char('h')) && !shortFormat.contains(QLatin1Char('H')) ? QStringLiteral("hh:mm:ss")
                                                                                           : QStringLiteral("HH:mm:ss");
}

}

HubChatLine::HubChatLine(Value value, std::optional<UserMenuContext> userMenu, Hooks hooks, QWidget *parent)
    : QWidget(parent), m_value(std::move(value)), m_userMenu(std::move(userMenu)), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("chat.line"));
    m_mention = isMention(m_value);
    const std::optional<QString> action = actionText(m_value.message.text);
    m_pieces = ChatText::pieces(action.value_or(m_value.message.text));

    auto *row = new QHBoxLayout(this);
    // A mention gets room at the sides so that its text does not touch the edge of the tint from
    // paintEvent().
    row->setContentsMargins(m_mention ? 4 : 0, 0, m_mention ? 4 : 0, 0);
    row->setSpacing(6);

    auto *time = new QLabel(m_value.time.toLocalTime().toString(timeFormat()), this);
    time->setObjectName(QStringLiteral("chat.line.time"));
    time->setToolTip(L10n::locale().toString(m_value.time.toLocalTime(), QLocale::ShortFormat));
    HubSessionLook::dim(time);
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(time, 0, Qt::AlignTop);

    m_sender = new QLabel((action ? QStringLiteral("* ") : QString()) + m_value.message.from, this);
    m_sender->setObjectName(QStringLiteral("chat.line.sender"));
    m_sender->setTextFormat(Qt::PlainText);
    QFont bold = m_sender->font();
    bold.setWeight(QFont::DemiBold);
    m_sender->setFont(bold);
    if (m_value.message.own) {
        QPalette tint = m_sender->palette();
        tint.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
        m_sender->setPalette(tint);
    }
    m_sender->setToolTip(L10n::tr(ru("Щелчок вставляет ник в сообщение")));
    m_sender->setCursor(Qt::PointingHandCursor);
    m_sender->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_sender->installEventFilter(this);
    row->addWidget(m_sender, 0, Qt::AlignTop);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("chat.line.text"));
    m_text->setWordWrap(true);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // A message that is one text piece is shown as plain text, so markup typed by a user appears
    // literally. Anything else needs rich text, and there paragraph() does the escaping.
    const bool plain = m_pieces.size() == 1 && m_pieces.front().kind == ChatText::Piece::Kind::text;
    if (plain) {
        m_text->setTextFormat(Qt::PlainText);
        m_text->setText(m_pieces.front().value);
    } else {
        m_text->setTextFormat(Qt::RichText);
        m_text->setText(paragraph(m_pieces, palette().color(QPalette::Highlight)));
    }
    if (action) {
        QFont italic = m_text->font();
        italic.setItalic(true);
        m_text->setFont(italic);
    }
    // Links never go to the system opener: the host decides what following one means.
    m_text->setOpenExternalLinks(false);
    // The href is the piece number written by paragraph(), not an address: for the pieces "see ",
    // a link and " now" a click sends "1", and m_pieces[1] goes to the hook. Anything that is not
    // a number in range is ignored.
    connect(m_text, &QLabel::linkActivated, this, [this](const QString &href) {
        bool ok = false;
        const int index = href.toInt(&ok);
        if (ok && index >= 0 && size_t(index) < m_pieces.size() && m_hooks.follow)
            m_hooks.follow(m_pieces[size_t(index)].value);
    });
    m_text->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_text->installEventFilter(this);
    row->addWidget(m_text, 1);
}

// "/me waves" gives "waves", shown in italics after "* " and the nick. "/me " with nothing behind
// it is no action and is shown as typed.
std::optional<QString> HubChatLine::actionText(const QString &text)
{
    if (text.startsWith(QLatin1String("/me ")) && text.size() > 4)
        return text.mid(4);
    return std::nullopt;
}

bool HubChatLine::isMention(const Value &value)
{
    return !value.message.own && ChatText::mentions(value.message.text, value.nickname);
}

// A link piece becomes clickable if it is a valid URL with a scheme; one without, such as a bare
// host name, is just underlined in the accent colour.
QString HubChatLine::paragraph(const std::vector<ChatText::Piece> &pieces, const QColor &accent)
{
    QString html;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ChatText::Piece &piece = pieces[i];
        // Escaping comes first; the other way round the inserted <br> would be escaped too and
        // show up as text.
        const QString escaped = piece.value.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
        if (piece.kind == ChatText::Piece::Kind::text) {
            html += escaped;
        } else if (QUrl(piece.value, QUrl::StrictMode).isValid() && !QUrl(piece.value).scheme().isEmpty()) {
            // The piece text goes in last, so a percent sequence inside it, common in links, is
            // not taken for a placeholder by a later arg().
            html += QStringLiteral("<a href=\"%1\">%2</a>").arg(i).arg(escaped);
        } else {
            html += QStringLiteral("<span style=\"text-decoration: underline; color: %1\">%2</span>").arg(accent.name(), escaped);
        }
    }
    return QStringLiteral("<span style=\"white-space: pre-wrap\">") + html + QStringLiteral("</span>");
}

// Keeps the order and any repeats, and leaves out the URL test of paragraph(), so a link drawn
// without an anchor still gets its menu entries.
QStringList HubChatLine::links(const std::vector<ChatText::Piece> &pieces)
{
    QStringList out;
    for (const ChatText::Piece &piece : pieces) {
        if (piece.kind == ChatText::Piece::Kind::link)
            out.append(piece.value);
    }
    return out;
}

// The actions capture copies, not this line, and are tied to the menu as their context. With no
// user menu, or for an own message, copying the nick takes the place of the shared user actions.
// The context is copied so that its report hook can be replaced, with an empty function if the
// line has none.
void HubChatLine::fillSenderMenu(QMenu &menu) const
{
    const QString from = m_value.message.from;
    auto address = m_hooks.address;
    menu.addAction(L10n::tr(ru("Вставить ник в сообщение")), &menu, [address, from] {
        if (address)
            address(from);
    });
    if (!m_userMenu || m_value.message.own) {
        menu.addAction(L10n::tr(ru("Скопировать ник")), &menu, [from] { UserMenuActions::copy(from); });
        return;
    }
    menu.addSeparator();
    UserMenuContext context = *m_userMenu;
    context.report = m_hooks.report ? m_hooks.report : [](const QString &) {};
    UserMenuActions::fill(&menu, {UserMenuPerson{from, m_value.hub}}, context, true);
}

// The copied message is the raw text, so an action keeps the "/me " that the row does not show.
void HubChatLine::fillTextMenu(QMenu &menu) const
{
    const QString whole = m_value.message.text;
    const bool plain = m_pieces.size() == 1 && m_pieces.front().kind == ChatText::Piece::Kind::text;
    if (!plain) {
        auto follow = m_hooks.follow;
        for (const QString &link : links(m_pieces)) {
            menu.addAction(L10n::tr(ru("Открыть {0}", link)), &menu, [follow, link] {
                if (follow)
                    follow(link);
            });
            menu.addAction(L10n::tr(ru("Скопировать {0}", link)), &menu, [link] { UserMenuActions::copy(link); });
        }
        menu.addSeparator();
    }
    menu.addAction(L10n::tr(ru("Скопировать сообщение")), &menu, [whole] { UserMenuActions::copy(whole); });
}

// The filter sees events before the labels do, and returning true stops them there, so the text
// label's built-in context menu does not open. The type is tested before the cast to the matching
// event class.
bool HubChatLine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sender && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (m_hooks.address)
            m_hooks.address(m_value.message.from);
        return true;
    }
    if (event->type() == QEvent::ContextMenu && (watched == m_sender || watched == m_text)) {
        QMenu menu(this);
        if (watched == m_sender)
            fillSenderMenu(menu);
        else
            fillTextMenu(menu);
        menu.exec(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The tint is painted on the row itself, beneath the child labels, and takes its colour from the
// palette at each painting.
void HubChatLine::paintEvent(QPaintEvent *event)
{
    if (m_mention) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.12f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(path, fill);
    }
    QWidget::paintEvent(event);
}
