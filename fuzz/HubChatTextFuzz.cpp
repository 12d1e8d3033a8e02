// Chat lines, client tags and hub user-command texts from outside. The input is split at its
// first NUL: before it the text under test, after it a nickname another user supplied.
// Checked besides "no crash": the pieces of a line put together give the line as shown; links
// start with a scheme; a tag that is not one stays empty; an expanded command line is at most
// 1024 UTF-8 bytes with no control character but tab, and never uses a peer value holding "|"
// or "$".
#include "BrindleApp/hubs/ChatCommand.h"
#include "BrindleApp/hubs/HubUserCommand.h"
#include "BrindleApp/hubs/HubUserTable.h"
#include "BrindleApp/hubs/HubUserTag.h"
#include "BrindleApp/hubs/TextFolding.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void require(bool condition)
{
    if (!condition)
        std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype cut = input.indexOf('\0');
    const QString text = QString::fromUtf8(cut < 0 ? input : input.left(cut));
    const QString nick = cut < 0 ? QStringLiteral("bob") : QString::fromUtf8(input.mid(cut + 1));

    QString joined;
    for (const ChatText::Piece &piece : ChatText::pieces(text)) {
        require(!piece.value.isEmpty() || text.isEmpty());
        if (piece.kind == ChatText::Piece::Kind::link)
            require(piece.value.contains(QLatin1Char(':')));
        joined += piece.value;
    }
    require(joined == ChatText::display(text));
    (void)ChatText::mentions(text, nick);
    (void)ChatText::command(text);
    (void)ChatText::inserting(nick, text);

    const HubUserTag tag(text);
    if (!text.startsWith(QLatin1Char('<')) || !text.endsWith(QLatin1Char('>')) || text.size() < 3)
        require(tag == HubUserTag());
    (void)tag.summary();
    (void)HubUserTable::sortKey(text);
    (void)TextFolding::foldTrimmed(text);

    const HubUserCommand command{0, HubUserCommand::Kind::raw, 15, {QStringLiteral("x")}, text};
    require(command.prompts().size() <= HubUserCommand::maximumPrompts);
    HubUserCommandSubject subject;
    subject.nickname = nick;
    subject.filePath = nick;
    for (const QString &prompt : command.prompts())
        subject.answers.insert(prompt, QStringLiteral("answer"));
    HubFavorite hub;
    hub.address = QStringLiteral("dchub://127.0.0.1:411");
    if (const auto line = command.line(QStringLiteral("me"), hub, subject)) {
        require(!line->isEmpty() && line->toUtf8().size() <= HubUserCommand::maximumLineBytes);
        for (const QChar c : *line)
            require(c == u'\t' || !(c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) ||
                                    c.unicode() == 0x2028 || c.unicode() == 0x2029));
        // A line built while the peer values hold "|" or "$" cannot have used them: it is the
        // same line as with harmless values in their place.
        if (nick.contains(QLatin1Char('|')) || nick.contains(QLatin1Char('$'))) {
            HubUserCommandSubject harmless = subject;
            harmless.nickname = QStringLiteral("peer");
            harmless.filePath = QStringLiteral("peer");
            require(command.line(QStringLiteral("me"), hub, harmless) == line);
        }
    }
    return 0;
}
