// Own searches (lines, window, cooldown, legacy pass, pages), result intake in both dialects
// and by datagram, other users' searches with the flood rule, and `sr` answers.
#include "FeatureFixture.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Filter.h"

using namespace hubtest;
using namespace std::chrono_literals;
using hubbrowser::Browser;
using hubbrowser::Filter;

namespace {
// Builds an NMDC $SR line with \x05 between its parts. The default hub address is the one the test
// session is connected to, and tail holds either TTH: and a root or a hub name.
std::string sr(const std::string &nick, const std::string &path, const std::string &size, const std::string &slotsText,
               const std::string &tail, const std::string &hub = "127.0.0.1:411")
{
    return "$SR " + nick + " " + path + "\x05" + size + " " + slotsText + "\x05" + tail + " (" + hub + ")";
}

// Returns the raw value after the first match of the key, quotes included, or an empty string if
// the key is absent. It stops at the first comma or closing brace, so it suits numbers and plain
// strings but not lists, objects or text with commas.
std::string part(const std::string &reply, const std::string &key)
{
    const std::size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos)
        return {};
    std::size_t end = at + key.size() + 3;
    while (end < reply.size() && reply[end] != ',' && reply[end] != '}')
        ++end;
    return reply.substr(at + key.size() + 3, end - at - key.size() - 3);
}

// Gives the session both slots and some shared bytes; without them other users' searches are
// ignored and answers are refused.
void sharing(Browser &b)
{
    b.slots = 2;
    b.shareBytes = 1000;
}
}

TEST(HubSearch, QueryNormalisingAndFilter)
{
    EXPECT_EQ(hubbrowser::normalizeQuery("  two   words "), "two words");
    for (const auto &[query, refusal] : std::vector<std::pair<std::string, std::string>>{
             {"   ", "Search text is empty"}, {std::string(65, 'a'), "Invalid search text"}, {"a?b", "Invalid search text"},
             {"a/b", "Invalid search text"}, {"a\\b", "Invalid search text"}, {"a|b", "Invalid search text"}})
        EXPECT_EQ(errorOf([&, &q = query] { hubbrowser::normalizeQuery(q); }), refusal) << query;
    EXPECT_EQ(hubbrowser::normalizeQuery(std::string(64, 'a')).size(), 64u);

    Filter f;
    f.sizeBytes = 1;
    EXPECT_EQ(errorOf([&] { f.validate(); }), "Invalid search size");
    f = Filter{"tth", "any", std::string(kRoot).substr(1), 0, false};
    EXPECT_EQ(errorOf([&] { f.validate(); }), "TTH must contain 39 uppercase base32 characters");
    f = Filter{"music", "any", "x", 0, false};
    EXPECT_EQ(errorOf([&] { f.validate(); }), "Unsupported search type");
    f = Filter{"any", "big", "x", 0, false};
    EXPECT_EQ(errorOf([&] { f.validate(); }), "Unsupported size mode");
    f = Filter{"any", "atMost", "x", Filter::kMaxBytes + 1, false};
    EXPECT_EQ(errorOf([&] { f.validate(); }), "Invalid search size");

    const Filter audio{"audio", "any", "", 0, false};
    // The extension is compared without regard to case. A name without one, one that ends in a
    // dot, and a directory called Music.mp3 all fail an audio filter.
    EXPECT_TRUE(audio.accepts("Music\\Song.MP3", 5, false, "", 0));
    EXPECT_FALSE(audio.accepts("Music\\Song", 5, false, "", 0));
    EXPECT_FALSE(audio.accepts("Music\\Song.", 5, false, "", 0));
    EXPECT_FALSE(audio.accepts("Music.mp3", 0, true, "", 0));
    // The last field asks for free slots, so the same file passes with 1 and fails with 0. Every
    // word must occur in the path.
    const Filter words{"any", "any", "two words", 0, true};
    EXPECT_TRUE(words.accepts("Two\\WORDS.txt", 5, false, "", 1));
    EXPECT_FALSE(words.accepts("Two\\WORDS.txt", 5, false, "", 0));
    EXPECT_FALSE(words.accepts("two.txt", 5, false, "", 1));
    const Filter atLeast{"any", "atLeast", "", 10, false};
    EXPECT_TRUE(atLeast.accepts("a", 10, false, "", 0));
    EXPECT_FALSE(atLeast.accepts("a", 9, false, "", 0));
    EXPECT_FALSE(atLeast.accepts("a", 0, true, "", 0));
    // A root search matches on the root and ignores the name, but a directory fails even with the
    // right root.
    const Filter root{"tth", "any", kRoot, 0, false};
    EXPECT_TRUE(root.accepts("x", 1, false, kRoot, 0));
    EXPECT_FALSE(root.accepts("x", 1, true, kRoot, 0));
    EXPECT_FALSE(root.accepts("x", 1, false, kRoot2, 0));
}

