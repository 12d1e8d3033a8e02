// Another client's Favorites.xml through expat: every hub it yields has a canonical address and
// a nickname a connection accepts, and every person a bounded nickname.
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/import/LegacyProfile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Parsing only collects the Hub, User and Group elements as rows; a second step turns the rows
// into a plan, whose hubs and people are then checked. Trouble while parsing is an ordinary
// refusal and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using LP = LegacyProfile;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<LP::Row> rows;
    try {
        LP::parseBytes(
            bytes,
            [&](const QString &name, const QHash<QString, QString> &attributes) {
                if (name == QLatin1String("Hub") || name == QLatin1String("User") || name == QLatin1String("Group"))
                    rows.push_back({name, attributes});
            },
            [](const QString &) {});
    } catch (const LP::Trouble &) {
        return 0;
    }
    LP::Plan plan;
    try {
        // Addresses of even length count as already present. This needs no stored list, can fill
        // both hub lists, and splits the same input the same way on every run.
        plan = LP::favouritesFrom(rows, QStringLiteral("me"), QStringLiteral("old"),
                                  [](const QString &a) { return a.size() % 2 == 0; });
    } catch (const LP::Trouble &) {
        // Once a row was collected, the conversion has to yield a plan; only an empty row list may
        // be refused.
        if (!rows.empty())
            std::abort();
        return 0;
    }
    for (const auto *list : {&plan.hubs, &plan.present}) {
        for (const HubFavorite &h : *list) {
            const auto address = HubAddress::validating(h.address);
            if (!address || address->canonicalURL() != h.address || h.nickname.isEmpty())
                std::abort();
        }
    }
    // The reported count has to agree with the list it describes.
    if (plan.hubsAlreadyHere != qint64(plan.present.size()))
        std::abort();
    for (const auto &p : plan.people)
        if (!HubText::bounded(p.nickname, 128, false))
            std::abort();
    return 0;
}
