/*
 * Turns expat's callbacks into a compact file list, checking each element against the limits
 * before it is stored. Open entries sit on a stack of node ids, with running path lengths and
 * per-level sets of child names beside it; sizes and file counts move up to the parent as each
 * element closes. Bad or repeated names drop a whole subtree and are counted, while malformed
 * attributes and broken limits stop the parse with the first error kept. Attach the parser before
 * parsing and take the list once at the end, because taking it moves it out of the delegate.
 */
#include "QueueCore/DCFileListXMLDelegate.h"

#include "QueueCore/DecimalInteger.h"
#include "QueueCore/XMLHardening.h"

#include <QTextBoundaryFinder>

#include <array>
#include <climits>
#include <cstring>
#include <new>

namespace {
constexpr std::size_t kMaxAttributes = 32;
constexpr std::size_t kMaxAttributeName = 256;
// This cap also keeps name and media text lengths within the 16-bit length fields of the packed
// records, so raising it past 65,535 would truncate them.
constexpr std::size_t kMaxAttributeValue = 16'384;
constexpr std::size_t kMaxAttributesTotal = 32'768;
// A list that fills its first page of node records (32,768 of them) is a large one: from then
// on its pages are made ready on another thread.
constexpr std::int32_t kReserveFrom = 32'768;
constexpr std::size_t kListPage = 2 * 1024 * 1024;

// The value of each Base32 digit ("A" to "Z", "2" to "7"); 0xFF for every other byte.
constexpr auto kBase32Digits = [] {
    // Built at compile time and indexed by the raw byte: 'C' gives 2 and '7' gives 31. Lower-case
    // letters stay 0xFF, so they are refused.
    std::array<std::uint8_t, 256> digits{};
    digits.fill(0xFF);
    for (int c = 'A'; c <= 'Z'; ++c)
        digits[std::size_t(c)] = std::uint8_t(c - 'A');
    for (int c = '2'; c <= '7'; ++c)
        digits[std::size_t(c)] = std::uint8_t(c - '2' + 26);
    return digits;
}();

const char *attribute(const char **attributes, const char *name)
{
    // Expat passes names and values in alternating slots and ends the array with a null name,
    // hence the step of two.
    for (const char **a = attributes; *a; a += 2)
        if (std::strcmp(a[0], name) == 0)
            return a[1];
    return nullptr;
}

// The byte length of the first `count` user-perceived characters.
std::size_t graphemePrefix(std::string_view s, int count)
{
    if (s.size() <= std::size_t(count))
        return s.size(); // a character is at least one byte
    const QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));
    // Boundaries are counted in UTF-16 units, so the prefix is encoded back to UTF-8 below to
    // learn its length in bytes. A text with fewer than `count` characters runs out of boundaries
    // and is kept whole.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (int i = 0; i < count; ++i) {
        position = finder.toNextBoundary();
        if (position < 0)
            return s.size();
    }
    return std::size_t(QStringView(text).left(position).toUtf8().size());
}

qint64 boundedNumber(const char *value, qint64 maximum)
{
    // These numbers are optional extras: a missing, unreadable, negative or too large value
    // becomes 0 instead of failing the list. With a maximum of 1,000,000, the value 1,000,001
    // gives 0.
    if (!value)
        return 0;
    const auto n = parseDecimalInteger(value);
    if (!n || *n < 0 || *n > maximum)
        return 0;
    return *n;
}

// Every handler runs inside expat: an allocation failure is turned into a stopped parse there.
template <typename Handler>
void guarded(void *d, Handler &&handler)
{
    auto *delegate = static_cast<DCFileListXMLDelegate *>(d);
    // Expat is a C library, so an exception must not unwind through its frames.
    try {
        handler(*delegate);
    } catch (const std::bad_alloc &) {
        delegate->noteMemoryExhausted();
    }
}

