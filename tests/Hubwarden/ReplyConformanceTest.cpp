// The conformance check that every feature test runs on the helper's replies must itself
// refuse what the application refuses: a reply made valid by the helper is accepted, and
// each single fault put into it is caught.
#include "FeatureFixture.h"

using namespace hubtest;

namespace {
// Edits only the first match, so a pattern must be long enough to land on the intended field. A
// pattern that is absent fails here and the text comes back unchanged; without that failure the
// loop over accepted chat names would pass on the unedited reply.
std::string replace(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}
}

TEST(HubReplyConformance, CatchesEveryKindOfFault)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    // One slot beside 5 shared bytes lets the last fault set the slots to 0 and leave bytes that
    // no slot serves.
    b->slots = 1;
    b->shareBytes = 5;
    b->receive("$MyINFO $ALL bob d$ $c\x01$$5$");
    b->startSearch("any", "any", "0", false, "two", false);
    // The literal is split after \x05 because a hex escape takes in every hex digit that follows,
    // so \x055 would be read as one character.
    b->receive("$SR bob two.txt\x05" "5 1/2\x05TTH:" + std::string(kRoot) + " (127.0.0.1:411)");
    b->receive("$ConnectToMe alice 10.0.0.5:4000");
    b->receive("<bob> hi");
    b->requestPeer("0123456789abcdef0123456789abcdef", "bob");
    const std::string good = b->reply(3, true, {}, false, std::nullopt, false, false);
    // If the unedited reply were refused, every fault below would look caught for that reason
    // alone, so the test stops here.
    ASSERT_EQ(conformanceError(good, 3), "") << good;

    // Some faults break one value and others break the agreement between two: nextSeq 1 is not
    // above the call already numbered 1, and an error cannot stand beside ok true. For
    // remainingCooldownMs the old digits stay behind the inserted 9000000, which makes the number
    // larger still.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"\"protocol\":1,", "\"protocol\":2,"},
        {"\"kind\":\"hub-browser\"", "\"kind\":\"Hub-browser\""},
        {"\"ok\":true", "\"ok\":true,\"error\":\"x\""},
        {"\"revision\":", "\"revision\": "},
        {"\"userCount\":1", "\"userCount\":100001"},
        {"\"mode\":\"passive\"", "\"mode\":\"active\""},
        {"\"phase\":\"searching\"", "\"phase\":\"complete\",\"legacyPass\":\"sent\""},
        {"\"query\":\"two\"", "\"query\":\"two  words\""},
        {"\"freeSlots\":1,\"totalSlots\":2", "\"freeSlots\":3,\"totalSlots\":2"},
        {"\"path\":\"two.txt\"", "\"path\":\"two\\n.txt\""},
        {"\"remainingCooldownMs\":", "\"remainingCooldownMs\":9000000"},
        {"\"secure\":false}]", "\"secure\":false,\"token\":\"a b\"}]"},
        {"\"secure\":false}]", "\"secure\":false,\"cid\":\"abcdefghijklmnopqrstuvwxyz234567abcdefg\"}]"},
        {"\"secure\":false}]", "\"secure\":false,\"keyprint\":\"SHA256/AB CD\"}]"},
        {"\"endpoint\":{\"ip\":\"10.0.0.5\"", "\"endpoint\":{\"ip\":\"240.0.0.5\""},
        {"\"nextSeq\":2,\"calls\"", "\"nextSeq\":1,\"calls\""},
        {"\"phase\":\"waiting\",\"remainingMs\":15000", "\"phase\":\"waiting\",\"remainingMs\":0"},
        {"\"nick\":\"bob\",\"phase\"", "\"nick\":\"b|b\",\"phase\""},
        {"\"cooldownMs\":0", "\"cooldownMs\":1201"},
        {"\"text\":\"hi\"", "\"text\":\"\""},
        {"\"scope\":null,\"from\":\"bob\"", "\"scope\":\"b b\",\"from\":\"bob\""},
        {"\"scope\":null,\"from\":\"bob\"", "\"scope\":\"b\\tb\",\"from\":\"bob\""},
        {"\"scope\":null,\"from\":\"bob\"", "\"scope\":null,\"from\":\"b\xC2\xA0" "b\""},
        {"\"share\":{\"slots\":1", "\"share\":{\"slots\":0"},
    };
    for (const auto &[from, to] : faults)
        EXPECT_NE(conformanceError(replace(good, from, to), 3), "") << to;
    EXPECT_NE(conformanceError(good, 4), "") << "another request's id";
    // The application takes chat names that no `pm` could address: the check must not refuse them.
    for (const std::string name : {"bo$b", "a|b", "<bob>"})
        EXPECT_EQ(conformanceError(replace(good, "\"scope\":null,\"from\":\"bob\"",
                                           "\"scope\":\"" + name + "\",\"from\":\"" + name + "\""),
                                   3),
                  "")
            << name;

    // A list of 128 commands must still conform.
    for (int i = 0; i < 128; ++i)
        b->receive("$UserCommand 1 1 c" + std::to_string(i) + "$t");
    const std::string commands = b->reply(5, true, {}, false, std::nullopt, true, false);
    EXPECT_EQ(conformanceError(commands), "");
    EXPECT_NE(conformanceError(replace(commands, "]}", ",{\"type\":1,\"context\":1,\"name\":\"x\",\"text\":\"y\"}]}")), "");
    // Including the name c0 in the pattern ties the edit to the first command; its context goes
    // from 1 to 16, which must be refused.
    EXPECT_NE(conformanceError(replace(commands, "{\"type\":1,\"context\":1,\"name\":\"c0\"", "{\"type\":1,\"context\":16,\"name\":\"c0\"")), "");
}
