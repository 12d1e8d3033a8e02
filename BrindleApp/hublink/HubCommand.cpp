/*
 * Turns a command into the single text line sent to the helper, or into an error when a value is
 * refused. encoded visits the variant with Builder, whose overload for that case checks the values
 * and returns a Line of word and arguments; encoded then puts the request number after the word,
 * joins everything with blanks and checks the size. Free text travels as hex, so blanks or line
 * feeds inside it cannot split the line. Builder keeps no state, so a command can be encoded again
 * under another number.
 */
#include "BrindleApp/hublink/HubCommand.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubNeighbourChecks.h"
#include "BrindleApp/hublink/HubPeerRequest.h"
#include "BrindleApp/hublink/HubSnapshot.h"
#include "BrindleApp/hublink/HubText.h"

#include <algorithm>
#include <QList>

namespace {

// One command before it has its request number. cap is the largest size of the finished line;
// cases that carry chat text or datagrams replace the default.
struct Line {
    QByteArray word;
    QList<QByteArray> arguments;
    qsizetype cap = HubCommand::lineCap;
};

using LineResult = Result<Line, HubError>;

LineResult fail(HubError e) { return LineResult::failure(std::move(e)); }
LineResult invalid() { return fail(HubError::Kind::invalidReply); }

QByteArray number(qint64 v) { return QByteArray::number(v); }
QByteArray flag(bool v) { return v ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }
QByteArray uuid(const QUuid &id) { return HubPeerRequest::intentText(id).toLatin1(); }
bool within(qint64 v, qint64 lo, qint64 hi) { return v >= lo && v <= hi; }

// std::visit needs a call operator for each alternative of the variant, so a new command without
// one here does not compile.
struct Builder {
    LineResult operator()(const HubCommand::Connect &c) const
    {
        if (auto r = HubConnectionConfiguration::validateNickname(c.nickname); !r)
            return fail(r.error());
        if (auto r = HubConnectionConfiguration::validatePassword(c.password); !r)
            return fail(r.error());
        // An empty private ID is allowed and simply left off; as the last argument, its absence
        // shifts no other.
        if (!c.privateID.isEmpty() && !hublink::isBase32Of39(c.privateID))
            return invalid();
        // An empty password is sent as a dash, since an empty argument would leave two blanks in a
        // row and lose its place. A dash is no hex digit, so it cannot be mistaken for a password.
        Line l{"connect", {HubText::hex(c.nickname), c.password.isEmpty() ? QByteArray("-") : HubText::hex(c.password)}};
        if (!c.privateID.isEmpty())
            l.arguments.append(HubText::hex(c.privateID));
        return l;
    }
    LineResult operator()(const HubCommand::Password &c) const
    {
        // Connect has a dash for no password; here there is no such form, so empty text is an
        // error.
        if (c.password.isEmpty())
            return fail(HubError::Kind::invalidPassword);
        if (auto r = HubConnectionConfiguration::validatePassword(c.password); !r)
            return fail(r.error());
        return Line{"password", {HubText::hex(c.password)}};
    }
    LineResult operator()(const HubCommand::Search &c) const
    {
        const HubSearchFilter &f = c.request.filter;
        return Line{"search",
                    {rawValue(f.type).toLatin1(), rawValue(f.sizeMode).toLatin1(), number(f.sizeBytes),
                     flag(c.request.onlyFree), HubText::hex(c.request.query), "paged"}};
    }
    LineResult operator()(const HubCommand::RequestPeer &c) const
    {
        if (auto r = HubPeerRequest::validateNickname(c.nickname); !r)
            return fail(r.error());
        return Line{"peer-request", {uuid(c.intentID), HubText::hex(c.nickname)}};
    }
    // The intent ID alone names the request, so it must be the one RequestPeer was sent with.
    LineResult operator()(const HubCommand::CancelPeer &c) const { return Line{"peer-cancel", {uuid(c.intentID)}}; }
    LineResult operator()(const HubCommand::Say &c) const
    {
        if (auto r = hublink::validateChatText(c.text); !r)
            return fail(r.error());
        // Hex takes two digits for each byte, so chat text gets a cap of its own.
        return Line{"chat", {HubText::hex(c.text)}, HubCommand::chatLineCap};
    }
    LineResult operator()(const HubCommand::HubCount &c) const
    {
        if (!within(c.count, 1, 1000))
            return invalid();
        return Line{"hubs", {number(c.count)}};
    }
    LineResult operator()(const HubCommand::HubCountsCase &c) const
    {
        const HubCounts &n = c.counts;
        // Each count is bounded before the sum is taken, so the sum cannot overflow. 500, 400 and
        // 100 pass one by one, but their total of 1000 does not.
        if (n.normal < 0 || n.registered < 0 || n.op < 0 || n.normal > 999 || n.registered > 999 || n.op > 999 ||
            n.normal + n.registered + n.op > 999)
            return invalid();
        return Line{"hubs", {number(n.normal), number(n.registered), number(n.op)}};
    }
    LineResult operator()(const HubCommand::SearchInterval &c) const
    {
        if (!within(c.milliseconds, 15000, 600000))
            return invalid();
        return Line{"search-interval", {number(c.milliseconds)}};
    }
    LineResult operator()(const HubCommand::TagPace &c) const
    {
        // Either pace may be anything from 0 to 15 minutes.
        if (!within(c.pace.tagMilliseconds, 0, 900000) || !within(c.pace.shareMilliseconds, 0, 900000))
            return invalid();
        return Line{"tag-timing", {number(c.pace.tagMilliseconds), number(c.pace.shareMilliseconds)}};
    }
    LineResult operator()(const HubCommand::Listen &c) const
    {
        if (!within(c.port, 0, 65535))
            return invalid();
        return Line{"listen", {number(c.port)}};
    }
    LineResult operator()(const HubCommand::Share &c) const
    {
        // Having no advert is stated with three zeros rather than by leaving the arguments out.
        if (!c.advert)
            return Line{"share", {"0", "0", "0"}};
        const HubShareAdvert &a = *c.advert;
        if (!HubSnapshot::validShare(a))
            return invalid();
        // A missing or negative count is sent as 0, so on the line it looks the same as a real
        // zero.
        const qint64 files = a.files && *a.files > 0 ? *a.files : 0;
        // The helper reads the file count with the same 8 TiB bound as the byte count.
        if (files > HubSearchFilter::maximumBytes)
            return invalid();
        return Line{"share", {number(a.slotCount), number(a.bytes), number(files)}};
    }
    LineResult operator()(const HubCommand::UploadLimit &c) const
    {
        if (!within(c.kibPerSecond, 0, 1000000))
            return invalid();
        return Line{"limit", {number(c.kibPerSecond)}};
    }
    LineResult operator()(const HubCommand::Tls &c) const
    {
        const QString &k = c.state.keyprint;
        // The helper takes the keyprint as clean text of at most 128 bytes.
        if (!hublink::isAdvertisedKeyprint(k) || !HubText::bounded(k, 128, true))
            return invalid();
        Line l{"tls", {flag(c.state.capable), flag(c.state.required)}};
        // Without a keyprint the line ends after the two flags.
        if (!k.isEmpty())
            l.arguments.append(HubText::hex(k));
        return l;
    }
    LineResult operator()(const HubCommand::AnswerPeer &c) const
    {
        if (auto r = HubPeerRequest::validateNickname(c.nickname); !r)
            return fail(r.error());
        Line l{"peer-answer", {HubText::hex(c.nickname)}};
        // An empty token is left out, so the line has one argument or two.
        if (!c.token.isEmpty()) {
            // What the helper takes as a token: 1 to 64 printable ASCII characters, no blank.
            if (c.token.size() > 64 || std::any_of(c.token.begin(), c.token.end(), [](QChar ch) {
                    return ch.unicode() <= 0x20 || ch.unicode() >= 0x7F;
                }))
                return invalid();
            l.arguments.append(HubText::hex(c.token));
        }
        return l;
    }
    LineResult operator()(const HubCommand::WatchProtocol &c) const { return Line{"trace", {flag(c.watch)}}; }
    LineResult operator()(const HubCommand::RunUserCommand &c) const
    {
        // Counted in UTF-8 bytes, not in QString's units: 600 Cyrillic letters make 1200 bytes and
        // are refused.
        const qsizetype bytes = HubText::utf8Length(c.text);
        if (bytes < 1 || bytes > 1024)
            return invalid();
        // The helper takes only clean text here; a tab would be refused after the line was sent.
        if (c.text.contains(u'\t'))
            return fail(HubError::rejected(L10n::tr(ru("Команда хаба содержит табуляцию, её нельзя отправить."))));
        // Comes after the tab test so that a tab gets its own readable message and not a bare
        // invalidReply.
        if (!HubText::allScalars(c.text, [](char32_t ch) { return !HubText::isControl(ch); }))
            return invalid();
        return Line{"run", {HubText::hex(c.text)}};
    }
    LineResult operator()(const HubCommand::Users &c) const
    {
        // A skip is accepted only with a since above 0: since 0 with skip 20 is refused.
        if (!within(c.since, 0, HubCommand::maximumRequestID) || !within(c.skip, 0, HubCommand::maximumRequestID) ||
            (c.since == 0 && c.skip != 0))
            return invalid();
        return Line{"users", {number(c.since), number(c.skip)}};
    }
    LineResult operator()(const HubCommand::SearchResults &c) const
    {
        if (auto r = HubPeerRequest::validateNickname(c.nickname); !r)
            return fail(r.error());
        if (c.results.empty() || c.results.size() > 5)
            return invalid();
        QString joined;
        // One answer that cannot be written fails the whole command, so a partial list is never
        // sent.
        for (const HubSearchAnswer &a : c.results) {
            auto line = a.line();
            if (!line)
                return fail(line.error());
            if (!joined.isEmpty())
                joined += QLatin1Char('\n');
            joined += *line;
        }
        // The joined answers are encoded as one argument, which hides the line feeds between them;
        // a raw one would end the command early.
        Line l{"sr", {HubText::hex(c.nickname), HubText::hex(joined)}};
        if (c.legacy)
            l.arguments.append("legacy");
        return l;
    }
    LineResult operator()(const HubCommand::Datagram &c) const
    {
        // At the limit, 1600 bytes become 3200 hex digits, to be held by this command's own cap.
        if (c.bytes.isEmpty() || c.bytes.size() > 1600)
            return invalid();
        return Line{"datagram", {c.bytes.toHex()}, HubCommand::datagramLineCap};
    }
    LineResult operator()(const HubCommand::PrivateMessage &c) const
    {
        if (auto r = HubPeerRequest::validateNickname(c.nickname); !r)
            return fail(r.error());
        if (auto r = hublink::validateChatText(c.text); !r)
            return fail(r.error());
        return Line{"pm", {HubText::hex(c.nickname), HubText::hex(c.text)}, HubCommand::chatLineCap};
    }
    // The cases from here on carry no values, so their line is just word and number, as in "status
    // 7".
    LineResult operator()(const HubCommand::Status &) const { return Line{"status", {}}; }
    LineResult operator()(const HubCommand::Searches &) const { return Line{"searches", {}}; }
    LineResult operator()(const HubCommand::UserCommands &) const { return Line{"commands", {}}; }
    LineResult operator()(const HubCommand::TakeProtocol &) const { return Line{"trace-take", {}}; }
    LineResult operator()(const HubCommand::Disconnect &) const { return Line{"disconnect", {}}; }
    LineResult operator()(const HubCommand::Quit &) const { return Line{"quit", {}}; }
};

} // namespace

Result<QByteArray, HubError> HubCommand::encoded(qint64 id) const
{
    using R = Result<QByteArray, HubError>;
    // Request numbers start at 1; 0 or a negative one is refused before anything is built.
    if (id < 1 || id > maximumRequestID)
        return R::failure(HubError::Kind::invalidReply);
    auto built = std::visit(Builder{}, m_case);
    if (!built)
        return R::failure(built.error());
    const Line &l = *built;
    // A HubCount of 3 under number 7 becomes "hubs 7 3" and a line feed.
    QByteArray bytes = l.word;
    bytes += ' ';
    bytes += QByteArray::number(id);
    for (const QByteArray &a : l.arguments) {
        bytes += ' ';
        bytes += a;
    }
    bytes += '\n';
    // The cap covers the whole line, with word, number and line feed; a line of exactly cap bytes
    // still passes.
    if (bytes.size() > l.cap)
        return R::failure(HubError::Kind::invalidReply);
    return bytes;
}
