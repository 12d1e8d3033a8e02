/*
 * Parses a JSON document into a tree of HubJson values and gives typed access to it. HubJsonParser
 * walks the bytes once by recursive descent, and parse returns nothing if any part is malformed.
 * Reading a parsed tree fails differently: a missing required key or a wrong type throws
 * Malformed. Object keys may point into the source bytes instead of owning a copy, so the root
 * keeps those bytes.
 */
#include "BrindleApp/hublink/HubJson.h"

#include "BrindleApp/hublink/HubText.h"

#include <QByteArray>

// Each parsing method starts with m_p on the first byte of its item and leaves it just after the
// last one. After a failure both the position and the output are half done, so the caller has to
// give up the whole document.
class HubJsonParser {
public:
    explicit HubJsonParser(const QByteArray &bytes)
        : m_p(reinterpret_cast<const unsigned char *>(bytes.data())), m_end(m_p + bytes.size())
    {
    }

    bool document(HubJson &out)
    {
        skipSpace();
        if (!value(out, 0))
            return false;
        skipSpace();
        // Anything but white space after the value fails the document, so "{} x" is refused.
        return m_p == m_end;
    }

private:
    const unsigned char *m_p;
    const unsigned char *m_end;
    // Holds the unescaped form of the current string. The next string clears it, so results that
    // point here have to be copied before parsing goes on.
    QByteArray m_scratch;

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char *word)
    {
        for (const char *w = word; *w; ++w, ++m_p)
            if (m_p >= m_end || *m_p != static_cast<unsigned char>(*w))
                return false;
        return true;
    }

    bool value(HubJson &out, int depth)
    {
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"':
            out.m_type = HubJson::Type::string;
            return string(out.m_string);
        case 't':
            out.m_type = HubJson::Type::boolean;
            out.m_bool = true;
            return literal("true");
        case 'f':
            out.m_type = HubJson::Type::boolean;
            out.m_bool = false;
            return literal("false");
        case 'n':
            out.m_type = HubJson::Type::null;
            return literal("null");
        // Any other byte is tried as a number, which refuses it unless it is a minus sign or a
        // digit.
        default: return number(out);
        }
    }

    // Steps over an object's or array's opening bracket; true when `close` follows at once.
    bool opensEmpty(char close)
    {
        ++m_p;
        skipSpace();
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        return false;
    }

    enum class Next { item, closed, malformed };

    // After an object's or array's item: a comma for another item, or `close` to end it.
    Next afterItem(char close)
    {
        skipSpace();
        if (m_p >= m_end)
            return Next::malformed;
        if (*m_p == ',') {
            ++m_p;
            return Next::item;
        }
        if (*m_p == close) {
            ++m_p;
            return Next::closed;
        }
        return Next::malformed;
    }

    bool object(HubJson &out, int depth)
    {
        // The limit bounds the recursion, so deeply nested input fails here instead of exhausting
        // the stack. The outermost object or array has depth 1.
        if (depth > HubJson::maximumDepth)
            return false;
        out.m_type = HubJson::Type::object;
        // Reply objects have up to about twenty keys; one allocation instead of repeated growth.
        out.m_items.reserve(24);
        out.m_keys.reserve(24);
        if (opensEmpty('}'))
            return true;
        for (;;) {
            // Reached after a comma too, where a key is required, so a trailing comma as in
            // {"a":1,} is refused.
            skipSpace();
            if (m_p >= m_end || *m_p != '"')
                return false;
            QByteArray key;
            if (!rawString(key))
                return false;
            for (const QByteArray &k : out.m_keys)
                if (k == key)
                    return false; // a repeated key would make the reading ambiguous
            skipSpace();
            if (m_p >= m_end || *m_p != ':')
                return false;
            ++m_p;
            skipSpace();
            // m_keys and m_items grow together: the key at index i names the item at index i, and
            // find relies on that.
            out.m_keys.push_back(std::move(key));
            out.m_items.emplace_back();
            if (!value(out.m_items.back(), depth))
                return false;
            const Next next = afterItem('}');
            if (next != Next::item)
                return next == Next::closed;
        }
    }

    bool array(HubJson &out, int depth)
    {
        if (depth > HubJson::maximumDepth)
            return false;
        out.m_type = HubJson::Type::array;
        out.m_items.reserve(8);
        if (opensEmpty(']'))
            return true;
        for (;;) {
            skipSpace();
            out.m_items.emplace_back();
            // In [1,] the closing bracket arrives here as a value and is refused, so arrays allow
            // no trailing comma either.
            if (!value(out.m_items.back(), depth))
                return false;
            const Next next = afterItem(']');
            if (next != Next::item)
                return next == Next::closed;
        }
    }

    static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

    bool number(HubJson &out)
    {
        const unsigned char *start = m_p;
        bool negative = false;
        if (m_p < m_end && *m_p == '-') {
            negative = true;
            ++m_p;
        }
        if (m_p >= m_end || !digit(*m_p))
            return false;
        const unsigned char *intStart = m_p;
        // A leading zero ends the integer part. For 012 the number stops after 0, and the leftover
        // 12 then fails in the caller.
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p < m_end && digit(*m_p))
                ++m_p;
        const unsigned char *intEnd = m_p;
        bool integral = true;
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            if (m_p >= m_end || !digit(*m_p))
                return false;
            while (m_p < m_end && digit(*m_p))
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || !digit(*m_p))
                return false;
            while (m_p < m_end && digit(*m_p))
                ++m_p;
        }
        (void)start;
        out.m_type = HubJson::Type::number;
        // A fraction or an exponent leaves the type as number with no value stored, so even 1e3 or
        // 2.0 can't be read as an integer.
        if (!integral)
            return true;
        // Accumulate as a negative magnitude so that INT64_MIN fits.
        qint64 v = 0;
        for (const unsigned char *d = intStart; d < intEnd; ++d) {
            const int dv = *d - '0';
            // Tests whether the next step would pass INT64_MIN before taking it. With v at
            // -922337203685477580, a digit 8 gives exactly INT64_MIN, while a digit 9 makes the
            // bound -922337203685477579 and stops here.
            if (v < (INT64_MIN + dv) / 10)
                return true; // out of range: stays a plain number, which no integer field accepts
            v = v * 10 - dv;
        }
        if (!negative) {
            // The magnitude 9223372036854775808 fits only with a minus sign; negating it would
            // overflow.
            if (v == INT64_MIN)
                return true;
            v = -v;
        }
        out.m_type = HubJson::Type::integer;
        out.m_int = v;
        return true;
    }

    static int hexValue(unsigned char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(char32_t &out)
    {
        if (m_end - m_p < 4)
            return false;
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0)
                return false;
            v = (v << 4) | char32_t(h);
        }
        m_p += 4;
        out = v;
        return true;
    }

    void appendUtf8(char32_t c)
    {
        if (c < 0x80) {
            m_scratch.append(char(c));
        } else if (c < 0x800) {
            m_scratch.append(char(0xC0 | (c >> 6)));
            m_scratch.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            m_scratch.append(char(0xE0 | (c >> 12)));
            m_scratch.append(char(0x80 | ((c >> 6) & 0x3F)));
            m_scratch.append(char(0x80 | (c & 0x3F)));
        } else {
            m_scratch.append(char(0xF0 | (c >> 18)));
            m_scratch.append(char(0x80 | ((c >> 12) & 0x3F)));
            m_scratch.append(char(0x80 | ((c >> 6) & 0x3F)));
            m_scratch.append(char(0x80 | (c & 0x3F)));
        }
    }

    bool string(QString &out)
    {
        const char *data;
        qsizetype size;
        if (!stringBytes(data, size))
            return false;
        // stringBytes has already checked the UTF-8, so this conversion doesn't put replacement
        // characters in place of bad bytes.
        out = QString::fromUtf8(data, size);
        return true;
    }

    // A key: bytes without escapes point into the document, escaped ones are copied.
    bool rawString(QByteArray &out)
    {
        const char *data;
        qsizetype size;
        if (!stringBytes(data, size))
            return false;
        // fromRawData makes no copy, which is sound for document bytes because they outlive the
        // parser. The scratch buffer is reused by the next string, so a key found there is copied.
        out = data == m_scratch.constData() ? QByteArray(data, size) : QByteArray::fromRawData(data, size);
        return true;
    }

    // Returns a view of the string's bytes: straight from the document if there was no escape,
    // otherwise from m_scratch. Plain stretches are copied in one go, with run marking where the
    // current stretch began.
    bool stringBytes(const char *&data, qsizetype &size)
    {
        ++m_p; // opening quote
        const unsigned char *run = m_p;
        bool escaped = false;
        m_scratch.clear();
        for (;;) {
            if (m_p >= m_end)
                return false;
            const unsigned char c = *m_p;
            if (c == '"')
                break;
            // Raw control characters are not allowed inside a JSON string; they have to be written
            // as escapes.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            escaped = true;
            m_scratch.append(reinterpret_cast<const char *>(run), m_p - run);
            ++m_p;
            if (m_p >= m_end)
                return false;
            const unsigned char e = *m_p++;
            switch (e) {
            case '"': m_scratch.append('"'); break;
            case '\\': m_scratch.append('\\'); break;
            case '/': m_scratch.append('/'); break;
            case 'b': m_scratch.append('\b'); break;
            case 'f': m_scratch.append('\f'); break;
            case 'n': m_scratch.append('\n'); break;
            case 'r': m_scratch.append('\r'); break;
            case 't': m_scratch.append('\t'); break;
            case 'u': {
                char32_t u;
                if (!hex4(u))
                    return false;
                // A low surrogate with no high one before it is not a character and has no valid
                // UTF-8 form.
                if (u >= 0xDC00 && u <= 0xDFFF)
                    return false;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    char32_t low;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(u);
                break;
            }
            default: return false;
            }
            run = m_p;
        }
        if (escaped) {
            m_scratch.append(reinterpret_cast<const char *>(run), m_p - run);
            data = m_scratch.constData();
            size = m_scratch.size();
        } else {
            data = reinterpret_cast<const char *>(run);
            size = m_p - run;
        }
        ++m_p; // closing quote
        // Checks the finished bytes, so invalid UTF-8 in a key or a value fails the whole
        // document.
        return HubText::isValidUtf8(data, size);
    }
};