void XMLCALL onStart(void *d, const XML_Char *name, const XML_Char **atts)
{
    guarded(d, [&](DCFileListXMLDelegate &delegate) { delegate.startElement(name, atts); });
}
void XMLCALL onEnd(void *d, const XML_Char *)
{
    guarded(d, [](DCFileListXMLDelegate &delegate) { delegate.endElement(); });
}
void XMLCALL onText(void *d, const XML_Char *, int)
{
    guarded(d, [](DCFileListXMLDelegate &delegate) { delegate.characters(); });
}
void XMLCALL onCdata(void *d)
{
    guarded(d, [](DCFileListXMLDelegate &delegate) { delegate.cdata(); });
}
void XMLCALL onPI(void *d, const XML_Char *, const XML_Char *)
{
    guarded(d, [](DCFileListXMLDelegate &delegate) { delegate.processingInstruction(); });
}
void onDeclaration(void *d)
{
    guarded(d, [](DCFileListXMLDelegate &delegate) { delegate.declaration(); });
}
}

// The cap stays below INT32_MAX because node ids are 32-bit and the name sets store id + 1, which
// must not overflow.
DCFileListXMLDelegate::DCFileListXMLDelegate(const DCFileListLimits &limits, std::stop_token stop)
    : m_limits(limits), m_entryCap(std::min<qint64>(limits.entries, INT32_MAX - 1)), m_stop(std::move(stop))
{
}

void DCFileListXMLDelegate::attach(XML_Parser parser)
{
    m_parser = parser;
    // Expat hands this pointer back to each handler, so the delegate must stay at the same address
    // and outlive the parse.
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetStartCdataSectionHandler(parser, onCdata);
    XML_SetProcessingInstructionHandler(parser, onPI);
    XMLHardening::refuseDeclarations<onDeclaration>(parser);
}

void DCFileListXMLDelegate::noteMemoryExhausted() noexcept
{
    // Only sets a flag and stops the parser, with no allocation, since memory has just run out.
    // The flag also keeps a later fail() from recording an error.
    m_memoryExhausted = true;
    if (m_parser)
        XML_StopParser(m_parser, XML_FALSE);
}

void DCFileListXMLDelegate::fail(DCFileListError error)
{
    // The first error wins; later ones, including those from callbacks that still arrive after the
    // stop, do not replace it.
    if (!m_failure && !m_memoryExhausted)
        m_failure = std::move(error);
    if (m_parser)
        XML_StopParser(m_parser, XML_FALSE);
}

// Accepts one path component, with the limit counted in bytes. Testing single bytes is enough for
// the ASCII cases because every byte of a multi-byte UTF-8 character is 0x80 or above and cannot
// look like a slash or a control.
bool DCFileListXMLDelegate::isEntryName(std::string_view name, qint64 limit)
{
    if (name.empty() || name == "." || name == ".." || qint64(name.size()) > limit)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x20 || b == '/' || b == '\\' || b == 0x7F)
            return false;
        if (b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F)
            return false; // U+0080 to U+009F
        if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9))
            return false; // U+2028, U+2029
    }
    return true;
}

