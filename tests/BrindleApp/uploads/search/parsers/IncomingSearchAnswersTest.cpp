/*
 * Feeds searches, written as raw JSON text, through parsing, decoding and validation, then to the
 * responder with a small fixed index, and compares the number of answers with a table. Rows differ
 * in whether the text is refused on the way or accepted and matched against the index. A refusal
 * counts as -1, so it can't be mistaken for an accepted search that finds nothing, which counts as
 * 0.
 */
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include <gtest/gtest.h>

namespace {

const QString root = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLNQ");

ShareSearchIndex share()
{
    QList<ShareIndex::Entry> entries;
    // The names fix the expected counts: "txt" finds two of them, "blue" one.
    for (const char *p : {"Album/Blue Song.mp3", "readme.txt", "Книги/Война.txt"}) {
        ShareIndex::Entry e;
        e.path = QString::fromUtf8(p);
        e.identity.size = 1000;
        // All three entries carry the same root, yet the table expects a search for that root to
        // give one answer, not three.
        e.tth = root;
        entries.append(e);
    }
    return ShareSearchIndex({{QStringLiteral("Tunes"), entries}});
}

// The answers a search given as the helper's JSON gets, or -1 when the link refuses it.
int answersTo(const QByteArray &json, const ShareSearchIndex &index)
{
    const auto parsed = HubJson::parse(json);
    if (!parsed)
        return -1;
    // Bad text shows up as an empty parse result, but a wrong shape is thrown by the decoder, so
    // both routes must end in -1.
    try {
        const HubIncomingSearch search = HubIncomingSearch::decode(*parsed);
        if (!search.validate().ok())
            return -1;
        const auto m = ShareSearchResponder::answer({search}, index, QStringLiteral("me"),
                                                    QStringLiteral("203.0.114.9:411"), HubTextEncoding::utf8, 1, 3,
                                                    true, {});
        // One search went in, so its count is at index 0.
        return m.counts.at(0);
    } catch (const HubJson::Malformed &) {
        return -1;
    }
}

// Both arguments are pasted in unescaped: terms must be a whole JSON array, and more must start
// with its own comma.
QByteArray search(const QByteArray &terms, const QByteArray &more = {})
{
    return R"({"passive":true,"nick":"s","ip":null,"port":0,"sizeMode":"any","size":0,"type":1,"terms":)" + terms +
           R"(,"tth":null)" + more + "}";
}

}

TEST(IncomingSearchAnswers, HostileSearches)
{
    const ShareSearchIndex index = share();
    // The quotes belong to the JSON, so each term is 514 bytes of text for 512 characters.
    const QByteArray longTerm = '"' + QByteArray(512, 'x') + '"';
    QByteArray sixteen = "[";
    // No comma before the first term, since a leading one would make the array invalid and test
    // the parser instead.
    for (int i = 0; i < 16; ++i)
        sixteen += (i ? "," : "") + longTerm;
    sixteen += ']';
    struct Case { QByteArray json; int answers; };
    const Case cases[] = {
        {search(R"(["blue"])"), 1},
        {search(R"(["\u0412\u041e\u0419\u041d\u0410"])"), 1},   // Cyrillic capitals
        {search(R"(["\ud800"])"), -1},                          // a lone surrogate never reaches the index
        {search(R"(["e\u0301"])"), 0},
        {search(R"([""])"), -1},                                // an empty term is refused by the link
        {search(sixteen), 0},
        {search(R"(["tunes\\album"])"), 0},                     // never across a folder boundary
        {search(R"(["$SR", "|"])"), 0},
        {search(R"(["txt"])", R"(,"legacy":true)"), 2},
        {search(R"(["txt"])", R"(,"reachable":true)"), 2},
        {search(R"(["txt"])", R"(,"reachable":false)"), -1},     // only ever sent as true
        {search(R"(["txt"])", R"(,"reachable":"yes")"), -1},
        {R"({"passive":false,"nick":null,"ip":"203.0.114.7","port":4000,"sizeMode":"any","size":0,"type":1,)"
         R"("terms":["txt"],"tth":null,"reachable":true})", -1}, // a UDP searcher carries no hub-side mode
        {R"({"passive":true,"nick":"s","ip":null,"port":0,"sizeMode":"any","size":0,"type":9,"terms":[],"tth":")" +
             root.toLower().toLatin1() + R"("})", -1},
        {R"({"passive":true,"nick":"s","ip":null,"port":0,"sizeMode":"any","size":0,"type":9,"terms":[],"tth":")" +
             root.toLatin1() + R"("})", 1},
        {R"({"passive":true,"nick":"s","type":8,"terms":["album"]})", -1},
        {"{\"passive\":true", -1},
    };
    // The JSON is printed on a mismatch because the rows have no names.
    for (const Case &c : cases)
        EXPECT_EQ(answersTo(c.json, index), c.answers) << c.json.toStdString();
}
