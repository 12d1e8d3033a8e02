// The hub a UDP search result names, from datagrams as other clients send them.
#include "BrindleApp/hubs/SearchDatagramRoute.h"

#include <gtest/gtest.h>

TEST(SearchDatagramRoute, NamesTheHubOnlyForAWellFormedNMDCResult)
{
    // An empty endpoint means that the datagram names no hub.
    struct Case {
        QByteArray bytes;
        std::optional<QString> endpoint;
    };
    // The endpoint is taken from the last pair of brackets, which must close the datagram apart
    // from one optional pipe. Its shape is checked by characters and length, not as a real
    // address: 21 bytes pass and 22 do not, and both a dot and a colon are needed. The literals
    // are split after \x05 because the digits that follow would otherwise be read as part of the
    // hex escape.
    const std::vector<Case> cases{
        {"$SR bob file.txt\x05" "100 1/2\x05TTH:AAAA (1.2.3.4:411)|", QStringLiteral("1.2.3.4:411")},
        {"$SR bob file.txt\x05" "100 1/2\x05TTH:AAAA (1.2.3.4:411)", QStringLiteral("1.2.3.4:411")},
        {"$SR bob a (b) (255.255.255.255:65535)|", QStringLiteral("255.255.255.255:65535")},
        {"$SR bob x (1.2.3:4)|", QStringLiteral("1.2.3:4")},            // seven bytes
        {"$SR bob x (1.2:3)|", std::nullopt},                           // six
        {"$SR bob x (1111.2222.3333.44444:5)|", std::nullopt},          // 22
        {"$SR bob x (hubname:411)|", std::nullopt},
        {"$SR bob x (1.2.3.4)|", std::nullopt},
        {"$SR bob x (1234:5678)|", std::nullopt},
        {"$SR bob x (1.2.3.4:411)||", std::nullopt},
        {"$SR bob x (1.2.3.4:411) |", std::nullopt},
        {"$SR bob x 1.2.3.4:411)|", std::nullopt},
        {"$SR bob x ()|", std::nullopt},
        {"$SR )", std::nullopt},
        {"$sr bob x (1.2.3.4:411)|", std::nullopt},
        {"URES SI1 FNfile (1.2.3.4:411)", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SearchDatagramRoute::endpoint(c.bytes), c.endpoint) << c.bytes.toStdString();
}
