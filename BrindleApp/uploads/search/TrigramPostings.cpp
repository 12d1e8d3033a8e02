/*
 * Builds an inverted index from short byte sequences to the strings that hold them, and answers
 * set queries on it one block of strings at a time. The constructor counts and then fills one
 * container per sequence and block, and afterwards sorts everything into flat arrays. A query
 * first turns a sequence into a place, its position among the sorted sequences, through find or
 * holding. That place goes to copy, intersect or unite, which work on a bitmap the caller owns,
 * with one bit per string of the block. Strings too short to yield a sequence are listed in
 * m_short.
 */
#include "BrindleApp/uploads/search/TrigramPostings.h"

#include <algorithm>
#include <cstring>

namespace {

// Length of a bitmap container in 16-bit units, four to each 64-bit word. It doubles as the mark
// of the kind: a container of exactly this length is a bitmap, a shorter one a list of positions.
constexpr std::uint16_t bitmapLength = TrigramPostings::blockWords * 4;
// Marks a free slot. Packed trigrams fill 24 bits, so none can equal it.
constexpr std::uint32_t noGram = 0xFFFFFFFFu;

// Trigram to a dense number in order of first sight, by open addressing.
class GramNumbers {
public:
    GramNumbers() : m_keys(1024, noGram), m_numbers(1024, 0) {}

    // Looks the trigram up by linear probing and gives it the next number if it is new. The probe
    // ends because the table is kept at most half full, so a free slot exists.
    std::uint32_t number(std::uint32_t gram)
    {
        for (std::size_t s = slot(gram);; s = (s + 1) & (m_keys.size() - 1)) {
            if (m_keys[s] == gram)
                return m_numbers[s];
            if (m_keys[s] == noGram) {
                const auto n = std::uint32_t(grams.size());
                m_keys[s] = gram;
                m_numbers[s] = n;
                grams.push_back(gram);
                // With 1024 slots the 513th trigram triggers the first growth. The number was
                // taken beforehand, since s means nothing once the slots have moved.
                if (grams.size() * 2 > m_keys.size())
                    grow();
                return n;
            }
        }
    }

    std::vector<std::uint32_t> grams; // by number

private:
    std::size_t slot(std::uint32_t gram) const
    {
        // The shift keeps the upper 24 bits of the product; the mask works as a modulo because the
        // table size is a power of two.
        return std::size_t((std::uint64_t(gram) * 0x9E3779B97F4A7C15ULL) >> 40) & (m_keys.size() - 1);
    }

    void grow()
    {
        // Doubling keeps the size a power of two. m_numbers is sized from the already doubled
        // m_keys, so this order matters.
        m_keys.assign(m_keys.size() * 2, noGram);
        m_numbers.assign(m_keys.size(), 0);
        // Numbers stay as they were, being positions in grams; the entries are distinct, so
        // looking for a free slot is enough.
        for (std::uint32_t n = 0; n < grams.size(); ++n) {
            std::size_t s = slot(grams[n]);
            while (m_keys[s] != noGram)
                s = (s + 1) & (m_keys.size() - 1);
            m_keys[s] = grams[n];
            m_numbers[s] = n;
        }
    }

    std::vector<std::uint32_t> m_keys;
    std::vector<std::uint32_t> m_numbers;
};

// Reads four 16-bit units as one 64-bit word; memcpy because the units need not be aligned for
// that. Position 70 is stored as bit 6 of unit 4, which on a little-endian machine is bit 6 of
// word 1, as the callers' bitmaps have it.
std::uint64_t wordAt(const std::uint16_t *bitmap, std::size_t w)
{
    std::uint64_t v;
    std::memcpy(&v, bitmap + 4 * w, sizeof v);
    return v;
}

} // namespace

