// Answers from outside: any datagram must route to existing hubs only, and any answer path must
// either recover to a path of the list or to nothing, and never become a local name that climbs
// out of its folder.
#include "BrindleApp/downloads/SingleDownloadDestination.h"
#include "BrindleApp/search/SearchDatagramRoute.h"
#include "BrindleApp/search/center/SearchPathRecovery.h"
#include "BrindleApp/search/center/SearchResultFolder.h"
#include "QueueCore/DCFileListReader.h"

#include <cstdint>
#include <cstdlib>

namespace {
const QString root = QString(39, u'A');
const QString address = QStringLiteral("nmdc://127.0.0.1:411");

const DCFileList &list()
{
    static const DCFileList made = [] {
        const QByteArray file = "<File Name=\"Песня.mp3\" Size=\"10\" TTH=\"" + root.toLatin1() + "\"/>";
        auto read = DCFileListReader::decode("<FileListing Version=\"1\" Base=\"/\"><Directory Name=\"Музыка\">" + file +
                                                 "<Directory Name=\"Мир\">" + file +
                                                 "</Directory></Directory><Directory Name=\"Мор\">" + file +
                                                 "</Directory></FileListing>",
                                             DCFileListLimits::standard());
        if (!read.ok())
            std::abort();
        return *read;
    }();
    return made;
}

void answerPath(const QString &path, bool isDirectory)
{
    HubSearchResult r;
    r.id = QStringLiteral("1");
    r.nick = QStringLiteral("bob");
    r.path = path;
    r.size = 10;
    r.tth = root;
    r.isDirectory = isDirectory;
    const SearchHub hub{address, QStringLiteral("Hub"), {}};
    const SearchSource source{SearchSource::identity(hub, r), r, hub, std::nullopt, std::nullopt};

    const auto found = SearchPathRecovery::replacements({source}, list(), {QUuid(), address, r.nick});
    for (const auto &replacement : found) {
        if (replacement.original != path || SearchPathRecovery::hasMissingLetters(replacement.path))
            std::abort();
    }
    if (const auto folder = SearchResultFolder::locate(r, list()); folder && (*folder <= 0 || !list().isDirectory(*folder)))
        std::abort();
    // The name a download of the answer is given (the download store's proposed place).
    const QString name = SingleDownloadDestination::proposedFileName(r.name());
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        const QStringList hubs{"127.0.0.1:411", "1.2:345", ""};
        const auto route = SearchDatagramRoute::route(rest, hubs);
        if (route.hubs.empty())
            std::abort();
        for (const qsizetype i : route.hubs) {
            if (i < 0 || i >= hubs.size())
                std::abort();
        }
        // A named endpoint is 7 to 21 characters of digits, dots and colons, with at least one
        // dot and one colon.
        if (const auto endpoint = SearchDatagramRoute::endpoint(rest)) {
            if (endpoint->size() < 7 || endpoint->size() > 21 || !endpoint->contains(u'.') || !endpoint->contains(u':'))
                std::abort();
            for (const QChar c : *endpoint)
                if (!c.isDigit() && c != u'.' && c != u':')
                    std::abort();
        }
    } else {
        answerPath(QString::fromUtf8(rest), data[0] & 2);
    }
    return 0;
}
