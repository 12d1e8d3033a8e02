// Other users' searches as the hub helper hands them on (one JSON object each), through the
// link's checks, the share search index and the answer datagram builder. Inputs that are not
// JSON become the words of a search directly, so the matcher meets raw bytes too.
#include "BrindleApp/hublink/HubJson.h"
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

// Builds the index on the first call and hands the same object to every later input, so runs
// differ only in the search.
const ShareSearchIndex &index()
{
    static const ShareSearchIndex built = [] {
        QList<ShareIndex::Entry> entries;
        const char *paths[] = {"Album/Blue Song.mp3", "Album/cover.jpg", "readme.txt", "Книги/Война.txt",
                               "deep/a/b/c/d/e/file.iso", "e\xcc\x81t\xc3\xa9.ogg"};
        int n = 0;
        for (const char *p : paths) {
            ShareIndex::Entry e;
            e.path = QString::fromUtf8(p);
            // n goes up before it is used, so the first entry gets size 1000 and a root ending in
            // B, the sixth 6000 and G.
            e.identity.size = 1000 * ++n;
            e.tth = QStringLiteral("LWPNACQDBZRYXW3VHJVCJ64QBZNGHOHHHZWCLN") + QChar(u'A' + n);
            entries.append(e);
        }
        return ShareSearchIndex({{QStringLiteral("Tunes"), entries}});
    }();
    return built;
}

void answer(const HubIncomingSearch &search)
{
    const auto matched = ShareSearchResponder::answer({search}, index(), QStringLiteral("me"),
                                                      QStringLiteral("203.0.114.9:411"), HubTextEncoding::utf8, 1, 3,
                                                      true, {});
    // The datagrams are discarded: only building them matters. The match above uses utf8 and this
    // step windows1251, so the Cyrillic paths can meet both encodings.
    for (const auto &p : matched.passive)
        for (const auto &a : p.answers)
            ShareSearchResponder::datagram(a, QStringLiteral("me"), QStringLiteral("203.0.114.9:411"),
                                           HubTextEncoding::windows1251, true);
}

}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (bytes.startsWith('{')) {
        const auto json = HubJson::parse(bytes);
        if (!json)
            return 0;
        // decode reports an object of the wrong shape by throwing Malformed, which counts as
        // rejected input, just like a failed parse. validate must pass before the search reaches
        // the index.
        try {
            const HubIncomingSearch search = HubIncomingSearch::decode(*json);
            if (search.validate().ok())
                answer(search);
        } catch (const HubJson::Malformed &) {
        }
        return 0;
    }
    HubIncomingSearch search;
    search.passive = true;
    search.nick = QStringLiteral("seeker");
    // The word limit applies before empty words are dropped, so "a", two spaces and "b" use three
    // places but give two terms. The length limit counts bytes and can cut a UTF-8 character in
    // half; fromUtf8 then puts a replacement character there.
    for (const QByteArray &word : bytes.split(' ').mid(0, HubIncomingSearch::maximumTerms))
        if (!word.isEmpty())
            search.terms.append(QString::fromUtf8(word.left(HubIncomingSearch::maximumTermBytes)));
    if (!search.terms.isEmpty())
        answer(search);
    return 0;
}