void DCFileListXMLDelegate::startElement(const char *name, const char **attributes)
{
    // Expat may still deliver some callbacks after XML_StopParser, so the handlers that change the
    // list check for a stopped parse themselves.
    if (m_failure || m_memoryExhausted)
        return;
    // Ignored elements nest as deep as any other, and the parser keeps state for each open one,
    // so every element, known or not, is held to the depth limit.
    if (qint64(m_stack.size()) + m_skipping >= m_limits.depth)
        return fail(DCFileListError::limitExceeded(ru("глубина вложенности")));
    // Inside an ignored element only the nesting is counted; names and attributes are not looked
    // at. For an unknown X holding one Y the counter goes 1, 2, 1, 0, and normal handling resumes
    // after X closes.
    if (m_skipping > 0) {
        ++m_skipping;
        return;
    }
    if (m_stop.stop_requested())
        return fail(DCFileListError::cancelled());
    const bool isDirectory = std::strcmp(name, "Directory") == 0;
    const bool isFile = !isDirectory && std::strcmp(name, "File") == 0;
    // An unknown element below the root is ignored with all it contains. At the root any name
    // passes on, so that rootRule can refuse a wrong one with its own message.
    if (!m_stack.empty() && !isDirectory && !isFile) {
        m_skipping = 1;
        return;
    }
    // The root counts as an entry too. The check comes before the name is examined, so at the cap
    // even an element that would have been skipped ends the parse.
    if (m_list.nodeCount() >= m_entryCap)
        return fail(DCFileListError::limitExceeded(ru("число файлов и папок")));
    // The limits apply to one element at a time, known and unknown attributes alike. Two values of
    // 16,384 bytes each pass singly, but together with their names they exceed the total of
    // 32,768.
    std::size_t count = 0, total = 0;
    EntryAttributes known;
    for (const char **a = attributes; *a; a += 2) {
        const std::size_t nameLength = std::strlen(a[0]);
        const std::size_t valueLength = std::strlen(a[1]);
        ++count;
        total += nameLength + valueLength;
        if (count > kMaxAttributes || nameLength > kMaxAttributeName || valueLength > kMaxAttributeValue
            || total > kMaxAttributesTotal)
            return fail(DCFileListError::limitExceeded(ru("размер или число атрибутов")));
        const std::string_view attributeName(a[0], nameLength);
        if (attributeName == "Name") {
            // The pointers refer to expat's own buffers and are valid only during this callback,
            // so whatever is kept must be copied into the list.
            known.name = a[1];
            known.nameLength = valueLength;
        } else if (attributeName == "Size") {
            known.size = a[1];
        } else if (attributeName == "TTH") {
            known.tth = a[1];
        } else if (attributeName == "Incomplete") {
            known.incomplete = a[1];
        } else if (nameLength == 2) {
            const char **slot = attributeName == "MV" ? &known.video
                : attributeName == "MA"               ? &known.audio
                : attributeName == "WH"               ? &known.resolution
                : attributeName == "BR"               ? &known.bitrate
                : attributeName == "TS"               ? &known.seconds
                                                      : nullptr;
            if (slot)
                *slot = a[1];
        }
    }
    if (m_stack.empty())
        rootRule(name, attributes);
    else
        entryRule(isDirectory, known);
}

// Checks everything on the root element before storing any of it, then creates node 0. The
// validating helpers have already recorded the error when they return nothing, so a plain return
// is enough here.
void DCFileListXMLDelegate::rootRule(const char *name, const char **attributes)
{
    const char *version = attribute(attributes, "Version");
    if (std::strcmp(name, "FileListing") != 0 || m_list.nodeCount() != 0 || !*attributes || !version
        || std::strcmp(version, "1") != 0)
        return fail(DCFileListError::invalidFormat(ru("ожидается FileListing версии 1")));
    const char *base = attribute(attributes, "Base");
    // A missing Base means the whole tree, the same as "/".
    const auto basePath = validatedBase(base ? base : "/");
    if (!basePath)
        return;
    // The CID is unpacked only to check its digits; the list keeps it as text.
    std::uint8_t unusedPacked[25];
    const char *cidValue = attribute(attributes, "CID");
    const auto hasCid = validatedHash(cidValue, "CID", unusedPacked);
    if (!hasCid)
        return;
    const auto cid = *hasCid ? std::optional<QString>(QString::fromLatin1(cidValue)) : std::nullopt;
    const char *generator = attribute(attributes, "Generator");
    const auto incomplete = flag(attribute(attributes, "Incomplete"));
    if (!incomplete)
        return;

    m_list.m_s->basePath = *basePath;
    m_list.m_s->cid = cid;
    if (generator)
        m_list.m_s->generator = QString::fromUtf8(generator);

    // The root is named after the last component of the base path: "/a/b/" leaves "a/b" and then
    // "b", while "/" keeps "/" as its name. rootName points into baseBytes, which must therefore
    // live until the text is appended.
    const QByteArray baseBytes = basePath->toUtf8();
    std::string_view rootName = "/";
    if (baseBytes.size() > 1) {
        const std::string_view inner(baseBytes.constData() + 1, std::size_t(baseBytes.size() - 2));
        rootName = inner.substr(inner.rfind('/') == std::string_view::npos ? 0 : inner.rfind('/') + 1);
    }
    DCFileList::PackedNode node{};
    node.parent = -1;
    node.nameOffset = m_list.appendText(rootName);
    node.nameLength = std::uint16_t(rootName.size());
    node.flags = DCFileList::IsDirectory;
    // A base below "/" describes only part of the tree, so the root is marked incomplete whatever
    // the attribute says.
    if (*incomplete || baseBytes.size() > 1)
        node.flags |= DCFileList::IsIncomplete;
    m_list.m_s->nodes.push_back(node);
    m_stack.push_back(0);
    // Path lengths are in UTF-8 bytes and a folder's length includes its closing slash. From "/"
    // (1), folder "ab" gives 4 and file "c" in it gives 5, the length of "/ab/c".
    m_pathLengths.push_back(baseBytes.size());
    if (m_childNames.empty())
        m_childNames.emplace_back();
}

