/*
 * Collects an inbound peer's first bytes until they show which protocol it speaks, then hands back
 * everything read so that the next owner of the connection can parse it from the start. Each call
 * to consume looks at the whole buffer again, so a greeting may arrive in pieces of any size. The
 * order of the tests is TLS by first byte, ADC by first line, NMDC by first "|", and otherwise
 * waiting within the limit. AdcDoor builds our ADC greeting and reads fields from the peer's
 * "CINF" line, which is what an already greeted ADC peer is held for.
 */
#include "BrindleApp/peers/PeerGreeting.h"

#include "BrindleApp/peers/AdcPeerProtocol.h"
#include "BrindleApp/peers/AdcText.h"

PeerGreeting::Step PeerGreeting::consume(QByteArrayView bytes, bool ended)
{
    // Never more than the buffer's room: a reader asks for no more, and a caller that hands more
    // is cut to what the buffer may hold so the limit stays a limit.
    m_buffer.append(bytes.first(std::min(bytes.size(), room())));
    Step step;
    if (m_detectsTLS && !m_buffer.isEmpty()) {
        const char first = m_buffer.front();
        if (first == '\x16') {
            step.kind = Step::Kind::finished;
            step.outcome = Outcome{Outcome::Kind::tls, m_buffer, {}, {}, false};
            return step;
        }
        // "$MyNick " and "CSUP " begin with these two bytes, so any other first byte is turned
        // away without waiting for more.
        if (first != '$' && first != 'C') {
            step.kind = Step::Kind::closed;
            return step;
        }
    }
    const qsizetype lf = m_buffer.indexOf('\n');
    if (lf >= 0 && speaksADC(QByteArrayView(m_buffer).first(lf))) {
        if (!m_adcGreeting) {
            step.kind = Step::Kind::finished;
            step.outcome = Outcome{Outcome::Kind::adc, m_buffer, {}, std::nullopt, false};
            return step;
        }
        // The same "CSUP" line is found again on later calls; the flag keeps our greeting from
        // going out twice.
        if (!m_greetedADC) {
            m_greetedADC = true;
            step.send = *m_adcGreeting;
        }
        // No value means no complete "CINF" yet, so reading goes on; an empty one means a "CINF"
        // without a token, which finishes with none.
        if (auto token = AdcDoor::token(m_buffer)) {
            step.kind = Step::Kind::finished;
            std::optional<QString> given;
            if (!token->isEmpty())
                given = *token;
            step.outcome = Outcome{Outcome::Kind::adc, m_buffer, {}, given, true};
            return step;
        }
        // Only the kind is taken over, since replacing the whole step would lose the greeting in
        // `send`.
        const Step waiting = wait(ended);
        step.kind = waiting.kind;
        return step;
    }
    const qsizetype bar = m_buffer.indexOf('|');
    if (bar >= 0) {
        // "$MyNick bob|$Lock x" yields "bob"; the bytes after the bar stay in the prefix.
        if (auto nick = nickname(QByteArrayView(m_buffer).first(bar))) {
            step.kind = Step::Kind::finished;
            step.outcome = Outcome{Outcome::Kind::hello, m_buffer, *nick, std::nullopt, false};
        } else {
            step.kind = Step::Kind::closed;
        }
        return step;
    }
    return wait(ended);
}

PeerGreeting::Step PeerGreeting::wait(bool ended) const
{
    Step step;
    // A full buffer leaves no room to read into, so an undecided greeting ends here.
    if (ended || m_buffer.size() >= bufferLimit)
        step.kind = Step::Kind::closed;
    return step;
}

bool PeerGreeting::speaksADC(QByteArrayView line)
{
    if (!line.startsWith(QByteArrayView("CSUP ")) || line.size() > AdcPeerProtocol::lineLimit || !AdcText::isUtf8(line))
        return false;
    const auto words = AdcText::words(line);
    for (qsizetype i = 1; i < words.size(); ++i)
        if (words[i] == QByteArrayView("ADBASE"))
            return true;
    return false;
}

std::optional<QByteArray> PeerGreeting::nickname(QByteArrayView bytes)
{
    static constexpr QByteArrayView command("$MyNick ");
    if (!bytes.startsWith(command))
        return std::nullopt;
    const QByteArrayView rest = bytes.sliced(command.size());
    if (rest.isEmpty() || rest.size() > nicknameLimit)
        return std::nullopt;
    for (const char c : rest) {
        // Unsigned, because bytes from 0x80 up would be negative in a signed char and be refused
        // as control bytes.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || c == '$' || c == '|')
            return std::nullopt;
    }
    return rest.toByteArray();
}

std::optional<QByteArray> AdcDoor::greeting(const QString &ownCID)
{
    if (!AdcText::isCID(ownCID))
        return std::nullopt;
    return ("CSUP " + AdcPeerProtocol::features().join(QLatin1Char(' ')) + "\nCINF ID" + ownCID + "\n").toUtf8();
}

namespace {

// The first field of the first "CINF" line whose name is `code`, unescaped.
std::optional<QString> infField(QByteArrayView bytes, QByteArrayView code)
{
    qsizetype start = 0;
    while (true) {
        // An unfinished last line is not looked at, so a field cut off in transit is never
        // returned short.
        const qsizetype lf = bytes.indexOf('\n', start);
        if (lf < 0)
            return std::nullopt;
        const QByteArrayView line = bytes.sliced(start, lf - start);
        start = lf + 1;
        if (!line.startsWith(QByteArrayView("CINF ")) || !AdcText::isUtf8(line))
            continue;
        for (const QByteArrayView word : AdcText::words(line))
            if (word.startsWith(code))
                return AdcText::unescape(word.sliced(code.size())).value_or(QString());
        // The first valid "CINF" decides, even when it lacks the field.
        return QString();
    }
}

}

std::optional<QString> AdcDoor::token(QByteArrayView bytes) { return infField(bytes, "TO"); }

std::optional<QString> AdcDoor::client(QByteArrayView bytes) { return infField(bytes, "ID"); }
