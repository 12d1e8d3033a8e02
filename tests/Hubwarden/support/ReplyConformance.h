/*
 * Parses a reply line into a small tree, then walks the tree and returns the reason for the first
 * broken rule. conformanceError() is the entry: Reader builds the Json value, then Check tests the
 * envelope and each section in turn. Check::keys() has to pass on an object before its members are
 * used, because that is what makes find() non-null for the required keys that later code
 * dereferences. Check's methods return false on failure, so callers can chain them with ||. The
 * free functions in between judge single strings: UTF-8, names, Base32 roots and IPv4 addresses.
 */
#pragma once
// A strict, independent check of one helper reply line against the rules the application
// applies before it accepts a reply (envelope, state, search, peers, chat, menu commands,
// trace, incoming searches), plus the layout the helper promises: keys in their fixed order,
// no blank between tokens, integers only. Header-only and dependency-free so unit tests,
// integration tests and fuzz targets can all use it.
//
//   std::string why = hubtest::conformanceError(line);   // empty when the reply conforms
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hubtest {

namespace conformance {

// 2^53 - 1, the largest integer up to which a double holds each whole number exactly; JSON readers
// that store numbers as doubles would round beyond it.
constexpr std::uint64_t kMaxExact = 9007199254740991ULL;
// 8 * 2^40 bytes.
constexpr std::uint64_t kEightTiB = 8796093022208ULL;

// One parsed value. `kind` tells which of the other fields has a meaning; the rest keep their
// defaults, so `text` is empty and `number` is 0 for other kinds, and several checks rely on that.
// Arrays and objects share `items`, and `keys` is filled for objects alone: {"a":1,"b":[2]} has
// keys a and b, and items holding a number and an array.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool boolean = false;
    std::uint64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::string> keys; // object members in order: keys[i] names items[i]

    const Json *find(std::string_view key) const
    {
        // The pointer leads into `items` and holds as long as the tree is not changed. A value
        // that is not an object has no keys, so the result is null for it.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key)
                return &items[i];
        return nullptr;
    }
};

// Strict reader of the helper's JSON: no white space anywhere, unsigned integers without
// leading zeros, strings with the four escapes the helper writes.
class Reader {
public:
    // The reader keeps a view, so the text must outlive it. The tree it fills owns copies of its
    // strings and does not depend on the text afterwards.
    explicit Reader(std::string_view text) : m_text(text) {}
    bool read(Json &out)
    {
        if (!value(out, 0))
            return false;
        // The whole line must be used up: "{}x" reads an object and still fails here.
        return m_at == m_text.size();
    }

private:
    bool value(Json &out, int depth)
    {
        // The outermost value has depth 0 and the deepest one accepted has depth 16. The limit
        // bounds the recursion through array() and object(), so a long run of "[" fails instead of
        // using up the stack.
        if (depth > 16 || m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '{')
            return object(out, depth);
        if (c == '[')
            return array(out, depth);
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        // literal() moves m_at on a match and leaves it alone otherwise, so the words can be tried
        // one after another.
        if (literal("null")) {
            out.kind = Json::Null;
            return true;
        }
        if (literal("true")) {
            out.kind = Json::Bool;
            out.boolean = true;
            return true;
        }
        if (literal("false")) {
            out.kind = Json::Bool;
            out.boolean = false;
            return true;
        }
        // Digits are the sole way into a number, so "-1" is refused at its sign. For "1.5" the
        // value 1 is read and the point is then refused by the caller, which expects a comma, a
        // closing bracket or the end.
        if (c >= '0' && c <= '9') {
            out.kind = Json::Number;
            // A lone "0" is fine, while "01" is refused.
            if (c == '0' && m_at + 1 < m_text.size() && m_text[m_at + 1] >= '0' && m_text[m_at + 1] <= '9')
                return false;
            std::uint64_t v = 0;
            while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') {
                const auto d = static_cast<std::uint64_t>(m_text[m_at] - '0');
                // Tests for overflow before it happens. For 18446744073709551615 the last step has
                // v = 1844674407370955161 and d = 5, and (UINT64_MAX - 5) / 10 equals v, so it
                // passes. With 6 as the last digit the quotient is one less and the number is
                // refused.
                if (v > (UINT64_MAX - d) / 10)
                    return false;
                v = v * 10 + d;
                ++m_at;
            }
            out.number = v;
            return true;
        }
        return false;
    }
    bool literal(std::string_view word)
    {
        // Near the end substr returns a shorter piece, which compares unequal, so no length check
        // is needed.
        if (m_text.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    bool string(std::string &out)
    {
        // Steps over the opening quote, which the callers have already seen. Bytes from 0x20 up
        // are copied as they are: UTF-8 is not checked here but by scalars(), in those checks that
        // ask for it.
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c == '\\') {
                if (m_at >= m_text.size())
                    return false;
                const char e = m_text[m_at++];
                if (e == 't')
                    out.push_back('\t');
                else if (e == 'n')
                    out.push_back('\n');
                else if (e == '"' || e == '\\')
                    out.push_back(e);
                else
                    return false;
                continue;
            }
            out.push_back(c);
        }
        return false;
    }
    bool array(Json &out, int depth)
    {
        out.kind = Json::Array;
        ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            Json item;
            // After a comma the loop returns here and needs a value, so "[1,]" fails because "]"
            // cannot start one.
            if (!value(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
            if (m_at >= m_text.size())
                return false;
            if (m_text[m_at] == ']') {
                ++m_at;
                return true;
            }
            if (m_text[m_at++] != ',')
                return false;
        }
    }
    bool object(Json &out, int depth)
    {
        out.kind = Json::Object;
        ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            if (m_at >= m_text.size() || m_text[m_at] != '"')
                return false;
            std::string key;
            if (!string(key) || m_at >= m_text.size() || m_text[m_at++] != ':')
                return false;
            // A repeated key is refused here, since find() would return the first of the two and
            // hide the second.
            for (const auto &k : out.keys)
                if (k == key)
                    return false;
            Json item;
            if (!value(item, depth + 1))
                return false;
            // Name and value are added together, after the value has been read, so keys[i] and
            // items[i] stay in step.
            out.keys.push_back(std::move(key));
            out.items.push_back(std::move(item));
            if (m_at >= m_text.size())
                return false;
            if (m_text[m_at] == '}') {
                ++m_at;
                return true;
            }
            if (m_text[m_at++] != ',')
                return false;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

// UTF-8 scalars of a text; false when the text is not strict UTF-8.
inline bool scalars(std::string_view text, std::vector<char32_t> &out)
{
    // Each round decodes one character and moves on by its full length. Results are appended to
    // `out`, which is not cleared, so callers pass an empty vector.
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            // The ranges of the first byte already drop 0xC0 and 0xC1, which could encode just
            // ASCII in a longer form, and 0xF5 and above, which lie past the last code point. A
            // stray continuation byte (0x80 to 0xBF) matches no branch and fails too.
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The last byte of the sequence would lie past the end of the text, so the sequence is cut
        // short.
        if (i + static_cast<std::size_t>(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For D0 96 the first byte leaves 0x10; shifted
            // by six that is 0x400, and 0x96 adds 0x16, which gives 0x416.
            cp = (cp << 6) | (n & 0x3F);
        }
        // Refuses longer forms than needed, surrogates and values past 0x10FFFF: E0 80 80 would
        // decode to 0 and fails because it is below 0x800. Two-byte forms need no test, as the
        // smallest first byte 0xC2 already starts at 0x80.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

inline bool forbidden(char32_t c)
{
    // Control characters, 0x7F, the 0x80 to 0x9F block and the Unicode line and paragraph
    // separators. Tab and line feed are among them, so chat() has to exempt those two itself.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

inline bool whiteSpace(char32_t c)
{
    // Overlaps forbidden() for the control characters and the two separators. What it adds for
    // names are the printable blanks, such as 0x20, 0xA0 and 0x3000. The zero-width space 0x200B
    // lies just outside the range that ends at 0x200A, so it does not count.
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A bounded text: at most `bytes` UTF-8 bytes, no forbidden character.
inline bool bounded(std::string_view text, std::size_t bytes, bool empty = true)
{
    // The bound counts bytes and not characters, so a Cyrillic letter uses two of them. With
    // `empty` set to false a text of no bytes fails as well.
    std::vector<char32_t> cps;
    if (text.size() > bytes || (!empty && text.empty()) || !scalars(text, cps))
        return false;
    for (char32_t c : cps)
        if (forbidden(c))
            return false;
    return true;
}

// A sender or conversation name of a chat message: the application takes any text of 1 to
// 128 bytes without control characters or white space (`$`, `|`, `<` and `>` included).
inline bool chatName(std::string_view text)
{
    std::vector<char32_t> cps;
    if (text.empty() || text.size() > 128 || !scalars(text, cps))
        return false;
    for (char32_t c : cps)
        if (forbidden(c) || whiteSpace(c))
            return false;
    return true;
}

// A nickname the application can address (peer requests, calls, searches and `pm`).
inline bool peerNickname(std::string_view text)
{
    std::vector<char32_t> cps;
    if (text.empty() || text.size() > 128 || !scalars(text, cps))
        return false;
    // Stricter than chatName() by four characters. In NMDC `$` starts a command, `|` ends one, and
    // `<` and `>` enclose the sender of a chat line, so a name holding one of them would break the
    // command it is put into.
    for (char32_t c : cps)
        if (forbidden(c) || whiteSpace(c) || c == '$' || c == '|' || c == '<' || c == '>')
            return false;
    return true;
}

inline bool base32Of39(std::string_view text)
{
    // A Tiger root has 192 bits, and 39 letters of 5 bits carry 195, so the last letter holds two
    // bits of the root and three spare ones. The spare bits are not looked at here. Lower case
    // fails.
    if (text.size() != 39)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')))
            return false;
    return true;
}

// Canonical dotted IPv4; the four values.
inline bool canonicalIPv4(std::string_view text, int parts[4])
{
    int n = 0;
    std::size_t i = 0;
    while (n < 4) {
        const std::size_t start = i;
        int v = 0;
        // At most three digits are read, so `v` cannot exceed 999. A fourth digit is left where a
        // dot or the end is expected and fails there.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            v = v * 10 + (text[i++] - '0');
        const std::size_t len = i - start;
        // One spelling for each value: "0" passes, while "00", "010", "256" and an empty part
        // fail. On failure `parts` may already hold the earlier values.
        if (len == 0 || v > 255 || (len > 1 && text[start] == '0'))
            return false;
        parts[n++] = v;
        if (n < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == text.size();
}

inline bool usableIPv4(std::string_view text)
{
    int p[4];
    if (!canonicalIPv4(text, p))
        return false;
    return p[0] >= 1 && !(p[0] >= 224 && p[0] <= 239) && !(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255);
}

// Holds the first failure and the rules for each section of a reply. The methods expect to run
// from the outside in, as conformanceError() calls them.
struct Check {
    std::string error;
    bool fail(const std::string &why)
    {
        // The first reason wins, so a caller can add its own wider message without losing the
        // exact one. In state() a bad revision is reported as "number out of range", although the
        // statement that follows fails with ".phase".
        if (error.empty())
            error = why;
        return false;
    }
    // The object has exactly these keys in this order; optional ones marked with a leading '?'.
    bool keys(const Json &o, std::initializer_list<const char *> layout, const std::string &where)
    {
        // Covers null as well as other kinds, so callers may pass a value whose kind is still
        // unknown.
        if (o.kind != Json::Object)
            return fail(where + ": not an object");
        // `at` is the next key of the object not yet matched; an optional entry that does not
        // match is passed over without moving it. The layout {"a", "?b", "c"} accepts a,c and
        // a,b,c. For a,c,b it skips b, matches c and then reports b as unexpected, so the order is
        // enforced for optional keys too.
        std::size_t at = 0;
        for (const char *entry : layout) {
            const bool optional = entry[0] == '?';
            const std::string name = optional ? entry + 1 : entry;
            if (at < o.keys.size() && o.keys[at] == name) {
                ++at;
                continue;
            }
            if (!optional)
                return fail(where + ": missing or misplaced key " + name);
        }
        if (at != o.keys.size())
            return fail(where + ": unexpected key " + o.keys[at]);
        return true;
    }
    bool number(const Json *j, std::uint64_t lo, std::uint64_t hi, const std::string &where)
    {
        // Both limits are included. A null pointer counts as a failure, so this can be called
        // straight on a find() result.
        if (!j || j->kind != Json::Number || j->number < lo || j->number > hi)
            return fail(where + ": number out of range");
        return true;
    }
    bool boolean(const Json *j, const std::string &where)
    {
        if (!j || j->kind != Json::Bool)
            return fail(where + ": not a boolean");
        return true;
    }
    bool text(const Json *j, std::size_t bytes, bool empty, const std::string &where)
    {
        if (!j || j->kind != Json::String || !bounded(j->text, bytes, empty))
            return fail(where + ": text breaks its bound");
        return true;
    }
    bool endpoint(const Json *j, bool dialable, const std::string &where)
    {
        // `j` is dereferenced before any test, so it must come from a required key or be known to
        // be non-null.
        if (!keys(*j, {"ip", "port"}, where))
            return false;
        const Json *ip = j->find("ip");
        int p[4];
        // canonicalIPv4 runs a second time to fill `p`, because usableIPv4 keeps its parts to
        // itself. The test on p[0] comes after it for the same reason.
        if (!ip || ip->kind != Json::String || !usableIPv4(ip->text)
            || (dialable && (!canonicalIPv4(ip->text, p) || p[0] > 223)))
            return fail(where + ": unusable address");
        return number(j->find("port"), 1, 65535, where + ".port");
    }

    bool result(const Json &r, const Json &search, const std::string &where)
    {
        // `search` must already have passed its own field checks, as the second half of this
        // method reads its type, mode, size and query without testing them. search() therefore
        // calls this last.
        if (!keys(r, {"id", "nick", "path", "size", "tth", "freeSlots", "totalSlots", "isDirectory", "?reading",
                      "?nickLegacy"},
                  where))
            return false;
        const Json *id = r.find("id");
        if (id->kind != Json::String || id->text.size() != 64
            || id->text.find_first_not_of("0123456789abcdef") != std::string::npos)
            return fail(where + ": id");
        if (!text(r.find("nick"), 128, false, where + ".nick") || !text(r.find("path"), 1024, false, where + ".path"))
            return false;
        const Json *size = r.find("size");
        const Json *dir = r.find("isDirectory");
        if (!number(size, 0, INT64_MAX, where + ".size") || !boolean(dir, where + ".isDirectory"))
            return false;
        // Since a folder counts as 0 bytes, it also fails the bound below in an "atLeast" search
        // with sizeBytes above 0.
        if (dir->boolean && size->number != 0)
            return fail(where + ": folder with a size");
        const Json *freeSlots = r.find("freeSlots");
        const Json *totalSlots = r.find("totalSlots");
        // totalSlots is checked first because it is then the upper limit for freeSlots: 2 free of
        // 3 passes, 3 free of 2 does not.
        if (!number(totalSlots, 0, 1000000, where + ".totalSlots") || !number(freeSlots, 0, totalSlots->number, where + ".freeSlots"))
            return false;
        const Json *reading = r.find("reading");
        if (reading && (reading->kind != Json::String || reading->text != "windows1251"))
            return fail(where + ": reading");
        const Json *nickLegacy = r.find("nickLegacy");
        // nickLegacy set to true needs a `reading` beside it; false is accepted with or without
        // one.
        if (nickLegacy && (nickLegacy->kind != Json::Bool || (nickLegacy->boolean && !reading)))
            return fail(where + ": nickLegacy");
        const Json *tth = r.find("tth");
        if (tth->kind != Json::Null && (tth->kind != Json::String || !base32Of39(tth->text)))
            return fail(where + ": tth");
        // The answer must match the request.
        const std::string &type = search.find("type")->text;
        const std::string &mode = search.find("sizeMode")->text;
        const std::uint64_t bound = search.find("sizeBytes")->number;
        if (search.find("onlyFree")->boolean && freeSlots->number < 1)
            return fail(where + ": no free slot for an only-free search");
        // In a root search the query is itself the root, so each result must carry the same text
        // and be a file.
        if (type == "tth" && (tth->kind != Json::String || tth->text != search.find("query")->text || dir->boolean))
            return fail(where + ": not the searched root");
        if (type == "directory" && !dir->boolean)
            return fail(where + ": a file in a folder search");
        // The remaining types ("images", "video" and so on) stand for kinds of files, so a folder
        // cannot answer them. "any" accepts both.
        if (type != "any" && type != "directory" && type != "tth" && dir->boolean)
            return fail(where + ": a folder in a typed search");
        if ((mode == "atLeast" && size->number < bound) || (mode == "atMost" && size->number > bound))
            return fail(where + ": size outside the bound");
        return true;
    }

    bool search(const Json &s)
    {
        const std::string w = "state.search";
        if (!keys(s, {"generation", "query", "type", "sizeMode", "sizeBytes", "onlyFree", "phase", "remainingCooldownMs",
                      "?legacyPass", "results", "?resultOffset", "?resultCount", "truncated", "?strays"},
                  w))
            return false;
        if (!number(s.find("generation"), 1, kMaxExact, w + ".generation"))
            return false;
        const Json *query = s.find("query");
        if (query->kind != Json::String)
            return fail(w + ".query");
        std::vector<char32_t> cps;
        if (!scalars(query->text, cps))
            return fail(w + ".query: not UTF-8");
        for (char32_t c : cps)
            if (forbidden(c) || c == '$' || c == '|' || c == '?' || c == '/' || c == '\\')
                return fail(w + ".query: forbidden character");
        // The query has to arrive already tidied: 1 to 64 bytes, no blank at either end and no two
        // blanks in a row. "a b" passes, "a  b" fails.
        if (query->text.empty() || query->text.size() > 64 || query->text.front() == ' ' || query->text.back() == ' '
            || query->text.find("  ") != std::string::npos)
            return fail(w + ".query: not normalised");
        const Json *type = s.find("type");
        static const std::set<std::string> types = {"any", "images", "video", "audio", "archives", "documents",
                                                    "directory", "tth"};
        if (type->kind != Json::String || !types.count(type->text))
            return fail(w + ".type");
        // The type has been checked by now, so it can decide how the query is judged. result()
        // later compares this text with each root.
        if (type->text == "tth" && !base32Of39(query->text))
            return fail(w + ".query: not a root");
        const Json *mode = s.find("sizeMode");
        if (mode->kind != Json::String || (mode->text != "any" && mode->text != "atLeast" && mode->text != "atMost"))
            return fail(w + ".sizeMode");
        if (!number(s.find("sizeBytes"), 0, kEightTiB, w + ".sizeBytes") || !boolean(s.find("onlyFree"), w + ".onlyFree"))
            return false;
        if (mode->text == "any" && s.find("sizeBytes")->number != 0)
            return fail(w + ": size with size mode any");
        const Json *phase = s.find("phase");
        if (phase->kind != Json::String || (phase->text != "searching" && phase->text != "complete"))
            return fail(w + ".phase");
        const Json *legacy = s.find("legacyPass");
        if (legacy && (legacy->kind != Json::String || (legacy->text != "planned" && legacy->text != "sent")))
            return fail(w + ".legacyPass");
        // The cap is 20 minutes while a second pass is planned and 10 minutes otherwise. A
        // `legacyPass` of another kind or text has already failed above.
        const std::uint64_t cooldownCap = legacy && legacy->text == "planned" ? 1200000 : 600000;
        if (!number(s.find("remainingCooldownMs"), 0, cooldownCap, w + ".remainingCooldownMs"))
            return false;
        if (legacy && (phase->text != "searching" || type->text == "tth"))
            return fail(w + ": legacyPass outside a searching phase");
        const Json *offset = s.find("resultOffset");
        const Json *count = s.find("resultCount");
        if (!boolean(s.find("truncated"), w + ".truncated"))
            return false;
        // The lower limit of 1 means that a count of zero has to be expressed by leaving the key
        // out.
        if (const Json *strays = s.find("strays"); strays && !number(strays, 1, UINT64_MAX, w + ".strays"))
            return false;
        const Json *list = s.find("results");
        if (list->kind != Json::Array || list->items.size() > 100)
            return fail(w + ".results: more than a page");
        if (offset && !count)
            return fail(w + ": resultOffset without resultCount");
        if (count) {
            if (!number(count, 0, 20000, w + ".resultCount"))
                return false;
            // With resultCount 250, an offset of 200 and 50 results end exactly at 250 and pass;
            // 51 results would not. A missing offset means the page starts at 0. The offset is
            // limited to the count before the sum is formed, so the addition cannot wrap.
            const std::uint64_t from = offset ? offset->number : 0;
            if (offset && !number(offset, 0, count->number, w + ".resultOffset"))
                return false;
            if (from + list->items.size() > count->number)
                return fail(w + ": page beyond resultCount");
        }
        // Result ids must be unique within the page. Each result is checked before its id is read,
        // which makes the lookup non-null.
        std::set<std::string> ids;
        for (std::size_t i = 0; i < list->items.size(); ++i) {
            if (!result(list->items[i], s, w + ".results[" + std::to_string(i) + "]"))
                return false;
            if (!ids.insert(list->items[i].find("id")->text).second)
                return fail(w + ": duplicate result id");
        }
        return true;
    }

    bool peerRequest(const Json &r)
    {
        const std::string w = "state.peerRequest";
        if (!keys(r, {"id", "nick", "phase", "remainingMs", "endpoint", "secure", "cid", "error"}, w))
            return false;
        const Json *id = r.find("id");
        if (id->kind != Json::String || id->text.size() != 32
            || id->text.find_first_not_of("0123456789abcdef") != std::string::npos)
            return fail(w + ".id");
        if (!number(r.find("remainingMs"), 0, 15000, w + ".remainingMs") || !boolean(r.find("secure"), w + ".secure"))
            return false;
        const Json *phase = r.find("phase");
        static const std::set<std::string> phases = {"waiting", "expecting", "offered", "failed", "cancelled"};
        if (phase->kind != Json::String || !phases.count(phase->text))
            return fail(w + ".phase");
        // `secure` describes an offered endpoint, so it must be false in the other phases.
        if (r.find("secure")->boolean && phase->text != "offered")
            return fail(w + ": secure outside offered");
        const Json *cid = r.find("cid");
        if (cid->kind != Json::Null && (cid->kind != Json::String || !base32Of39(cid->text)))
            return fail(w + ".cid");
        if (r.find("nick")->kind != Json::String || !peerNickname(r.find("nick")->text))
            return fail(w + ".nick");
        const Json *endpointValue = r.find("endpoint");
        const Json *error = r.find("error");
        const bool hasEndpoint = endpointValue->kind != Json::Null;
        const bool hasError = error->kind != Json::Null;
        if (hasEndpoint && !endpoint(endpointValue, true, w + ".endpoint"))
            return false;
        // The phase decides which fields may be filled: "waiting" has time left and neither
        // endpoint nor error, "expecting" and "cancelled" have neither, "offered" has an endpoint,
        // and "failed" has an error text of 1 to 500 bytes.
        if (phase->text == "waiting" && (r.find("remainingMs")->number == 0 || hasEndpoint || hasError))
            return fail(w + ": waiting");
        if ((phase->text == "expecting" || phase->text == "cancelled") && (hasEndpoint || hasError))
            return fail(w + ": " + phase->text);
        if (phase->text == "offered" && (!hasEndpoint || hasError))
            return fail(w + ": offered");
        // text() demands a string, so a null error fails here without a test of its own.
        if (phase->text == "failed" && (hasEndpoint || !text(error, 500, false, w + ".error")))
            return fail(w + ": failed");
        return true;
    }

    bool peerCalls(const Json &p)
    {
        const std::string w = "state.peerCalls";
        if (!keys(p, {"nextSeq", "calls"}, w) || !number(p.find("nextSeq"), 1, kMaxExact, w + ".nextSeq"))
            return false;
        const Json *calls = p.find("calls");
        if (calls->kind != Json::Array || calls->items.size() > 8)
            return fail(w + ".calls");
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < calls->items.size(); ++i) {
            const Json &c = calls->items[i];
            const std::string cw = w + ".calls[" + std::to_string(i) + "]";
            if (!keys(c, {"seq", "kind", "nick", "endpoint", "secure", "?legacy", "?token", "?cid", "?keyprint",
                          "?address", "?waited"},
                      cw))
                return false;
            // Numbers must rise and stay below nextSeq, but gaps are allowed: with nextSeq 5,
            // calls 2 and 4 pass, while 4 followed by 4 fails. nextSeq is at least 1, so the
            // subtraction cannot wrap, and at 1 the range is empty, so no call can be listed.
            if (!number(c.find("seq"), last + 1, p.find("nextSeq")->number - 1, cw + ".seq"))
                return false;
            last = c.find("seq")->number;
            const Json *kind = c.find("kind");
            if (kind->kind != Json::String || (kind->text != "connect" && kind->text != "reverse"))
                return fail(cw + ".kind");
            if (!boolean(c.find("secure"), cw + ".secure"))
                return false;
            if (c.find("secure")->boolean && kind->text != "connect")
                return fail(cw + ": secure reverse call");
            // The key is present for true alone; a false has to be expressed by leaving it out.
            if (const Json *legacy = c.find("legacy"); legacy && (legacy->kind != Json::Bool || !legacy->boolean))
                return fail(cw + ".legacy");
            if (const Json *waited = c.find("waited"); waited && !number(waited, 1, 86400000, cw + ".waited"))
                return false;
            if (const Json *token = c.find("token")) {
                if (token->kind != Json::String || token->text.empty() || token->text.size() > 64)
                    return fail(cw + ".token");
                for (char ch : token->text)
                    if (static_cast<unsigned char>(ch) >= 0x80 || ch == ' ')
                        return fail(cw + ".token: not ASCII without blanks");
            }
            if (const Json *cid = c.find("cid"); cid && (cid->kind != Json::String || !base32Of39(cid->text)))
                return fail(cw + ".cid");
            // rfind with position 0 is a test for the prefix. The bounded() call at the end adds
            // the UTF-8 and control character checks.
            if (const Json *kp = c.find("keyprint");
                kp && (kp->kind != Json::String || kp->text.rfind("SHA256/", 0) != 0 || kp->text.size() > 128
                       || kp->text.find(' ') != std::string::npos || !bounded(kp->text, 128)))
                return fail(cw + ".keyprint");
            const Json *nick = c.find("nick");
            const Json *ep = c.find("endpoint");
            // A reverse call's told address, or a nameless connect call's own endpoint address
            // where the hub told a user is there.
            if (const Json *address = c.find("address"); address) {
                int p[4];
                const Json *ip = ep->kind == Json::Object ? ep->find("ip") : nullptr;
                // `address` goes with a reverse call, or with a connect call that has no nick and
                // whose endpoint has the very same address. The endpoint itself is checked further
                // down, so its kind and its ip are tested here before they are used.
                const bool toldConnect = kind->text == "connect" && nick->kind == Json::Null && ip && ip->kind == Json::String
                                         && address->kind == Json::String && ip->text == address->text;
                if (address->kind != Json::String || (kind->text != "reverse" && !toldConnect) || !usableIPv4(address->text)
                    || !canonicalIPv4(address->text, p) || p[0] > 223)
                    return fail(cw + ".address");
            }
            if (nick->kind != Json::Null && (nick->kind != Json::String || !peerNickname(nick->text)))
                return fail(cw + ".nick");
            if (ep->kind != Json::Null && !endpoint(ep, true, cw + ".endpoint"))
                return false;
            // A reverse call names a user and has no endpoint. A connect call is the other way
            // round: it needs the endpoint, and its nick may be null.
            if (kind->text == "reverse" && (nick->kind == Json::Null || ep->kind != Json::Null))
                return fail(cw + ": reverse call shape");
            if (kind->text == "connect" && ep->kind == Json::Null)
                return fail(cw + ": connect call without endpoint");
        }
        return true;
    }

    bool chat(const Json &c)
    {
        const std::string w = "state.chat";
        if (!keys(c, {"nextSeq", "cooldownMs", "firstSeq", "messages"}, w))
            return false;
        const Json *next = c.find("nextSeq");
        const Json *first = c.find("firstSeq");
        // nextSeq is checked first, because it is then the upper limit for firstSeq.
        if (!number(next, 1, kMaxExact, w + ".nextSeq") || !number(first, 1, next->number, w + ".firstSeq")
            || !number(c.find("cooldownMs"), 0, 1200, w + ".cooldownMs"))
            return false;
        const Json *messages = c.find("messages");
        if (messages->kind != Json::Array || messages->items.size() > 32)
            return fail(w + ".messages");
        for (std::size_t i = 0; i < messages->items.size(); ++i) {
            const Json &m = messages->items[i];
            const std::string mw = w + ".messages[" + std::to_string(i) + "]";
            if (!keys(m, {"seq", "scope", "from", "text", "own"}, mw) || !boolean(m.find("own"), mw + ".own"))
                return false;
            // Lower and upper limit are the same, so the numbers must run on without a gap from
            // firstSeq: with firstSeq 7, three messages are 7, 8 and 9.
            if (!number(m.find("seq"), first->number + i, first->number + i, mw + ".seq"))
                return false;
            const Json *scope = m.find("scope");
            if (scope->kind != Json::Null && (scope->kind != Json::String || !chatName(scope->text)))
                return fail(mw + ".scope");
            const Json *from = m.find("from");
            if (!from || from->kind != Json::String || !chatName(from->text))
                return fail(mw + ".from");
            const Json *t = m.find("text");
            std::vector<char32_t> cps;
            if (t->kind != Json::String || t->text.empty() || t->text.size() > 8195 || !scalars(t->text, cps))
                return fail(mw + ".text");
            // Chat text may span lines, so tab and line feed are let through although forbidden()
            // lists them.
            for (char32_t ch : cps)
                if (forbidden(ch) && ch != '\t' && ch != '\n')
                    return fail(mw + ".text: control character");
        }
        // Three messages from firstSeq 7 need nextSeq 10. With an empty list the two numbers may
        // differ, as long as firstSeq is not above nextSeq.
        if (!messages->items.empty() && first->number + messages->items.size() != next->number)
            return fail(w + ": messages do not end before nextSeq");
        return true;
    }

    bool state(const Json &s)
    {
        const std::string w = "state";
        // Once this has passed, each find() below for one of these keys is non-null, which is why
        // the pointers are used without a test.
        if (!keys(s, {"revision", "phase", "hubName", "message", "userCount", "userRevision", "commandRevision",
                      "externalIP", "ownCID", "mode", "registered", "op", "failure", "redirect", "activeEndpoint",
                      "search", "peerRequest", "share", "uploadLimit", "tls", "peerCalls", "chat"},
                  w))
            return false;
        static const std::set<std::string> phases = {"connecting", "connected", "passwordRequired", "disconnected", "error"};
        const Json *phase = s.find("phase");
        if (!number(s.find("revision"), 1, kMaxExact, w + ".revision") || phase->kind != Json::String
            || !phases.count(phase->text))
            return fail(w + ".phase");
        if (!text(s.find("hubName"), 256, true, w + ".hubName") || !text(s.find("message"), 500, true, w + ".message")
            || !number(s.find("userCount"), 0, 100000, w + ".userCount")
            || !number(s.find("userRevision"), 0, kMaxExact, w + ".userRevision")
            || !number(s.find("commandRevision"), 0, kMaxExact, w + ".commandRevision")
            || !boolean(s.find("registered"), w + ".registered") || !boolean(s.find("op"), w + ".op")
            || !number(s.find("uploadLimit"), 0, 1000000, w + ".uploadLimit"))
            return false;
        const Json *external = s.find("externalIP");
        if (external->kind != Json::Null && (external->kind != Json::String || !usableIPv4(external->text)))
            return fail(w + ".externalIP");
        const Json *mode = s.find("mode");
        if (mode->kind != Json::String || (mode->text != "active" && mode->text != "pending" && mode->text != "passive"))
            return fail(w + ".mode");
        const Json *active = s.find("activeEndpoint");
        // Compares two conditions: the endpoint has to be there exactly when the mode is "active".
        // "pending" and "passive" need null.
        if ((mode->text == "active") != (active->kind != Json::Null))
            return fail(w + ": mode and activeEndpoint disagree");
        if (active->kind != Json::Null && !endpoint(active, false, w + ".activeEndpoint"))
            return false;
        const Json *failure = s.find("failure");
        if (failure->kind != Json::Null && !text(failure, 32, true, w + ".failure"))
            return false;
        const Json *redirect = s.find("redirect");
        if (redirect->kind != Json::Null && !text(redirect, 1024, true, w + ".redirect"))
            return false;
        const Json *share = s.find("share");
        if (!keys(*share, {"slots", "bytes", "files"}, w + ".share") || !number(share->find("slots"), 0, 20, w + ".share.slots")
            || !number(share->find("bytes"), 0, kEightTiB, w + ".share.bytes"))
            return false;
        // Slots and bytes are both zero or both above zero; slots without any shared bytes fail,
        // and so do bytes without slots.
        if ((share->find("slots")->number == 0) != (share->find("bytes")->number == 0))
            return fail(w + ".share: slots and bytes disagree");
        const Json *tls = s.find("tls");
        if (!keys(*tls, {"capable", "required", "?keyprint"}, w + ".tls"))
            return false;
        const Json *search = s.find("search");
        // The local variable `search` hides the method of that name, hence `this->`.
        if (search->kind != Json::Null && !this->search(*search))
            return false;
        const Json *request = s.find("peerRequest");
        if (request->kind != Json::Null && !peerRequest(*request))
            return false;
        return peerCalls(*s.find("peerCalls")) && chat(*s.find("chat"));
    }

    bool commands(const Json &list)
    {
        if (list.kind != Json::Array || list.items.size() > 128)
            return fail("commands: more than 128");
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const Json &c = list.items[i];
            const std::string w = "commands[" + std::to_string(i) + "]";
            if (!keys(c, {"type", "context", "name", "text"}, w) || !number(c.find("type"), 0, 2, w + ".type")
                || !number(c.find("context"), 0, 15, w + ".context") || !text(c.find("name"), 256, true, w + ".name")
                || !text(c.find("text"), 1024, true, w + ".text"))
                return false;
            // Type 0 may leave name and text empty, while types 1 and 2 need both.
            if (c.find("type")->number != 0 && (c.find("name")->text.empty() || c.find("text")->text.empty()))
                return fail(w + ": command without name or text");
        }
        return true;
    }

    bool trace(const Json &t)
    {
        if (!keys(t, {"watching", "dropped", "lines"}, "trace") || !boolean(t.find("watching"), "trace.watching")
            || !number(t.find("dropped"), 0, INT64_MAX, "trace.dropped"))
            return false;
        const Json *lines = t.find("lines");
        if (lines->kind != Json::Array || lines->items.size() > 400)
            return fail("trace.lines");
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < lines->items.size(); ++i) {
            const Json &l = lines->items[i];
            const std::string w = "trace.lines[" + std::to_string(i) + "]";
            // As with peer calls the numbers must rise but may skip, so a gap after lost lines is
            // accepted.
            if (!keys(l, {"seq", "out", "text"}, w) || !number(l.find("seq"), last + 1, kMaxExact, w + ".seq")
                || !boolean(l.find("out"), w + ".out"))
                return false;
            last = l.find("seq")->number;
            const Json *text = l.find("text");
            // The length alone is checked. The text is not tested for UTF-8, so a line may carry
            // bytes of an older encoding.
            if (text->kind != Json::String || text->text.empty() || text->text.size() > 4096)
                return fail(w + ".text");
        }
        return true;
    }

    bool incoming(const Json &list)
    {
        if (list.kind != Json::Array || list.items.size() > 256)
            return fail("incomingSearches: more than 256");
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            const Json &s = list.items[i];
            const std::string w = "incomingSearches[" + std::to_string(i) + "]";
            if (!keys(s, {"passive", "nick", "ip", "port", "sizeMode", "size", "type", "terms", "tth", "?legacy", "?reachable"}, w)
                || !boolean(s.find("passive"), w + ".passive") || !number(s.find("type"), 1, 10, w + ".type")
                || !number(s.find("size"), 0, kEightTiB, w + ".size"))
                return false;
            const Json *mode = s.find("sizeMode");
            if (mode->kind != Json::String || (mode->text != "any" && mode->text != "atLeast" && mode->text != "atMost"))
                return fail(w + ".sizeMode");
            if (const Json *legacy = s.find("legacy"); legacy && (legacy->kind != Json::Bool || !legacy->boolean))
                return fail(w + ".legacy");
            // `reachable` is written for true alone, and just for a passive searcher.
            if (const Json *reachable = s.find("reachable");
                reachable && (reachable->kind != Json::Bool || !reachable->boolean || !s.find("passive")->boolean))
                return fail(w + ".reachable");
            const Json *terms = s.find("terms");
            if (terms->kind != Json::Array || terms->items.size() > 16)
                return fail(w + ".terms");
            for (const auto &term : terms->items)
                if (term.kind != Json::String || term.text.empty() || term.text.size() > 512)
                    return fail(w + ".terms: term");
            const Json *nick = s.find("nick");
            const Json *ip = s.find("ip");
            // A passive searcher is known by nick, with a null ip and port 0. An active one is
            // known by ip and a port from 1 to 65535, with a null nick. The range 0 to 0 in the
            // call below is the test for exactly 0.
            if (s.find("passive")->boolean) {
                if (nick->kind != Json::String || !peerNickname(nick->text) || ip->kind != Json::Null)
                    return fail(w + ": passive searcher");
                if (!number(s.find("port"), 0, 0, w + ".port"))
                    return false;
            } else {
                if (nick->kind != Json::Null || ip->kind != Json::String || !usableIPv4(ip->text))
                    return fail(w + ": active searcher");
                if (!number(s.find("port"), 1, 65535, w + ".port"))
                    return false;
            }
            const Json *tth = s.find("tth");
            // Type 9 carries a root and no terms. The other types need at least one term and a
            // null tth.
            if (s.find("type")->number == 9) {
                // The application also wants a real Tiger root (last letter A, I, Q or Y) and drops
                // the entry alone otherwise; the helper keeps any 39-letter Base32 root.
                if (tth->kind != Json::String || !base32Of39(tth->text) || !terms->items.empty())
                    return fail(w + ": root search");
            } else if (terms->items.empty() || tth->kind != Json::Null) {
                return fail(w + ": word search");
            }
        }
        return true;
    }
};

}

// Empty when `line` (one reply without its line feed) is a reply the application accepts;
// otherwise why not. `expectedId` and `expectedPid` are compared when given.
inline std::string conformanceError(const std::string &line, std::int64_t expectedId = -1, std::int64_t expectedPid = -1)
{
    using namespace conformance;
    // The limit counts the line without its line feed, so 65,535 bytes is the longest reply
    // accepted.
    if (line.size() >= 65536)
        return "reply of 65,536 bytes or more";
    Json reply;
    if (!Reader(line).read(reply))
        return "not strict JSON of the helper's form";
    Check c;
    if (!c.keys(reply, {"protocol", "kind", "id", "ok", "pid", "profile", "host", "ip", "port", "encoding", "relayPort",
                        "state", "?error", "?commands", "?trace", "?incomingSearches", "?users"},
                "reply"))
        return c.error;
    // A wrong `kind` is compared directly and records no error, so the plain word "envelope"
    // stands in for the missing reason. A `kind` that is not a string has empty text and fails the
    // same comparison.
    if (!c.number(reply.find("protocol"), 1, 1, "protocol") || reply.find("kind")->text != "hub-browser"
        || !c.number(reply.find("id"), 0, kMaxExact, "id") || !c.boolean(reply.find("ok"), "ok")
        || !c.number(reply.find("pid"), 1, 2147483647, "pid") || !c.number(reply.find("port"), 0, 65535, "port")
        || !c.number(reply.find("relayPort"), 1, 65535, "relayPort"))
        return c.error.empty() ? "envelope" : c.error;
    // The default of -1 switches the comparison off. The range check above has already shown that
    // the id is a number.
    if (expectedId >= 0 && reply.find("id")->number != static_cast<std::uint64_t>(expectedId))
        return "id differs from the request";
    if (expectedPid >= 0 && reply.find("pid")->number != static_cast<std::uint64_t>(expectedPid))
        return "pid differs from the helper's";
    const std::string &encoding = reply.find("encoding")->text;
    if (encoding != "utf8" && encoding != "windows1251" && encoding != "windows1252")
        return "encoding";
    const Json *error = reply.find("error");
    // The two must be opposites: ok true with an error fails, and so does ok false without one.
    if (reply.find("ok")->boolean == (error != nullptr))
        return "ok and error disagree";
    if (error && !c.text(error, 500, false, "error"))
        return c.error;
    if (!c.state(*reply.find("state")))
        return c.error;
    // Counts the extra sections found. Each is checked first, so a broken section is reported
    // before the rule below that allows one of them at most, and none beside an error.
    int optional = 0;
    if (const Json *commands = reply.find("commands")) {
        ++optional;
        if (!c.commands(*commands))
            return c.error;
    }
    if (const Json *trace = reply.find("trace")) {
        ++optional;
        if (!c.trace(*trace))
            return c.error;
    }
    if (const Json *incoming = reply.find("incomingSearches")) {
        ++optional;
        if (!c.incoming(*incoming))
            return c.error;
    }
    if (const Json *users = reply.find("users")) {
        ++optional;
        if (!c.keys(*users, {"since", "next", "skip", "reset", "more", "changes"}, "users"))
            return c.error;
    }
    if (optional > 1 || (error && optional > 0))
        return "more than one optional part";
    return {};
}

}