// Validates one file or folder and appends it only once all checks have passed. The order matters:
// a bad or repeated name is skipped before Size and TTH are read, so broken values on such an
// entry do not fail the list.
void DCFileListXMLDelegate::entryRule(bool isDirectory, const EntryAttributes &attributes)
{
    const std::int32_t parentId = m_stack.back();
    // A file cannot hold entries. Anything nested in one is skipped and counted once, however much
    // lies below it.
    if (!(m_list.m_s->nodes[std::size_t(parentId)].flags & DCFileList::IsDirectory)) {
        ++m_list.skipped;
        m_skipping = 1;
        return;
    }
    if (!attributes.name)
        return fail(DCFileListError::invalidFormat(ru("нет имени файла или папки")));
    const std::string_view name(attributes.name, attributes.nameLength);
    if (!isEntryName(name, m_limits.nameBytes)) {
        ++m_list.skipped;
        m_skipping = 1;
        return;
    }
    // Each open level has its own set, so names clash only within one folder. Files and folders
    // share it, the comparison is by exact bytes ("A" and "a" differ), and the first entry wins.
    NameSet &names = m_childNames[m_stack.size() - 1];
    const auto hash = std::uint32_t(m_hash(name));
    if (nameSetContains(names, name, hash)) {
        ++m_list.skipped;
        m_skipping = 1;
        return;
    }
    const qint64 pathLength = m_pathLengths.back() + qint64(name.size()) + (isDirectory ? 1 : 0);
    if (pathLength > m_limits.pathBytes)
        return fail(DCFileListError::limitExceeded(ru("длина удалённого пути")));

    DCFileList::PackedNode node{};
    node.childStartOrMedia = -1;
    // Size and TTH are read for files only. A folder starts at zero and gets its totals from its
    // children as they close.
    if (!isDirectory) {
        const auto size = validatedSize(attributes.size);
        if (!size)
            return;
        const auto tth = validatedHash(attributes.tth, "TTH", node.tth);
        if (!tth)
            return;
        node.size = *size;
        node.fileCount = 1;
        if (*tth)
            node.flags |= DCFileList::HasTTH;
    } else {
        node.flags |= DCFileList::IsDirectory;
        node.childStartOrMedia = 0;
    }
    const auto incomplete = flag(attributes.incomplete);
    if (!incomplete)
        return;
    if (*incomplete)
        node.flags |= DCFileList::IsIncomplete;
    if (!isDirectory)
        node.childStartOrMedia = media(attributes);

    const auto id = std::int32_t(m_list.nodeCount());
    // Ids grow by one per stored node, so this equality holds just once per list.
    if (id == kReserveFrom) {
        m_reserve = std::make_unique<PageReserve>(kListPage);
        m_list.m_s->reserve = m_reserve.get();
        m_list.m_s->nodes.drawFrom(m_reserve.get());
    }
    // Insert before m_childNames grows below: emplace_back may move the sets and leave the `names`
    // reference dangling.
    nameSetInsert(names, hash, id);
    node.parent = parentId;
    node.nameOffset = m_list.appendText(name);
    node.nameLength = std::uint16_t(name.size());
    m_list.m_s->nodes.push_back(node);
    ++m_list.m_s->nodes[std::size_t(parentId)].childCount;
    m_stack.push_back(id);
    m_pathLengths.push_back(pathLength);
    // Sets are reused by depth, so one is added only when the list goes deeper than before. Files
    // get a level too, which keeps the index equal to the stack depth.
    if (m_childNames.size() < m_stack.size())
        m_childNames.emplace_back();
}