TEST(HubSearch, NmdcAndAdcSearchMessages)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "0", false, "x", false); }), "Hub handshake is not complete");
    enterConnected(*b, "alice");
    b->startSearch("audio", "atLeast", "5242880", false, "two  words", false);
    // A passive session gives Hub: and its nickname as the return address. T?F with the size means
    // at least that many bytes, type 2 is audio, and $ stands for the space between the words.
    EXPECT_EQ(takeOutbound(*b), "$Search Hub:alice T?F?5242880?2?two$words|");
    const std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"search\":{\"generation\":1,\"query\":\"two words\",\"type\":\"audio\",\"sizeMode\":\"atLeast\","
                     "\"sizeBytes\":5242880,\"onlyFree\":false,\"phase\":\"searching\",\"remainingCooldownMs\":15000,"
                     "\"results\":[],\"truncated\":false}"),
              std::string::npos)
        << r;
    EXPECT_EQ(jsonString(r, "state.message"), "Collecting search results");

    later(*b, 20s);
    b->setActive("10.0.0.1", 3000);
    takeOutbound(*b);
    b->startSearch("tth", "any", "0", true, kRoot, false);
    // An active session gives its own address. Only free slots was asked for, yet the line has no
    // sign of it, so that wish can be met only by filtering the answers.
    EXPECT_EQ(takeOutbound(*b), std::string("$Search 10.0.0.1:3000 F?T?0?9?TTH:") + kRoot + "|");

    TestProfileFolder adcFolder;
    auto a = makeBrowser(adcFolder, true);
    enterConnected(*a, "alice");
    a->startSearch("directory", "any", "0", false, "foo bar", false);
    const std::string token = a->searchToken;
    ASSERT_EQ(token.size(), 16u);
    EXPECT_TRUE(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") == std::string::npos);
    // A passive ADC session sends its search only to users with TCP4, the ones it can connect to,
    // while the active one below broadcasts to everybody. Each word becomes its own AN field.
    EXPECT_EQ(takeOutbound(*a), "FSCH AAAB +TCP4 TO" + token + " ANfoo ANbar TY2\n");
    later(*a, 20s);
    a->setActive("10.0.0.1", 3000);
    takeOutbound(*a);
    a->startSearch("archives", "atMost", "100", false, "x", false);
    EXPECT_EQ(takeOutbound(*a), "BSCH AAAB TO" + a->searchToken + " ANx TY1 EXzip EXrar EX7z EXgz EXbz2 EXtar EXxz EXzst LE100\n");
    checkedReply(*a);
}

TEST(HubSearch, WindowCooldownAndRefusals)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->startSearch("any", "any", "0", false, "x", false);
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "0", false, "y", false); }),
              "Wait for the search window and cooldown");
    // The window lasts exactly 10 seconds: at 9,999 ms the search still collects, and 1 ms later
    // it is complete with 5,000 of the 15,000 ms of cooldown left.
    later(*b, 9999ms);
    EXPECT_EQ(part(checkedReply(*b), "phase"), "\"connected\"");
    EXPECT_NE(checkedReply(*b).find("\"phase\":\"searching\""), std::string::npos);
    later(*b, 1ms);
    std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"phase\":\"complete\",\"remainingCooldownMs\":5000"), std::string::npos) << r;
    EXPECT_EQ(jsonString(r, "state.message"), "Search collection finished");
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "0", false, "y", false); }),
              "Wait for the search window and cooldown");
    // At 14,999 ms a new search is still refused; at 15,000 it is accepted and gets generation 2.
    later(*b, 4999ms);
    EXPECT_NE(errorOf([&] { b->startSearch("any", "any", "0", false, "y", false); }), "");
    later(*b, 1ms);
    b->startSearch("any", "any", "0", false, "y", false);
    EXPECT_EQ(b->searchGeneration, 2u);

    later(*b, 30s);
    b->listenPort = 4000;
    b->pendingActiveUntil = b->now() + 5s;
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "0", false, "y", false); }),
              "Wait for the hub to name our address");
    // The wait has to be cleared, or its refusal would hide the generation limit tested next.
    b->pendingActiveUntil.reset();
    b->searchGeneration = Browser::kMaxRevision;
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "0", false, "y", false); }), "Search generation limit reached");
    // The generation is still at its limit, yet the size error is what comes back: arguments are
    // checked first. A size needs a mode other than any.
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "1", false, "y", false); }), "Invalid search size");
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "01", false, "y", false); }), "Invalid canonical integer");
}