TrigramPostings::TrigramPostings(const std::vector<std::uint8_t> &bytes, const std::vector<std::int32_t> &starts,
                                 std::size_t width)
{
    // starts holds one entry more than there are strings: string i covers the bytes from starts[i]
    // up to starts[i + 1].
    const std::size_t count = starts.empty() ? 0 : starts.size() - 1;
    GramNumbers numbers;
    struct Pending {
        std::uint32_t number;
        std::uint16_t block;
        std::uint16_t length;
        std::uint32_t start;
    };
    std::vector<Pending> containers;
    std::vector<std::uint32_t> held;        // per number: strings of the current block, then fill position
    std::vector<std::uint32_t> total;       // per number
    std::vector<std::int64_t> where;        // per number: its container in the current block
    std::vector<std::uint32_t> blockGrams;  // numbers of each string of the block, one after another
    std::vector<std::uint32_t> blockStarts; // per string of the block
    // Numbers seen in the current block, so that resetting costs no more than what the block used.
    std::vector<std::uint32_t> touched;
    std::vector<std::size_t> lastString;    // per number: the string that last held it, plus one

    for (std::size_t first = 0; first < count; first += blockStrings) {
        const std::size_t last = std::min(count, first + blockStrings);
        blockGrams.clear();
        // The leading 0 lets string k of the block own the entries from blockStarts[k] up to
        // blockStarts[k + 1].
        blockStarts.assign(1, 0);
        touched.clear();
        for (std::size_t i = first; i < last; ++i) {
            const std::string_view s(reinterpret_cast<const char *>(bytes.data()) + starts[i],
                                     std::size_t(starts[i + 1] - starts[i]));
            // Trigrams run one byte past the end, over a 0 that no name holds: a name ending in
            // "ab" holds "ab\0", so every name of two bytes or more that holds "ab" holds a
            // trigram starting with it.
            const std::size_t grams = width == 3 ? (s.size() < 2 ? 0 : s.size() - 1) : s.size();
            if (grams == 0)
                m_short.push_back(std::uint32_t(i));
            for (std::size_t p = 0; p < grams; ++p) {
                // For "abc" this gives "abc" and then "bc\0". The casts through uint8_t keep bytes
                // above 127 from being sign-extended.
                const std::uint32_t n = numbers.number(
                    width != 3 ? std::uint32_t(std::uint8_t(s[p]))
                    : p + 2 < s.size() ? gram(s, p)
                                       : (std::uint32_t(std::uint8_t(s[p])) << 16 | std::uint32_t(std::uint8_t(s[p + 1])) << 8));
                if (n >= held.size()) {
                    held.resize(n + 1024, 0);
                    total.resize(held.size(), 0);
                    where.resize(held.size(), -1);
                    lastString.resize(held.size(), 0);
                }
                // Stored as i + 1 so that the initial 0 means no string yet. Without this check
                // "aaaa" would count "aaa" twice and its list would hold a position twice.
                if (lastString[n] == i + 1)
                    continue; // once per string
                lastString[n] = i + 1;
                if (held[n]++ == 0)
                    touched.push_back(n);
                ++total[n];
                blockGrams.push_back(n);
            }
            blockStarts.push_back(std::uint32_t(blockGrams.size()));
        }
        const auto block = std::uint16_t(first >> blockShift);
        for (const std::uint32_t n : touched) {
            // A list takes one unit per string, so from bitmapLength strings on a bitmap is no
            // larger. A list is therefore always shorter than bitmapLength, which keeps the two
            // kinds apart.
            const std::uint16_t length = held[n] >= bitmapLength ? bitmapLength : std::uint16_t(held[n]);
            where[n] = std::int64_t(containers.size());
            containers.push_back({n, block, length, std::uint32_t(m_data.size())});
            m_data.resize(m_data.size() + length, 0);
            // The count is now in the container; from here held is the fill position of a list and
            // has to start at 0.
            held[n] = 0;
        }
        // Second pass: the sizes are known, so positions go straight into place, ascending within
        // each list.
        for (std::size_t i = first; i < last; ++i) {
            const auto local = std::uint16_t(i - first);
            for (std::uint32_t g = blockStarts[i - first]; g < blockStarts[i - first + 1]; ++g) {
                const std::uint32_t n = blockGrams[g];
                const Pending &c = containers[std::size_t(where[n])];
                if (c.length == bitmapLength)
                    m_data[c.start + local / 16] |= std::uint16_t(1u << (local % 16));
                else
                    m_data[c.start + held[n]++] = local;
            }
        }
        // The next block counts from 0 again; a leftover fill position would also keep the number
        // out of touched.
        for (const std::uint32_t n : touched)
            held[n] = 0;
    }

    // Trigrams ascending; each one's containers stay in block order (a stable sort).
    std::vector<std::uint32_t> order(numbers.grams.size());
    for (std::uint32_t n = 0; n < order.size(); ++n)
        order[n] = n;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return numbers.grams[a] < numbers.grams[b]; });
    // The inverse of order: if order is {1, 0}, number 1 has rank 0.
    std::vector<std::uint32_t> rank(order.size());
    for (std::uint32_t r = 0; r < order.size(); ++r)
        rank[order[r]] = r;
    // Containers were appended block by block, and container() searches them by block, so that
    // order must survive within each trigram. Their contents stay where they are in m_data, as
    // each carries its own start.
    std::stable_sort(containers.begin(), containers.end(),
                     [&](const Pending &a, const Pending &b) { return rank[a.number] < rank[b.number]; });

    m_grams.reserve(order.size());
    m_strings.reserve(order.size());
    m_firstContainer.reserve(order.size() + 1);
    for (const std::uint32_t n : order) {
        m_grams.push_back(numbers.grams[n]);
        m_strings.push_back(total[n]);
    }
    m_containerBlock.reserve(containers.size());
    m_containerLength.reserve(containers.size());
    m_containerStart.reserve(containers.size());
    std::size_t c = 0;
    for (std::uint32_t r = 0; r < order.size(); ++r) {
        while (c < containers.size() && rank[containers[c].number] == r) {
            m_containerBlock.push_back(containers[c].block);
            m_containerLength.push_back(containers[c].length);
            m_containerStart.push_back(containers[c].start);
            ++c;
        }
        m_firstContainer.push_back(std::uint32_t(m_containerBlock.size()));
    }
    m_data.shrink_to_fit();
}