void DCFileListXMLDelegate::endElement()
{
    if (m_failure || m_memoryExhausted)
        return;
    if (m_skipping > 0) {
        --m_skipping;
        return;
    }
    if (m_stack.empty())
        return;
    const std::int32_t id = m_stack.back();
    m_stack.pop_back();
    m_pathLengths.pop_back();
    // After the pop, the stack size is the index of the set that held the closed entry's children.
    // It must be emptied before the next sibling uses the same level.
    resetNameSet(m_childNames[m_stack.size()]);
    if (m_stop.stop_requested())
        return fail(DCFileListError::cancelled());
    const DCFileList::PackedNode &node = m_list.m_s->nodes[std::size_t(id)];
    // Only the root has no parent, so reaching it means that the whole listing was read.
    if (node.parent < 0) {
        m_completed = true;
        return;
    }
    DCFileList::PackedNode &parent = m_list.m_s->nodes[std::size_t(node.parent)];
    // Children close before their parent, so a node's totals are final when they are added here. A
    // file of 5 bytes in folder A adds 5 bytes and 1 file to A, and closing A passes the same on
    // to the root.
    if (__builtin_add_overflow(parent.size, node.size, &parent.size)
        || __builtin_add_overflow(parent.fileCount, node.fileCount, &parent.fileCount))
        return fail(DCFileListError::invalidFormat(ru("переполнение суммарного размера")));
    // Incompleteness travels upwards one level per close, so a single partial entry marks every
    // folder above it.
    if (node.flags & DCFileList::IsIncomplete)
        parent.flags |= DCFileList::IsIncomplete;
}

void DCFileListXMLDelegate::characters()
{
    // Text content is ignored, but checking here lets a cancel take effect during long runs of
    // text and inside skipped elements.
    if (!m_failure && !m_memoryExhausted && m_stop.stop_requested())
        fail(DCFileListError::cancelled());
}

void DCFileListXMLDelegate::cdata() { fail(DCFileListError::invalidFormat(ru("CDATA не поддерживается"))); }

void DCFileListXMLDelegate::processingInstruction()
{
    fail(DCFileListError::invalidFormat(ru("инструкции обработки XML не поддерживаются")));
}

void DCFileListXMLDelegate::declaration() { fail(DCFileListError::forbiddenXML()); }

DCFileList DCFileListXMLDelegate::takeList()
{
    // The list outlives the delegate, so its raw pointers to the page reserve are cleared before
    // the reserve is destroyed.
    m_list.m_s->reserve = nullptr;
    m_list.m_s->nodes.drawFrom(nullptr);
    m_reserve.reset();
    m_list.finishChildren();
    return std::move(m_list);
}

bool DCFileListXMLDelegate::nameSetContains(NameSet &set, std::string_view name, std::uint32_t hash) const
{
    // An empty table has no slots, and size - 1 would wrap round to a huge mask.
    if (set.table.empty())
        return false;
    const std::size_t mask = set.table.size() - 1;
    // Linear probing from the hash's home slot. The loop ends because inserting keeps at least
    // half the slots free, so an empty one is always met. The hash is compared first, and the
    // stored name is read only when it matches.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &s = set.table[i];
        if (s.idPlusOne == 0)
            return false;
        if (s.hash == hash && m_list.nameUtf8(s.idPlusOne - 1) == name)
            return true;
    }
}