TEST(HubSearch, NmdcResultIntake)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->startSearch("any", "any", "0", false, "two words", false);
    const std::string root = kRoot;
    b->receive(sr("bob", "share\\two words.avi", "12345", "2/5", "TTH:" + root));
    ASSERT_EQ(b->results.size(), 1u);
    EXPECT_EQ(b->results[0].size, 12345u);
    EXPECT_EQ(b->results[0].freeSlots, 2u);
    EXPECT_EQ(b->results[0].totalSlots, 5u);
    EXPECT_EQ(b->results[0].tth, root);
    b->receive(sr("bob", "share\\two words.avi", "12345", "2/5", "TTH:" + root)); // the same answer again
    // The hub may name itself by host name as well as by address, so this one counts; the next
    // names another hub and is dropped.
    b->receive(sr("bob", "share\\two words 2.avi", "1", "2/5", "TTH:" + root, "hub.example.org:411"));
    b->receive(sr("bob", "share\\two words 3.avi", "1", "2/5", "TTH:" + root, "10.0.0.1:411"));
    b->receive("$SR bob share\\two words folder 1/3\x05Hub Name (127.0.0.1:411)");
    // Some answers end with the nickname they are meant for: ours is accepted, carol's is not. The
    // literal is split because \x05a and \x05c would each be read as one hex escape.
    b->receive(sr("bob", "share\\two words 4.avi", "1", "2/5", "TTH:" + root) + "\x05" "alice");
    b->receive(sr("bob", "share\\two words 5.avi", "1", "2/5", "TTH:" + root) + "\x05" "carol");
    for (const char *slotsText : {"3/2", "1/2/3", "1/", "01/2"})
        b->receive(sr("bob", "share\\two words 6.avi", "1", slotsText, "TTH:" + root));
    // No slots at all is a valid answer here, and a tail that is not a root is taken as the hub's
    // name, leaving tth empty.
    b->receive(sr("bob", "share\\two words 7.avi", "1", "0/0", "Hub"));
    b->receive(sr("bob", "share\\two words 8.avi", "1", "1/1", "TTH:" + root.substr(1)));
    EXPECT_FALSE(b->searchTruncated);
    // The path is 1,030 bytes long. It is dropped, but unlike the faulty answers above it marks
    // the list as truncated.
    b->receive(sr("bob", "two words " + std::string(1020, 'p'), "1", "1/1", "Hub"));
    EXPECT_TRUE(b->searchTruncated);
    ASSERT_EQ(b->results.size(), 5u);
    EXPECT_EQ(b->results[2].path, "share\\two words folder");
    EXPECT_TRUE(b->results[2].isDirectory);
    EXPECT_EQ(b->results[2].size, 0u);
    EXPECT_EQ(b->results[4].tth, "");
    checkedReply(*b);
}

TEST(HubSearch, AHundredResultsThenTruncated)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->startSearch("any", "any", "0", false, "f", false);
    // The numbers keep the paths distinct, so none of the 101 answers is dropped as a repeat and
    // the last one meets the limit of 100.
    for (int i = 0; i < 101; ++i)
        b->receive(sr("bob", "f" + std::to_string(i), "1", "1/1", "Hub"));
    EXPECT_EQ(b->results.size(), 100u);
    EXPECT_TRUE(b->searchTruncated);
    checkedReply(*b);
}

