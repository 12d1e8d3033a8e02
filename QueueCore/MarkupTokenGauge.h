#pragma once
// Follows the raw bytes of an XML text well enough to know where each start tag, end tag,
// comment, processing instruction, other declaration and entity or character reference
// begins and ends, and tells when one of them grows past a bound.
//
// Why: expat keeps an unfinished token and scans it again from its start on every buffer it
// is given, so one huge tag or comment fed in slices costs time in the square of its size (a
// few hundred bytes of bzip2 can hold a 256 MB attribute). The readers refuse such a token
// before the parser sees it. Raw bytes are counted: white space and character references can
// make a valid tag much longer than its decoded attributes, hence the generous bound.
//
// For a well-formed text the tracking is exact. In a malformed one a token may be judged to
// end at another byte than the parser would; that only decides which refusal is reported.
#include <cstddef>
#include <cstring>

class MarkupTokenGauge {
public:
    enum class Token : unsigned char { none, startTag, other };
    static constexpr std::size_t maximumBytes = 1'048'576;

    // Follows n more bytes. Returns the offset of the byte that takes a token past the bound,
    // or n when none does. Once a token has passed the bound, later calls only return n.
    std::size_t scan(const unsigned char *p, std::size_t n)
    {
        std::size_t i = 0;
        while (i < n && m_overlong == Token::none) {
            if (m_state == State::text) {
                while (i < n && p[i] != '<' && p[i] != '&')
                    ++i;
                if (i == n)
                    break;
                m_state = p[i] == '<' ? State::open : State::ampersand;
                m_kind = Token::other;
                m_length = 0;
            }
            const std::size_t start = i;
            i = follow(p, i, n);
            const std::size_t taken = i - start;
            if (taken > maximumBytes - m_length) {
                m_overlong = m_kind;
                return start + (maximumBytes - m_length);
            }
            m_length += taken;
        }
        return n;
    }

    // The kind of the token that passed the bound; none until one has.
    Token overlong() const { return m_overlong; }

private:
    enum class State : unsigned char {
        text, open, afterOpen, bang, bangDash, startTag, quoted, comment, instruction, untilClose, ampersand, reference
    };

    static bool isReferenceByte(unsigned char c)
    {
        return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '#'
            || c == '.' || c == '_' || c == ':' || c == '-';
    }

    // Takes the bytes of the current token from p[i] on, up to its end or to n; returns where
    // it stopped. At the token's end the state is back to text.
    std::size_t follow(const unsigned char *p, std::size_t i, std::size_t n)
    {
        while (i < n) {
            switch (m_state) {
            case State::text:
                return i;
            case State::open: // at the "<"
                ++i;
                m_state = State::afterOpen;
                break;
            case State::afterOpen:
                if (p[i] == '!') {
                    m_state = State::bang;
                    ++i;
                } else if (p[i] == '?') {
                    m_state = State::instruction;
                    m_marks = 0;
                    ++i;
                } else if (p[i] == '/') {
                    m_state = State::untilClose;
                    ++i;
                } else {
                    m_state = State::startTag;
                    m_kind = Token::startTag;
                }
                break;
            case State::bang:
            case State::bangDash:
                if (p[i] != '-') {
                    m_state = State::untilClose; // a declaration or CDATA; both readers refuse them
                } else {
                    m_state = m_state == State::bang ? State::bangDash : State::comment;
                    m_marks = 0;
                    ++i;
                }
                break;
            case State::startTag:
                while (i < n && p[i] != '>' && p[i] != '"' && p[i] != '\'')
                    ++i;
                if (i == n)
                    return n;
                if (p[i] == '>') {
                    m_state = State::text;
                } else {
                    m_quote = p[i];
                    m_state = State::quoted;
                }
                ++i;
                break;
            case State::quoted:
                i = upTo(p, i, n, m_quote);
                if (i == n)
                    return n;
                ++i;
                m_state = State::startTag;
                break;
            case State::comment: {
                const unsigned char c = p[i++];
                if (c == '-')
                    m_marks = m_marks < 2 ? m_marks + 1 : 2;
                else if (c == '>' && m_marks == 2)
                    m_state = State::text;
                else
                    m_marks = 0;
                if (m_state == State::comment && m_marks == 0)
                    i = upTo(p, i, n, '-');
                break;
            }
            case State::instruction: {
                const unsigned char c = p[i++];
                if (c == '>' && m_marks)
                    m_state = State::text;
                else
                    m_marks = c == '?';
                if (m_state == State::instruction && !m_marks)
                    i = upTo(p, i, n, '?');
                break;
            }
            case State::untilClose:
                i = upTo(p, i, n, '>');
                if (i == n)
                    return n;
                ++i;
                m_state = State::text;
                break;
            case State::ampersand: // at the "&"
                ++i;
                m_state = State::reference;
                break;
            case State::reference:
                while (i < n && isReferenceByte(p[i]))
                    ++i;
                if (i == n)
                    return n;
                if (p[i] == ';')
                    ++i;
                m_state = State::text; // anything else ends it too: the parser stops there
                break;
            }
        }
        return i;
    }

    // The offset of the first byte c at or after i, or n.
    static std::size_t upTo(const unsigned char *p, std::size_t i, std::size_t n, unsigned char c)
    {
        const void *found = i < n ? std::memchr(p + i, c, n - i) : nullptr;
        return found ? std::size_t(static_cast<const unsigned char *>(found) - p) : n;
    }
    State m_state = State::text;
    Token m_kind = Token::none;
    Token m_overlong = Token::none;
    unsigned char m_quote = 0;
    unsigned char m_marks = 0; // comment: dashes in a row; instruction: 1 right after a "?"
    std::size_t m_length = 0;
};