std::optional<HubJson> HubJson::parse(QByteArrayView bytes)
{
    HubJson root;
    // Keys point into this private copy, which lives as long as the root.
    const QByteArray source(bytes.data(), bytes.size());
    HubJsonParser parser(source);
    if (!parser.document(root))
        return std::nullopt;
    // The assignment shares the buffer rather than copying it, so the addresses held by the keys
    // stay valid.
    root.m_source = source;
    return root;
}

namespace {
// Compares each key byte with one UTF-16 unit without decoding, which is exact for ASCII field
// names and avoids building a QString for each lookup.
bool keyEquals(const QByteArray &key, QStringView wanted)
{
    if (key.size() != wanted.size())
        return false;
    for (qsizetype i = 0; i < key.size(); ++i)
        if (char16_t(static_cast<unsigned char>(key[i])) != wanted[i].unicode())
            return false;
    return true;
}
}

// Returns null for an absent key but throws if this value is not an object. The scan is linear,
// and the pointer is valid only while this object's items stay unchanged.
const HubJson *HubJson::find(QStringView key) const
{
    if (m_type != Type::object)
        throw Malformed{};
    for (size_t i = 0; i < m_keys.size(); ++i)
        if (keyEquals(m_keys[i], key))
            return &m_items[i];
    return nullptr;
}