TEST(HubSearch, PagedSearchHandsOutEveryPage)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    // The last argument asks for a paged search, which keeps more than 100 results and hands them
    // out by the hundred, one page per reply.
    b->startSearch("any", "any", "0", false, "f", true);
    for (int i = 0; i < 250; ++i)
        b->receive(sr("bob", "f" + std::to_string(i), "1", "1/1", "Hub"));
    ASSERT_EQ(b->results.size(), 250u);
    later(*b, 20s);
    // The cooldown is over after 20 seconds; what still blocks a new search is results not yet
    // handed out.
    EXPECT_EQ(errorOf([&] { b->startSearch("any", "any", "0", false, "g", false); }),
              "Wait for the search window and cooldown");
    std::vector<std::string> pages;
    for (int i = 0; i < 4; ++i)
        pages.push_back(checkedReply(*b));
    // Counts result objects; the reply's own id does not match because it follows a comma and not
    // a brace.
    const auto count = [](const std::string &r) {
        std::size_t n = 0;
        for (std::size_t at = r.find("{\"id\":"); at != std::string::npos; at = r.find("{\"id\":", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(b->resultsOffset, 250u);
    const std::size_t sizes[] = {100, 100, 50, 0};
    // The third page, with the last 50 results, already says complete, and the empty fourth
    // repeats it.
    const char *phases[] = {"searching", "searching", "complete", "complete"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(count(pages[i]), sizes[i]) << i;
        EXPECT_NE(pages[i].find(std::string("\"phase\":\"") + phases[i] + "\""), std::string::npos) << i;
        // Offsets run 0, 100, 200 and then 250: the fourth would be 300 and is capped at the
        // count.
        EXPECT_NE(pages[i].find("\"resultOffset\":" + std::to_string(i * 100 > 250 ? 250 : i * 100)
                                + ",\"resultCount\":250"),
                  std::string::npos)
            << i;
    }
    // No time has passed since the refusal above, so handing out the last page is what frees the
    // search.
    b->startSearch("any", "any", "0", false, "g", false);
}

TEST(HubSearch, AdcResultsStraysAndUnreadablePaths)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    b->receive("BINF BBBB NIbob IDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    b->startSearch("any", "any", "0", false, "two", false);
    const std::string to = "TO" + b->searchToken;
    const std::string root = kRoot;
    // The leading slash goes and the others become backslashes, so paths look the same as from
    // NMDC.
    b->receive("DRES BBBB AAAB FN/share/two.txt SI100 SL3 TR" + root + " " + to);
    ASSERT_EQ(b->results.size(), 1u);
    EXPECT_EQ(b->results[0].path, "share\\two.txt");
    EXPECT_EQ(b->results[0].freeSlots, 3u);
    b->receive("DRES BBBB AAAB FN/share/two/ " + to);
    ASSERT_EQ(b->results.size(), 2u);
    EXPECT_EQ(b->results[1].path, "share\\two");
    EXPECT_TRUE(b->results[1].isDirectory);
    b->receive("DRES BBBB AAAB FN/share/two0.txt SI0 " + to);
    EXPECT_EQ(b->results.size(), 3u);
    EXPECT_EQ(b->searchStrays, 0u);
    // Five answers are counted as strays and not added: a foreign token, a size with a leading
    // zero, a short root, a sender who is not on the hub, and a path with a line feed.
    b->receive("DRES BBBB AAAB FN/share/two1.txt SI1 TOearlier");
    b->receive("DRES BBBB AAAB FN/share/two2.txt SI0123 " + to);
    b->receive("DRES BBBB AAAB FN/share/two3.txt SI1 TRshort " + to);
    b->receive("DRES CCCC AAAB FN/share/two4.txt SI1 " + to);
    // A path that unescapes to a line feed can never be shown: it is not reported.
    b->receive("DRES BBBB AAAB FN/share/two\\nfive.txt SI1 " + to);
    EXPECT_EQ(b->searchStrays, 5u);
    EXPECT_EQ(b->results.size(), 3u);
    // This path lacks the word two, yet it is not counted as a stray: its length alone marks the
    // list as truncated.
    b->receive("DRES BBBB AAAB FN/" + std::string(1024, 't') + " SI1 " + to);
    EXPECT_TRUE(b->searchTruncated);
    const std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"truncated\":true,\"strays\":5}"), std::string::npos);
}