// Returns the trigram's place, or nothing if no string holds it.
std::optional<std::uint32_t> TrigramPostings::find(std::uint32_t gram) const
{
    const auto it = std::lower_bound(m_grams.begin(), m_grams.end(), gram);
    if (it == m_grams.end() || *it != gram)
        return std::nullopt;
    return std::uint32_t(it - m_grams.begin());
}

std::optional<TrigramPostings::Container> TrigramPostings::container(std::uint32_t place, std::uint32_t block) const
{
    const auto begin = m_containerBlock.begin() + m_firstContainer[place];
    const auto end = m_containerBlock.begin() + m_firstContainer[place + 1];
    const auto it = std::lower_bound(begin, end, std::uint16_t(block));
    // Compares with the full block number: 65537 narrows to 1 for the search, yet is not taken for
    // block 1.
    if (it == end || *it != block)
        return std::nullopt;
    const auto c = size_t(it - m_containerBlock.begin());
    // Points into m_data, so it is valid no longer than this object.
    return Container{m_data.data() + m_containerStart[c], m_containerLength[c]};
}

// Overwrites all blockWords words with the block's strings. On false, when the block has none, the
// words are left untouched.
bool TrigramPostings::copy(std::uint32_t place, std::uint32_t block, std::uint64_t *words) const
{
    const auto c = container(place, block);
    if (!c)
        return false;
    const auto [data, length] = *c;
    if (length == bitmapLength) {
        std::memcpy(words, data, blockWords * sizeof(std::uint64_t));
        return true;
    }
    std::fill(words, words + blockWords, 0);
    for (std::uint16_t i = 0; i < length; ++i)
        words[data[i] / 64] |= std::uint64_t(1) << (data[i] % 64);
    return true;
}

// Keeps in words the strings that also hold this trigram and tells whether any remain. Without a
// container it returns false but leaves words as they were, so after false the caller must take
// the result as empty and not read the words.
bool TrigramPostings::intersect(std::uint32_t place, std::uint32_t block, std::uint64_t *words) const
{
    const auto c = container(place, block);
    if (!c)
        return false;
    const auto [data, length] = *c;
    std::uint64_t any = 0;
    if (length == bitmapLength) {
        for (std::size_t w = 0; w < blockWords; ++w)
            any |= (words[w] &= wordAt(data, w));
        return any != 0;
    }
    // Only the listed strings can stay: gather their bits, then put back just those.
    std::uint64_t kept[blockWords] = {};
    for (std::uint16_t i = 0; i < length; ++i) {
        const std::uint64_t bit = std::uint64_t(1) << (data[i] % 64);
        const std::uint64_t hit = words[data[i] / 64] & bit;
        kept[data[i] / 64] |= hit;
        any |= hit;
    }
    std::memcpy(words, kept, sizeof kept);
    return any != 0;
}

// Adds the block's strings to words; a missing container adds nothing.
void TrigramPostings::unite(std::uint32_t place, std::uint32_t block, std::uint64_t *words) const
{
    const auto c = container(place, block);
    if (!c)
        return;
    const auto [data, length] = *c;
    if (length == bitmapLength) {
        for (std::size_t w = 0; w < blockWords; ++w)
            words[w] |= wordAt(data, w);
        return;
    }
    for (std::uint16_t i = 0; i < length; ++i)
        words[data[i] / 64] |= std::uint64_t(1) << (data[i] % 64);
}

// Finds the places of the trigrams that start with these two bytes; other lengths give none. They
// lie side by side in the sorted m_grams: for "ab" from 0x616200, the "ab\0" of a name's end, to
// 0x6162FF.
std::vector<std::uint32_t> TrigramPostings::holding(std::string_view part) const
{
    std::vector<std::uint32_t> places;
    if (part.size() != 2)
        return places;
    const std::uint32_t pair = std::uint32_t(std::uint8_t(part[0])) << 8 | std::uint8_t(part[1]);
    const auto from = std::lower_bound(m_grams.begin(), m_grams.end(), pair << 8);
    for (auto it = from; it != m_grams.end() && *it >> 8 == pair; ++it)
        places.push_back(std::uint32_t(it - m_grams.begin()));
    return places;
}

// Counts capacity rather than size, so spare room is included; the factors are the element sizes
// in bytes.
std::size_t TrigramPostings::bytesHeld() const
{
    return m_grams.capacity() * 4 + m_strings.capacity() * 4 + m_firstContainer.capacity() * 4 +
           m_containerBlock.capacity() * 2 + m_containerLength.capacity() * 2 + m_containerStart.capacity() * 4 +
           m_data.capacity() * 2 + m_short.capacity() * 4;
}
