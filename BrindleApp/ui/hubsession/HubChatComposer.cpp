/*
 * Edits and sends the draft of the conversation that m_scope names. The store's drafts hold the
 * text and the field mirrors it: typing goes from the field to the drafts, while insert(),
 * address() and refresh() go from the drafts to the field, with m_writing keeping the two
 * directions from feeding each other. The scope is asked for anew at each use, so after a change
 * of conversation refresh() must run to bring the field up to date. The scope function is called
 * unchecked and must be set.
 */
#include "BrindleApp/ui/hubsession/HubChatComposer.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/ChatCommand.h"
#include "BrindleApp/hubs/HubBrowserStore.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

HubChatDraftEdit::HubChatDraftEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chat.draft"));
    // With this set, a Tab that completes nothing moves the focus in the base
    // focusNextPrevChild(); without it the field would type a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Up to four lines the field grows; past them it scrolls.
        setVerticalScrollBarPolicy(document()->lineCount() > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        updateGeometry();
    });
}

// Text rows plus the frame and document margin on both sides: with a line spacing of 16, a frame
// of 1 and a margin of 4, three lines give 48 + 2 + 8 = 58.
int HubChatDraftEdit::linesHeight(int lines) const
{
    const int frame = 2 * frameWidth() + int(document()->documentMargin() * 2);
    return fontMetrics().lineSpacing() * lines + frame;
}

// Counts wrapped rows, not paragraphs: two paragraphs of 3 and 2 rows make 5, clamped to 4. A
// block not laid out yet counts as one row.
QSize HubChatDraftEdit::sizeHint() const
{
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    return {QPlainTextEdit::sizeHint().width(), linesHeight(std::clamp(lines, 1, 4))};
}

QSize HubChatDraftEdit::minimumSizeHint() const { return {80, linesHeight(1)}; }

// Shift+Return goes on to the base class and breaks the line. A plain Return is accepted even with
// no submit hook, so it does not add a line break.
void HubChatDraftEdit::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        if (submit)
            submit();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// The completed text is set like any edit, so textChanged carries it to the drafts. True tells Qt
// that the Tab is used up and the focus stays; Shift+Tab skips completion.
bool HubChatDraftEdit::focusNextPrevChild(bool next)
{
    // Tab completes a nick when there is one; otherwise it moves the focus as everywhere else.
    if (next && complete) {
        if (const std::optional<QString> completed = complete(toPlainText())) {
            setPlainText(*completed);
            moveCursor(QTextCursor::End);
            return true;
        }
    }
    return QPlainTextEdit::focusNextPrevChild(next);
}

HubChatComposer::HubChatComposer(HubBrowserStore &store, std::function<QString()> scope, QWidget *parent)
    : QWidget(parent), m_store(store), m_scope(std::move(scope)), m_status(new QLabel(this)),
      m_emoticons(new QToolButton(this)), m_field(new HubChatDraftEdit(this)),
      m_send(new QPushButton(L10n::tr(ru("Отправить")), this))
{
    setObjectName(QStringLiteral("chat.composer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 8, 20, 8);
    column->setSpacing(4);
    m_status->setObjectName(QStringLiteral("chat.status"));
    m_status->setWordWrap(true);
    m_status->setTextFormat(Qt::PlainText);
    QFont caption = m_status->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    m_status->setFont(caption);
    column->addWidget(m_status);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_emoticons->setObjectName(QStringLiteral("chat.emoticons"));
    m_emoticons->setAutoRaise(true);
    m_emoticons->setIcon(QIcon::fromTheme(QStringLiteral("face-smile")));
    if (m_emoticons->icon().isNull())
        m_emoticons->setText(QStringLiteral("\u263A"));
    m_emoticons->setPopupMode(QToolButton::InstantPopup);
    m_emoticons->setToolTip(L10n::tr(ru("Вставить смайлик: отправляется текстом, как его пишут в DC")));
    auto *palette = new QMenu(m_emoticons);
    for (const ChatText::Emoticon &emoticon : ChatText::palette()) {
        palette->addAction(emoticon.emoji + QStringLiteral("   ") + emoticon.text, this,
                           [this, text = emoticon.text] { insert(text); });
    }
    m_emoticons->setMenu(palette);
    row->addWidget(m_emoticons, 0, Qt::AlignVCenter);

    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    m_field->submit = [this] { send(); };
    m_field->complete = [this](const QString &text) { return complete(text); };
    // The flag works both ways: text that refresh() puts into the field is not written back to the
    // drafts, and a refresh() reached from within set() does not rewrite the field and move the
    // caret while the user types.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        if (m_writing)
            return;
        m_writing = true;
        m_store.drafts().set(m_field->toPlainText(), m_scope());
        m_writing = false;
        m_send->setEnabled(canSend() && !draft().isEmpty());
    });
    line->addWidget(m_field, 1);
    m_send->setObjectName(QStringLiteral("chat.send"));
    connect(m_send, &QPushButton::clicked, this, &HubChatComposer::send);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), m_field);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_send->isEnabled())
            send();
    });
    line->addWidget(m_send, 0, Qt::AlignVCenter);
    row->addLayout(line, 1);
    column->addLayout(row);

    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(noticeSeconds * 1000);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] { setNotice(std::nullopt); });
    refresh();
}