TEST(HubSearch, LegacyPassIsReportedOnlyWhileCollecting)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    // With this flag set, a Cyrillic search is sent twice, first in UTF-8 and 15 seconds later in
    // CP1251, so the cooldown starts at 30 seconds and not 15.
    b->legacyTextSeen = true;
    b->startSearch("any", "any", "0", false, "\xD0\xBF\xD1\x80\xD0\xB8", false); // "при"
    takeOutbound(*b);
    std::string r = checkedReply(*b);
    EXPECT_NE(r.find("\"remainingCooldownMs\":30000,\"legacyPass\":\"planned\""), std::string::npos) << r;
    later(*b, 15s);
    r = checkedReply(*b);
    EXPECT_EQ(takeOutbound(*b), "$Search Hub:alice F?T?0?1?\xEF\xF0\xE8|");
    EXPECT_NE(r.find("\"remainingCooldownMs\":15000,\"legacyPass\":\"sent\""), std::string::npos) << r;
    later(*b, 10s);
    r = checkedReply(*b);
    EXPECT_NE(r.find("\"phase\":\"complete\""), std::string::npos);
    EXPECT_EQ(r.find("legacyPass"), std::string::npos);
}

TEST(HubSearch, NmdcIncomingSearches)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->receive("$Search 10.1.2.3:3000 F?T?0?1?two$words");
    EXPECT_TRUE(b->incomingSearches.empty()); // sharing nothing
    sharing(*b);
    b->receive("$Search 10.1.2.3:3000 F?T?0?1?Two$words");
    b->receive("$Search 10.1.2.4 T?F?1048576?2?x");
    b->receive("$Search 10.1.2.5:0 F?T?0?1?x");
    b->receive("$Search 10.1.2.6:01 F?T?0?1?x");
    b->receive(std::string("$Search Hub:bob F?T?0?9?TTH:") + kRoot); // passive searcher while we are passive
    b->receive("$Search 10.1.2.7:7 T?T?5?11?x");
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "w" + std::to_string(i) + "$";
    // Of these 20 words 16 are kept, while the 513-byte text in the next line drops its whole
    // search.
    b->receive("$Search 10.1.2.8:8 F?T?0?1?" + many);
    b->receive("$Search 10.1.2.9:9 F?T?0?1?" + std::string(513, 'a'));
    ASSERT_EQ(b->incomingSearches.size(), 3u);
    EXPECT_EQ(b->incomingSearches[0].terms, (std::vector<std::string>{"two", "words"}));
    EXPECT_EQ(b->incomingSearches[0].port, 3000u);
    EXPECT_EQ(b->incomingSearches[1].port, 412u);
    EXPECT_EQ(b->incomingSearches[1].sizeMode, "atLeast");
    EXPECT_EQ(b->incomingSearches[1].size, 1048576u);
    EXPECT_EQ(b->incomingSearches[2].terms.size(), 16u);

    b->setActive("10.0.0.1", 3000);
    // The same search that was ignored above is kept now that the session is active, since a
    // passive searcher can reach it.
    b->receive(std::string("$Search Hub:bob F?T?0?9?TTH:") + kRoot);
    // Our own search comes back from the hub by nickname or by address, and neither form may be
    // queued.
    b->receive("$Search Hub:alice F?T?0?1?own");
    b->receive("$Search 10.0.0.1:3000 F?T?0?1?own");
    b->receive("$Search Hub:b$b F?T?0?1?x");
    ASSERT_EQ(b->incomingSearches.size(), 4u);
    EXPECT_TRUE(b->incomingSearches[3].passive);
    EXPECT_EQ(b->incomingSearches[3].nick, "bob");
    EXPECT_EQ(b->incomingSearches[3].type, 9u);
    // Asking for the searches also takes them out of the queue, so a second request would not show
    // them again.
    const std::string r = checkedReply(*b, true);
    EXPECT_NE(r.find("\"incomingSearches\":[{\"passive\":false,\"nick\":null,\"ip\":\"10.1.2.3\",\"port\":3000,"
                     "\"sizeMode\":\"any\",\"size\":0,\"type\":1,\"terms\":[\"two\",\"words\"],\"tth\":null},"),
              std::string::npos);
    EXPECT_TRUE(b->incomingSearches.empty());
}