const HubJson &HubJson::required(QStringView key) const
{
    const HubJson *v = find(key);
    // An explicit null counts as missing, so a required field can't be met by null.
    if (!v || v->isNull())
        throw Malformed{};
    return *v;
}

const HubJson *HubJson::optional(QStringView key) const
{
    const HubJson *v = find(key);
    // Absent and null give the same result here; the caller can't tell them apart.
    return v && !v->isNull() ? v : nullptr;
}

const std::vector<HubJson> &HubJson::items() const
{
    if (m_type != Type::array)
        throw Malformed{};
    return m_items;
}

bool HubJson::toBool() const
{
    if (m_type != Type::boolean)
        throw Malformed{};
    return m_bool;
}

qint64 HubJson::toInt(qint64 min, qint64 max) const
{
    // Fractions, exponents and numbers beyond 64 bits never have the type integer, so they throw
    // here just like a value outside the given bounds.
    if (m_type != Type::integer || m_int < min || m_int > max)
        throw Malformed{};
    return m_int;
}

const QString &HubJson::toString() const
{
    if (m_type != Type::string)
        throw Malformed{};
    return m_string;
}

std::optional<qint64> HubJson::optionalInt64(QStringView key) const
{
    const HubJson *v = optional(key);
    // Only an absent or null field gives an empty result. A field of the wrong type still throws,
    // so bad data is not mistaken for a missing value; the two methods below work the same way.
    if (!v)
        return std::nullopt;
    return v->toInt64();
}

std::optional<bool> HubJson::optionalBool(QStringView key) const
{
    const HubJson *v = optional(key);
    if (!v)
        return std::nullopt;
    return v->toBool();
}

std::optional<QString> HubJson::optionalString(QStringView key) const
{
    const HubJson *v = optional(key);
    if (!v)
        return std::nullopt;
    return v->toString();
}