void DCFileListXMLDelegate::nameSetInsert(NameSet &set, std::uint32_t hash, std::int32_t id)
{
    // The table starts at 16 slots and doubles before it would be more than half full: 8 names fit
    // in 16 slots, the ninth moves to 32. The size stays a power of two, which masking relies on:
    // hash 35 in 16 slots starts at 35 & 15 = 3.
    if ((set.count + 1) * 2 > set.table.size()) {
        std::vector<Slot> bigger(std::max<std::size_t>(16, set.table.size() * 2), Slot{0, 0});
        const std::size_t mask = bigger.size() - 1;
        for (const Slot &s : set.table) {
            if (s.idPlusOne == 0)
                continue;
            // The stored hash gives the new place, so growing does not need to read the names
            // again.
            std::size_t i = s.hash & mask;
            while (bigger[i].idPlusOne != 0)
                i = (i + 1) & mask;
            bigger[i] = s;
        }
        set.table.swap(bigger);
    }
    const std::size_t mask = set.table.size() - 1;
    std::size_t i = hash & mask;
    while (set.table[i].idPlusOne != 0)
        i = (i + 1) & mask;
    // The id is stored plus one so that zero can mark a free slot, since id 0 is valid. The caller
    // must have checked for duplicates, as none are looked for here.
    set.table[i] = Slot{hash, id + 1};
    ++set.count;
}

void DCFileListXMLDelegate::resetNameSet(NameSet &set)
{
    // Closing a file or an empty folder ends here, without touching the table.
    if (set.count == 0)
        return;
    // Big tables are given back so that one huge folder does not keep its table for the rest
    // of the list, nor make every later small folder pay for clearing it.
    if (set.table.size() > 256)
        std::vector<Slot>().swap(set.table);
    else
        std::fill(set.table.begin(), set.table.end(), Slot{0, 0});
    set.count = 0;
}