TEST(HubSearch, FloodRuleAndQueueBound)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    sharing(*b);
    // Seven searches at once from one address are accepted; the eighth brings on the block.
    for (int i = 0; i < 8; ++i)
        b->receive("$Search 10.9.9.9:5000 F?T?0?1?x");
    EXPECT_EQ(b->incomingSearches.size(), 7u);
    later(*b, 5s);
    b->receive("$Search 10.9.9.9:5000 F?T?0?1?x");
    EXPECT_EQ(b->incomingSearches.size(), 7u) << "blocked for 120 s";
    // The block ends 120 seconds after it began; the search refused at 5 seconds did not extend
    // it.
    later(*b, 115s);
    b->receive("$Search 10.9.9.9:5000 F?T?0?1?x");
    EXPECT_EQ(b->incomingSearches.size(), 8u);
    // One search every 5 seconds stays under the flood rule, so all 12 are added to the 8 already
    // queued.
    for (int i = 0; i < 12; ++i) {
        later(*b, 5s);
        b->receive("$Search 10.8.8.8:5000 F?T?0?1?x");
    }
    EXPECT_EQ(b->incomingSearches.size(), 20u);

    b->incomingSearches.clear();
    // Each search has its own address, which keeps the flood rule out. The 257th pushes out the
    // oldest, 10.7.0.1.
    for (int i = 0; i < 257; ++i)
        b->receive("$Search 10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":1 F?T?0?1?x");
    ASSERT_EQ(b->incomingSearches.size(), 256u);
    EXPECT_EQ(b->incomingSearches.front().ip, "10.7.0.2");
    const std::string first = checkedReply(*b, true);
    EXPECT_LE(first.size(), 65535u);
    EXPECT_FALSE(b->incomingSearches.empty()) << "one page holds at most 24,576 bytes";
    // The loop ends only if the replies keep taking searches out.
    while (!b->incomingSearches.empty())
        checkedReply(*b, true);
}

TEST(HubSearch, AdcIncomingSearches)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    sharing(*b);
    b->receive("BINF BBBB NIbob IDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    b->receive("BINF CCCC NIc$rol");
    b->receive("BSCH BBBB ANMovie TY2 TOtok1");
    b->receive("BSCH BBBB ANmovie");
    // The session is passive here, so a search limited to users with TCP4 does not concern it; the
    // same line is kept after setActive below.
    b->receive("FSCH BBBB +TCP4 ANx TOt2");
    // Dropped for the $ in the nickname; the next is dropped because AAAB is our own session.
    b->receive("BSCH CCCC ANx TOt3");
    b->receive("BSCH AAAB ANx TOt4");
    // A root outweighs words and type: the search is kept as type 9 with no terms.
    b->receive(std::string("BSCH BBBB TR") + kRoot + " ANignored TY2 TOt5");
    // A search without a token is kept too (ncdc sends them so).
    ASSERT_EQ(b->incomingSearches.size(), 3u);
    EXPECT_EQ(b->incomingSearches[0].nick, "bob");
    EXPECT_EQ(b->incomingSearches[0].type, 8u);
    EXPECT_EQ(b->incomingSearches[0].terms, std::vector<std::string>{"movie"});
    EXPECT_EQ(b->incomingSearches[1].type, 1u);
    EXPECT_EQ(b->incomingSearches[2].type, 9u);
    EXPECT_TRUE(b->incomingSearches[2].terms.empty());
    // One token is held per nickname, the latest: t5 replaced tok1.
    EXPECT_EQ(b->searchTokens["bob"], "t5");
    b->setActive("10.0.0.1", 3000);
    b->receive("FSCH BBBB +TCP4 ANx TOt2");
    EXPECT_EQ(b->incomingSearches.size(), 4u);
    checkedReply(*b, true);
}

