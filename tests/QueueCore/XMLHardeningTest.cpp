// The expat set-up every XML reader shares: any document type, entity declaration or external
// entity reaches the reader's refusal, and the parse stops there.
#include "QueueCore/XMLHardening.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    XML_Parser parser = nullptr;
    bool stops = true;
    int refusals = 0;
};

void onDeclaration(void *d)
{
    auto &seen = *static_cast<Seen *>(d);
    ++seen.refusals;
    if (seen.stops)
        XML_StopParser(seen.parser, XML_FALSE);
}

// Whether expat accepted the whole document, and how often the refusal was called.
std::pair<bool, int> parse(const std::string &xml, bool stops)
{
    const XMLHardening::Parser parser = XMLHardening::create<onDeclaration>("UTF-8");
    EXPECT_TRUE(parser);
    Seen seen{parser.get(), stops};
    XML_SetUserData(parser.get(), &seen);
    const bool ok = XML_Parse(parser.get(), xml.data(), int(xml.size()), XML_TRUE) == XML_STATUS_OK;
    return {ok, seen.refusals};
}

TEST(XMLHardening, RefusesDocumentTypesAndEntities)
{
    struct Case {
        const char *label;
        std::string xml;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"plain", "<a b=\"&amp;&#x41;\">text<!-- note --><?pi x?></a>", true},
        {"document type", "<!DOCTYPE a><a/>", false},
        {"internal entity", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
        {"billion laughs", "<!DOCTYPE a [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><a>&b;</a>", false},
        {"external subset", "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", false},
        {"parameter entity", "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><a/>", false},
    };
    for (const Case &c : cases) {
        const auto [ok, refusals] = parse(c.xml, true);
        EXPECT_EQ(ok, c.accepted) << c.label;
        EXPECT_EQ(refusals, c.accepted ? 0 : 1) << c.label;
    }
}

// A refusal that forgot to stop the parser still sees each declaration, and an external entity
// fails the parse by itself.
TEST(XMLHardening, EveryDeclarationReachesTheRefusal)
{
    const auto [ok, refusals] = parse("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>", false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(refusals, 3); // the document type, the declaration, the reference
}

} // namespace