std::optional<QString> DCFileListXMLDelegate::validatedBase(const char *value)
{
    const std::string_view v(value);
    if (qint64(v.size()) > m_limits.pathBytes) {
        fail(DCFileListError::limitExceeded(ru("длина базового пути")));
        return std::nullopt;
    }
    if (v.empty() || v.front() != '/' || v.back() != '/') {
        fail(DCFileListError::invalidFormat(ru("Base должен быть абсолютным путём папки")));
        return std::nullopt;
    }
    if (v.size() > 1) {
        // The outer slashes are cut off and each part is checked as an entry name. "/a/b/" checks
        // "a" and then "b"; "/a//b/" fails on the empty part between the slashes.
        std::string_view inner = v.substr(1, v.size() - 2);
        for (;;) {
            const std::size_t slash = inner.find('/');
            if (!isEntryName(inner.substr(0, slash), m_limits.nameBytes)) {
                fail(DCFileListError::invalidFormat(ru("имя должно быть одним безопасным компонентом пути")));
                return std::nullopt;
            }
            if (slash == std::string_view::npos)
                break;
            inner.remove_prefix(slash + 1);
        }
    }
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// Three results: nothing after a recorded failure, false when the attribute is absent, true when
// `packed` holds all 25 bytes. The buffer may be partly meaningless after a failure, so the caller
// must drop it.
std::optional<bool> DCFileListXMLDelegate::validatedHash(const char *value, const char *label, std::uint8_t *packed)
{
    if (!value)
        return false;
    const std::string_view v(value);
    bool ok = v.size() == 39;
    if (ok) {
        // Eight digits make 40 bits, five whole bytes; the last seven digits fill the last five
        // bytes but for five zero bits.
        std::uint8_t bad = 0;
        for (std::size_t group = 0; group < 5; ++group) {
            std::uint64_t bits = 0;
            for (std::size_t k = 0; k < 8; ++k) {
                const std::size_t i = group * 8 + k;
                // A 40th digit of zero completes the last group: 39 digits make 195 bits, which is
                // 24 bytes and the top three bits of the 25th.
                const std::uint8_t digit = i < 39 ? kBase32Digits[static_cast<unsigned char>(v[i])] : 0;
                // Valid digits are below 32 and 0xFF is not, so OR-ing them all together lets one
                // comparison after the loop find any bad digit.
                bad |= digit;
                bits = bits << 5 | (digit & 31u);
            }
            // Takes the 40 bits out highest byte first. The group "BAAAAAAA" has the value 1
            // shifted left by 35, so its first byte is 8 and the others are 0.
            for (std::size_t k = 0; k < 5; ++k)
                packed[group * 5 + k] = std::uint8_t(bits >> (32 - 8 * k));
        }
        ok = bad < 32;
    }
    if (!ok) {
        fail(DCFileListError::invalidFormat(ru("некорректный {0}", label)));
        return std::nullopt;
    }
    return true;
}

std::optional<qint64> DCFileListXMLDelegate::validatedSize(const char *value)
{
    std::optional<qint64> size;
    // Size is required, and a leading sign is refused before parsing, so even "+5" and "-0" fail
    // the list.
    if (value && *value && value[0] != '+' && value[0] != '-')
        size = parseDecimalInteger(value);
    if (!size)
        fail(DCFileListError::invalidFormat(ru("Size должен быть целым неотрицательным числом байт")));
    return size;
}

std::optional<bool> DCFileListXMLDelegate::flag(const char *value)
{
    // Only the exact texts "0" and "1" are accepted, and a missing attribute counts as "0". An
    // empty result means the failure is already recorded.
    if (!value || std::strcmp(value, "0") == 0)
        return false;
    if (std::strcmp(value, "1") == 0)
        return true;
    fail(DCFileListError::invalidFormat(ru("Incomplete должен быть 0 или 1")));
    return std::nullopt;
}

// Stores the media details of a file and returns their index, or -1 when there is nothing worth
// keeping. Overlong texts are shortened, not refused.
std::int32_t DCFileListXMLDelegate::media(const EntryAttributes &attributes)
{
    const auto text = [](const char *value) { return value ? std::string_view(value) : std::string_view(); };
    const std::string_view video = text(attributes.video);
    const std::string_view audio = text(attributes.audio);
    const std::string_view resolution = text(attributes.resolution);
    const qint64 bitrate = boundedNumber(attributes.bitrate, 1'000'000);
    const qint64 seconds = boundedNumber(attributes.seconds, 2'592'000);
    const std::size_t videoLength = graphemePrefix(video, 64);
    const std::size_t audioLength = graphemePrefix(audio, 64);
    const std::size_t resolutionLength = graphemePrefix(resolution, 16);
    if (videoLength == 0 && audioLength == 0 && resolutionLength == 0 && bitrate == 0 && seconds == 0)
        return -1;
    // The three texts are stored as one run with a single offset, and their lengths are what
    // separates them again. "h264", "aac" and "1280x720" become "h264aac1280x720" with lengths 4,
    // 3 and 8, so the order here must match the order in which they are read.
    std::string joined;
    joined.reserve(videoLength + audioLength + resolutionLength);
    joined.append(video.substr(0, videoLength)).append(audio.substr(0, audioLength));
    joined.append(resolution.substr(0, resolutionLength));
    DCFileList::PackedMedia m{};
    m.offset = m_list.appendText(joined);
    m.videoLength = std::uint16_t(videoLength);
    m.audioLength = std::uint16_t(audioLength);
    m.resolutionLength = std::uint16_t(resolutionLength);
    m.bitrate = std::int32_t(bitrate);
    m.seconds = std::int32_t(seconds);
    m_list.m_s->media.push_back(m);
    return std::int32_t(m_list.m_s->media.size() - 1);
}