TEST(HubSearch, AdcSearchersModeComesFromTheirInf)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    sharing(*b);
    struct Case {
        const char *sid;
        std::string inf;
        bool reachable;
    };
    const Case cases[] = {
        {"BBBB", "NIact SUTCP4,UDP4 I4127.0.0.2", true},
        {"CCCC", "NItls SUADC0,TCP4 I4127.0.0.3", true},
        {"DDDD", "NIpas SUADC0 I4127.0.0.4", false},           // listens on nothing we can dial
        {"EEEE", "NInosu I4127.0.0.5", false},                  // mode never said
        {"FFFF", "NInoip SUTCP4,UDP4", false},                  // nowhere to dial
        {"GGGG", "NIbadip SUTCP4 I4224.0.0.1", false},
    };
    for (const Case &c : cases) {
        // The INF has to come before the search, since the mode is judged when the search arrives:
        // the first entry for BBBB stays reachable after its later INF.
        b->receive(std::string("BINF ") + c.sid + " " + c.inf);
        b->receive(std::string("BSCH ") + c.sid + " ANfile TOt");
    }
    // A later INF that drops TCP4 makes the same user passive again.
    b->receive("BINF BBBB SUUDP4");
    b->receive("BSCH BBBB ANagain TOt");
    const std::size_t count = std::size(cases);
    ASSERT_EQ(b->incomingSearches.size(), count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(b->incomingSearches[i].passive) << cases[i].inf; // always answered through the hub
        EXPECT_EQ(b->incomingSearches[i].reachable, cases[i].reachable) << cases[i].inf;
    }
    EXPECT_FALSE(b->incomingSearches[count].reachable);
    const std::string r = checkedReply(*b, true);
    EXPECT_NE(r.find("\"nick\":\"act\",\"ip\":null,\"port\":0,\"sizeMode\":\"any\",\"size\":0,\"type\":1,"
                     "\"terms\":[\"file\"],\"tth\":null,\"reachable\":true}"),
              std::string::npos)
        << r;
    // A false reachable is left out of the text: this entry ends right after tth.
    EXPECT_NE(r.find("\"nick\":\"pas\",\"ip\":null,\"port\":0,\"sizeMode\":\"any\",\"size\":0,\"type\":1,"
                     "\"terms\":[\"file\"],\"tth\":null}"),
              std::string::npos)
        << r;
}

TEST(HubSearch, AnswersThroughTheHub)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->receive("$MyINFO $ALL bob d$ $c\x01$$5$");
    const std::string root = kRoot;
    const std::string line = "100\t1\t2\t" + root + "\tshare\\file.avi";
    EXPECT_EQ(errorOf([&] { b->sendResults("bob", line, false); }), "Only an active, sharing session answers passive searches");
    sharing(*b);
    b->setActive("10.0.0.1", 3000);
    takeOutbound(*b);
    b->sendResults("bob", line, false);
    EXPECT_EQ(takeOutbound(*b), "$SR alice share\\file.avi\x05" "100 1/2\x05TTH:" + root + " (127.0.0.1:411)\x05" "bob|");
    for (const auto &[nick, results, refusal] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"bob", line + "\n" + line + "\n" + line + "\n" + line + "\n" + line + "\n" + line,
              "Between one and five results are allowed"},
             {"b\xC2\xA0" "b", line, "Invalid searcher nickname"},
             {"alice", line, "Invalid searcher nickname"},
             {"nobody", line, "No such user on this hub"},
             {"bob", "100\t2\t1\t" + root + "\tx", "Free slots cannot exceed total slots"},
             {"bob", "100\t0\t0\t" + root + "\tx", "Free slots cannot exceed total slots"},
             {"bob", "100\t1\t1001\t" + root + "\tx", "Invalid canonical integer"},
             {"bob", "100\t1\t1\tSHORT\tx", "Invalid result root"},
             {"bob", "100\t1\t1\t" + root + "\ta$b", "Invalid result path"},
             {"bob", "100\t1\t1\t" + root, "Expected size, free, total, root and path"},
             {"bob", line + "\n100\t1\t1\tSHORT\tx", "Invalid result root"}})
        EXPECT_EQ(errorOf([&, &n = nick, &r = results] { b->sendResults(n, r, false); }), refusal) << results;
    // The last refused case has a good first line and a bad second, so every line must be checked
    // before one is sent.
    EXPECT_EQ(b->outbound, "") << "a refused answer sends nothing";

    const std::string five = line + "\n" + line + "\n" + line + "\n" + line + "\n" + line;
    for (int i = 0; i < 11; ++i)
        b->sendResults("bob", five, false);
    // One result went out at the start, 55 in the loop and 4 here: 60 in all. One more is refused
    // until 10 seconds have passed.
    b->sendResults("bob", line + "\n" + line + "\n" + line + "\n" + line, false); // 60 within 10 s
    b->outbound.clear();
    EXPECT_EQ(errorOf([&] { b->sendResults("bob", line, false); }), "Too many search results in a short time");
    later(*b, 10s);
    b->sendResults("bob", line, false);
    takeOutbound(*b);
    // On a UTF-8 hub an answer to a CP1251 searcher goes out in CP1251.
    b->sendResults("bob", "1\t1\t1\t" + root + "\t\xD0\x9F", true);
    EXPECT_NE(b->outbound.find(" \xCF\x05" "1 1/1"), std::string::npos);
    checkedReply(*b);
}