// The pair \r\n stands first in the pattern so that it becomes one line feed, not two: "a\r\nb\r"
// turns into "a\nb\n" and is trimmed to "a\nb".
QString HubChatComposer::normalized(const QString &draft)
{
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
    QString line = draft;
    line.replace(breaks, QStringLiteral("\n"));
    return line.trimmed();
}

QString HubChatComposer::prompt() const
{
    const QString scope = m_scope();
    if (!scope.isEmpty() && m_store.chat().conversations.contains(scope))
        return L10n::tr(ru("Сообщение для {0}", scope));
    return L10n::tr(ru("Сообщение в общий чат"));
}

// A snapshot or chat state not there yet counts as no cooldown; a cooldownMs of 1500 blocks
// sending until a snapshot brings 0.
bool HubChatComposer::canSend() const
{
    if (!m_store.isConnected() || m_store.isBusy())
        return false;
    const auto &snapshot = m_store.snapshot();
    return !snapshot || !snapshot->chat || snapshot->chat->cooldownMs == 0;
}

QString HubChatComposer::draft() const { return m_store.drafts().draft(m_scope()); }

void HubChatComposer::setDraft(const QString &text)
{
    m_store.drafts().set(text, m_scope());
    refresh();
    m_field->setFocus();
}

// With "A" set at second 0, "A" again at second 6 still goes at 10, while "B" at second 6 stays
// until 16. The comparison must come before the move into m_notice.
void HubChatComposer::setNotice(std::optional<QString> text)
{
    // The same text again keeps its ten seconds running; a new one starts them afresh.
    if (text != m_notice || !m_noticeTimer.isActive())
        m_noticeTimer.stop();
    m_notice = std::move(text);
    showStatus();
}

QString HubChatComposer::statusText() const
{
    if (m_store.chatError())
        return *m_store.chatError();
    return m_notice.value_or(QString());
}

// A notice shown for four seconds when an error arrives gets its full ten again once the error
// clears, as start() runs the whole interval. The colour is read from the composer's own palette,
// since the label's may still hold the red.
void HubChatComposer::showStatus()
{
    const bool error = m_store.chatError().has_value();
    QPalette colours = m_status->palette();
    colours.setColor(QPalette::WindowText, error ? QColor(Qt::red) : palette().color(QPalette::PlaceholderText));
    m_status->setPalette(colours);
    m_status->setText(statusText());
    m_status->setVisible(!statusText().isEmpty());
    // The notice waits while the error stands in its place, and counts again when it shows.
    if (error || !m_notice)
        m_noticeTimer.stop();
    else if (!m_noticeTimer.isActive())
        m_noticeTimer.start();
}

// A line that parses as a command is run, and its result replaces the notice, clearing it if
// empty; other lines go out as chat.
void HubChatComposer::send()
{
    const QString text = draft();
    if (text.isEmpty())
        return;
    const QString line = normalized(text);
    if (const std::optional<ChatCommand> command = ChatText::command(line)) {
        setNotice(m_store.run(*command, m_scope()));
    } else {
        m_store.send(line, m_scope());
    }
    m_field->setFocus();
}

void HubChatComposer::insert(const QString &text) { setDraft(ChatText::inserting(text, draft())); }

void HubChatComposer::address(const QString &nick)
{
    const QString current = draft();
    setDraft(current.isEmpty() ? nick + QStringLiteral(": ") : ChatText::inserting(nick, current));
}

std::optional<QString> HubChatComposer::complete(const QString &text) const
{
    return ChatText::completingNick(text, m_store.users().directory().users.keys());
}

// The field is rewritten just when its text differs, which leaves the caret alone otherwise. Busy
// or cooling down disables the button but not the field, so a draft can still be typed.
void HubChatComposer::refresh()
{
    const QString text = draft();
    if (m_field->toPlainText() != text && !m_writing) {
        m_writing = true;
        m_field->setPlainText(text);
        m_field->moveCursor(QTextCursor::End);
        m_writing = false;
    }
    m_field->setPlaceholderText(prompt());
    m_field->setEnabled(m_store.isConnected());
    m_emoticons->setEnabled(m_store.isConnected());
    m_send->setEnabled(canSend() && !text.isEmpty());
    showStatus();
}