TEST(HubSearch, AdcAnswersNeedTheSearchersToken)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder, true);
    enterConnected(*b, "alice");
    sharing(*b);
    b->receive("BINF BBBB NIbob IDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    const std::string root = kRoot;
    const std::string line = "100\t1\t2\t" + root + "\tshare\\file.avi";
    // bob is on the hub, but without a search from him there is nothing to answer. Unlike in NMDC,
    // a passive session may answer.
    EXPECT_EQ(errorOf([&] { b->sendResults("bob", line, false); }), "That user has not searched here");
    EXPECT_EQ(errorOf([&] { b->sendResults("nobody", line, false); }), "No such user on this hub");
    b->receive("BSCH BBBB ANfile TOtok1");
    takeOutbound(*b);
    b->sendResults("bob", line, false);
    // The answer repeats the searcher's token, and carries the free slots but not the total.
    EXPECT_EQ(takeOutbound(*b), "DRES AAAB BBBB FN/share/file.avi SI100 SL1 TR" + root + " TOtok1\n");
    // A search without a token is answered without one.
    b->receive("BSCH BBBB ANfile");
    takeOutbound(*b);
    b->sendResults("bob", line, false);
    // The search without a token also has to wipe the stored tok1, or this answer would carry the
    // token of an earlier search.
    EXPECT_EQ(takeOutbound(*b), "DRES AAAB BBBB FN/share/file.avi SI100 SL1 TR" + root + "\n");
}

TEST(HubSearch, DatagramsJoinTheSearch)
{
    TestProfileFolder folder;
    auto b = makeBrowser(folder);
    enterConnected(*b, "alice");
    b->startSearch("any", "any", "0", false, "f", false);
    const std::string one = sr("bob", "f1", "1", "1/1", "Hub");
    b->datagram(one + "|");
    EXPECT_TRUE(b->results.empty()) << "passive: no datagrams";
    b->setActive("10.0.0.1", 3000);
    std::string payload;
    for (int i = 0; i < 9; ++i)
        payload += sr("bob", "f" + std::to_string(i), "1", "1/1", "Hub") + "|";
    // With junk in front only eight pieces are read: the junk and f0 to f6, which gives seven
    // results.
    b->datagram("junk|" + payload);
    EXPECT_EQ(b->results.size(), 7u) << "at most eight pieces";

    TestProfileFolder adcFolder;
    auto a = makeBrowser(adcFolder, true);
    enterConnected(*a, "alice");
    // A CID whose first letters look like a field name must not be read as one.
    const std::string cid = "TO" + std::string(37, 'A');
    a->receive("BINF BBBB NIbob ID" + cid);
    a->setActive("10.0.0.1", 3000);
    a->startSearch("any", "any", "0", false, "two", false);
    // URES names its sender by CID, which has to be traced to bob's nickname. The second line
    // carries another token and counts as a stray.
    a->datagram("URES " + cid + " FN/x/two.txt SI5 SL1 TO" + a->searchToken + "\nURES " + cid
                + " FN/x/two2.txt SI5 TOother\n");
    ASSERT_EQ(a->results.size(), 1u);
    EXPECT_EQ(a->results[0].nick, "bob");
    EXPECT_EQ(a->searchStrays, 1u);
    checkedReply(*a);
}
