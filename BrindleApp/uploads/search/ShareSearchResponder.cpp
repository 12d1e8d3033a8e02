/*
 * Answers searches that arrive from hubs, using an index of the shared files. A change in the
 * share schedules a rebuild on a small thread pool, and the finished index is swapped in as a
 * whole. Incoming searches are logged, queued as batches and taken one batch at a time: matching
 * runs on the pool with copies of what it needs, then the results go out through the hub session
 * or as rate-limited UDP datagrams. Coroutines carry both paths, so after a wait they check again
 * that the responder is alive and their work is still current. Ids given at logging time let the
 * answer counts find their log entries later.
 */
#include "BrindleApp/uploads/search/ShareSearchResponder.h"

#include "BrindleApp/hubs/HubBrowserStore.h"
#include "BrindleApp/peers/PeerFileListClient.h"
#include "BrindleApp/share/ShareStore.h"
#include "BrindleApp/uploads/UploadRequests.h"
#include "BrindleApp/uploads/UploadServer.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QStringEncoder>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Index builds and batch matching: background work that must not compete with the interface.
QThreadPool &searchPool()
{
    // Created on first use and never deleted, so no static destructor has to wait for running jobs
    // at exit. With two threads, a long index build still leaves one for matching.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

// Returns nothing when the text cannot be written as UTF-8; for the other encodings the result of
// the code page conversion is passed on as it is.
std::optional<QByteArray> encoded(const QString &text, HubTextEncoding encoding)
{
    if (encoding != HubTextEncoding::utf8)
        return HubTextEncodings::encodeCodePage(encoding, text);
    // Stateless makes a high surrogate at the very end an error at once; a stateful encoder would
    // hold it back for a next call and report nothing.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt; // a lone surrogate has no UTF-8 form
    return bytes;
}

QString endpointText(const HubEndpoint &e) { return e.ip() + u':' + QString::number(e.port()); }

} // namespace

// Binds the responder to the live objects through guarded pointers, so each closure can still be
// called after the store or server is gone: the directories become nullopt, the slot numbers 0,
// and watching does nothing.
ShareSearchResponder::Sources ShareSearchResponder::Sources::of(ShareStore &share, UploadServer &server)
{
    Sources s;
    QPointer<ShareStore> store(&share);
    QPointer<UploadServer> uploads(&server);
    s.directories = [store]() -> std::optional<QList<ShareSearchIndex::Directory>> {
        // No catalog is told apart from an empty share: nullopt makes the rebuild drop the index,
        // while an empty list builds an index without files.
        if (!store || !store->catalog())
            return std::nullopt;
        return store->servableDirectories();
    };
    s.watch = [store](QObject *context, std::function<void()> changed) {
        if (!store)
            return;
        // The connections belong to the context object, so they end with it and the callback
        // cannot reach a destroyed responder.
        QObject::connect(store, &ShareStore::catalogChanged, context, changed);
        QObject::connect(store, &ShareStore::outdatedCountChanged, context, changed);
        QObject::connect(store, &ShareStore::foldersChanged, context, changed);
    };
    s.slotCount = [uploads] { return uploads ? uploads->slotBook().slotCount() : 0; };
    s.running = [uploads] { return uploads ? uploads->slotBook().running() : 0; };
    return s;
}

ShareSearchResponder::ShareSearchResponder(Sources sources, Send send, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_send(std::move(send))
{
    // Changes are watched before the first build is scheduled, so one that comes in between simply
    // starts a newer generation.
    if (m_sources.watch)
        m_sources.watch(this, [this] { scheduleRebuild(); });
    scheduleRebuild();
}

ShareSearchResponder::~ShareSearchResponder() = default;

// ---- index rebuilds ----

void ShareSearchResponder::scheduleRebuild()
{
    // Only the newest schedule lands: every older job sees a newer generation and drops out.
    rebuildTask(this, ++m_rebuildGeneration);
}

// Takes a guarded pointer instead of using this, because the responder may be destroyed at either
// wait. The generation is compared after both: the first check merges bursts of changes, the
// second discards a build that became outdated while it ran.
QCoro::Task<> ShareSearchResponder::rebuildTask(QPointer<ShareSearchResponder> self, quint64 generation)
{
    // Even a zero sleep returns to the event loop. If three signals fire in a row, generations 1,
    // 2 and 3 are all waiting here, and only 3 goes on to read the directories.
    co_await QCoro::sleepFor(0ms);
    if (!self || self->m_rebuildGeneration != generation)
        co_return;
    std::optional<QList<ShareSearchIndex::Directory>> directories =
        self->m_sources.directories ? self->m_sources.directories() : std::nullopt;
    // Without an index, handle() still logs and counts searches but queues none, and batches
    // already queued are dropped by answerBatch().
    if (!directories) {
        self->m_index.reset();
        emit self->indexChanged();
        co_return;
    }
    // The directory list is read on this side and moved into the job, so the worker never touches
    // the share store.
    QFuture<std::shared_ptr<const ShareSearchIndex>> building =
        QtConcurrent::run(&searchPool(), [dirs = std::move(*directories)] {
            return std::shared_ptr<const ShareSearchIndex>(std::make_shared<ShareSearchIndex>(dirs));
        });
    std::shared_ptr<const ShareSearchIndex> built = co_await building;
    // A superseded build is not cancelled, it runs to its end and its result is dropped here. The
    // previous index stays in use until the newer build lands.
    if (!self || self->m_rebuildGeneration != generation)
        co_return;
    self->m_index = std::move(built);
    ++self->m_builds;
    emit self->indexChanged();
}

// ---- intake ----

void ShareSearchResponder::attach(const std::vector<HubBrowserStore *> &stores)
{
    for (HubBrowserStore *store : stores) {
        // A store whose hook is already set is left alone, so calling attach() again with the same
        // stores is harmless and does not replace another handler.
        if (!store || store->onIncomingSearches)
            continue;
        QPointer<ShareSearchResponder> self(this);
        store->onIncomingSearches = [self](HubBrowserStore *from, const std::vector<HubIncomingSearch> &searches) {
            if (self)
                self->handle(searches, from);
        };
    }
}

// Logs and counts the searches first, then decides whether they can be answered. The log therefore
// also shows searches received while there is no index, no slot or no usable favorite; their
// answer count stays unset.
void ShareSearchResponder::handle(const std::vector<HubIncomingSearch> &searches, HubBrowserStore *from)
{
    m_received += qint64(searches.size());
    m_receivedByRoot += std::count_if(searches.begin(), searches.end(), [](const auto &s) { return s.type == 9; });
    std::vector<qint64> ids = record(searches, from);
    emit changed();

    if (!m_index || !from)
        return;
    const auto &snapshot = from->snapshot();
    if (!snapshot || !snapshot->share || snapshot->share->slotCount == 0)
        return;
    const std::optional<HubFavorite> favorite = from->favoriteForCurrentConnection();
    if (!favorite)
        return;
    const std::optional<HubTextEncoding> encoding = hubTextEncodingFromRawValue(favorite->encoding);
    if (!encoding)
        return;
    const std::optional<HubEndpoint> hub = from->session() ? from->session()->endpoint() : std::nullopt;
    if (!hub)
        return;

    // The limit counts waiting searches, not batches. With room for 3 and 5 arriving, the first 3
    // are queued and the last 2 are dropped, though all 5 were counted as received.
    const qint64 room = queueLimit - m_queued;
    if (room <= 0 || searches.empty())
        return;
    const auto taken = size_t(std::min<qint64>(room, qint64(searches.size())));
    Batch batch;
    batch.store = from;
    batch.connection = from->connectionID();
    batch.searches.assign(searches.begin(), searches.begin() + qsizetype(taken));
    // Nickname, encoding and hub address are copied now, so the batch is answered with the values
    // that held when its searches came in.
    batch.nickname = favorite->nickname;
    batch.encoding = *encoding;
    batch.hub = endpointText(*hub);
    batch.loopbackHub = from->activeAddress() && from->activeAddress()->host() == QStringLiteral("127.0.0.1");
    // Position i in seen must belong to search i. The list can be shorter than the batch, since
    // record() gives out at most logLimit ids, but it must not be longer.
    ids.resize(std::min(ids.size(), taken));
    batch.seen = std::move(ids);
    enqueue(std::move(batch));
}

// Starts a matcher only when none is running; otherwise the running one finds the batch when it
// next looks at the queue.
void ShareSearchResponder::enqueue(Batch batch)
{
    m_queued += qint64(batch.searches.size());
    m_queue.push_back(std::move(batch));
    if (!m_matching) {
        // Set before the call because the coroutine starts running at once. If it empties the
        // queue without ever waiting, it clears the flag itself, and setting it afterwards would
        // leave it true with no matcher running.
        m_matching = true;
        matcherTask(this);
    }
}

// Returns the ids of the logged searches in the order of the input, for noteAnswers() to use once
// the batch is done.
std::vector<qint64> ShareSearchResponder::record(const std::vector<HubIncomingSearch> &searches,
                                                 const HubBrowserStore *from)
{
    std::vector<qint64> ids;
    if (searches.empty())
        return ids;
    const size_t count = std::min(searches.size(), size_t(logLimit));
    const QDateTime at = QDateTime::currentDateTime();
    const QString hub = from ? from->title() : QString();
    std::vector<Seen> block;
    block.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const HubIncomingSearch &s = searches[i];
        // The answer count starts as nullopt, meaning no outcome yet, which differs from 0, a
        // search that was processed and got no answer.
        Seen entry{++m_seenSeq, at, hub, s.nick, s.terms.mid(0, loggedTerms), s.tth, s.passive, std::nullopt};
        ids.push_back(entry.id);
        block.push_back(std::move(entry));
    }
    // The newest batch goes to the front while its own searches keep their order of arrival.
    // Cutting the tail then removes entries of the oldest batches.
    m_seen.insert(m_seen.begin(), block.begin(), block.end());
    if (m_seen.size() > size_t(logLimit))
        m_seen.resize(size_t(logLimit));
    return ids;
}

void ShareSearchResponder::noteAnswers(const Batch &batch, const std::map<int, int> &counts)
{
    for (size_t i = 0; i < batch.seen.size(); ++i) {
        // Entries are found by id because later batches shift their positions. One that was cut
        // off or cleared in the meantime is skipped.
        const auto entry = std::find_if(m_seen.begin(), m_seen.end(), [&](const Seen &s) { return s.id == batch.seen[i]; });
        if (entry == m_seen.end())
            continue;
        const auto count = counts.find(int(i));
        entry->answers = count == counts.end() ? 0 : count->second;
    }
    emit changed();
}

void ShareSearchResponder::clearSeen()
{
    if (m_seen.empty())
        return;
    // The id sequence is not reset, so a batch still being matched cannot write its counts into
    // entries logged after the clearing.
    m_seen.clear();
    emit changed();
}

// Counts terms over the logged searches, leaving out those by TTH. A term repeated within one
// search counts each time.
QList<std::pair<QString, int>> ShareSearchResponder::popularTerms(int limit) const
{
    QHash<QString, int> counted;
    for (const Seen &entry : m_seen) {
        if (entry.tth)
            continue;
        for (const QString &term : entry.terms) {
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, term);
            int characters = 0;
            // Counts user-visible characters, not UTF-16 units, and stops at three. A term of two
            // letters with a combining accent on each has four units but only two characters, so
            // it is left out.
            while (graphemes.toNextBoundary() >= 0 && characters < 3)
                ++characters;
            if (characters >= 3)
                ++counted[term];
        }
    }
    QList<std::pair<QString, int>> pairs;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        pairs.append({it.key(), it.value()});
    // Equal counts are ordered by the term itself, since the hash would otherwise return ties in a
    // changing order.
    std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    // The clamp matters for a negative limit: mid() takes a length of -1 as everything up to the
    // end, while here it gives an empty list.
    return pairs.mid(0, std::max(0, limit));
}

// ---- answering ----

QCoro::Task<> ShareSearchResponder::matcherTask(QPointer<ShareSearchResponder> self)
{
    // Handles one batch at a time, and checks the guarded pointer at the top of each round because
    // the responder may have been destroyed during the last wait.
    for (;;) {
        if (!self)
            co_return;
        if (self->m_queue.empty()) {
            self->m_matching = false;
            co_return;
        }
        Batch batch = std::move(self->m_queue.front());
        self->m_queue.pop_front();
        // The room is given back as the batch leaves the queue, so searches being matched no
        // longer count against queueLimit.
        self->m_queued -= qint64(batch.searches.size());
        co_await self->answerBatch(std::move(batch));
    }
}

// Asked before matching and again after it. The connection id rejects a store that has since
// reconnected under another id, so answers do not end up in a session that never asked.
bool ShareSearchResponder::stillAnswerable(const Batch &batch)
{
    HubBrowserStore *store = batch.store.data();
    if (!store || !store->isConnected() || store->connectionID() != batch.connection)
        return false;
    const auto &snapshot = store->snapshot();
    return snapshot && snapshot->share && snapshot->share->slotCount != 0;
}

// Collects everything the worker needs, matches on the pool, then delivers back on this side,
// where the hub store and the counters are used.
QCoro::Task<> ShareSearchResponder::answerBatch(Batch batch)
{
    if (!m_index || !stillAnswerable(batch))
        co_return;
    const QList<PartialShare::Offer> unfinished = partial ? partial() : QList<PartialShare::Offer>{};
    const int total = m_sources.slotCount ? m_sources.slotCount() : 0;
    // Running uploads can exceed the slots, for example after the slot count was lowered: 3 slots
    // with 4 running gives 0 free, not -1.
    const int free = std::max(0, total - (m_sources.running ? m_sources.running() : 0));
    const bool active = batch.store->snapshot()->activeEndpoint.has_value();
    QPointer<ShareSearchResponder> self(this);
    // The captured shared pointer keeps this index alive even if a rebuild replaces m_index while
    // the job runs.
    QFuture<Matched> matching = QtConcurrent::run(
        &searchPool(), [searches = batch.searches, index = m_index, nickname = batch.nickname, hub = batch.hub,
                        encoding = batch.encoding, free, total, active, unfinished] {
            return answer(searches, *index, nickname, hub, encoding, free, total, active, unfinished);
        });
    Matched matched = co_await matching;
    if (!self || !stillAnswerable(batch))
        co_return;

    const auto byRoot = std::count_if(batch.searches.begin(), batch.searches.end(), [](const auto &s) { return s.type == 9; });
    qCDebug(lcSharing, "%ld searches, %ld by root: %ld passive and %ld UDP answers", long(batch.searches.size()),
            long(byRoot), long(matched.passive.size()), long(matched.datagrams.size()));

    // Both lists run parallel to the matched replies and record which ones really went out, for
    // answeredCounts().
    std::vector<bool> sent(matched.datagrams.size(), false);
    std::vector<bool> handed(matched.passive.size(), false);
    qint64 delivered = 0;
    for (std::size_t i = 0; i < matched.passive.size(); ++i) {
        Passive &p = matched.passive[i];
        // Taken before the answers are moved into the call below, after which the list can no
        // longer be counted.
        const auto count = qint64(p.answers.size());
        handed[i] = batch.store->answerSearch(p.nickname, std::move(p.answers), p.legacy, p.listens);
        if (handed[i])
            delivered += count;
        qCInfo(lcSharing, "%ld results for passive %s through the hub%s", long(count), qUtf8Printable(p.nickname),
               handed[i] ? "" : ": not sent, the hub session cannot take them");
    }
    for (std::size_t i = 0; i < matched.datagrams.size(); ++i) {
        const auto &[endpoint, bytes] = matched.datagrams[i];
        // Called once per datagram, because a positive result already uses up a place in the rate
        // limit.
        if (mayReach(endpoint, batch.loopbackHub)) {
            if (m_send)
                m_send(bytes, endpoint);
            ++delivered;
            sent[i] = true;
            qCInfo(lcSharing, "result sent by UDP to %s:%ld", qUtf8Printable(endpoint.ip()), long(endpoint.port()));
        } else {
            ++m_refused;
            qCInfo(lcSharing, "result for %s:%ld not sent: address or rate refused", qUtf8Printable(endpoint.ip()),
                   long(endpoint.port()));
        }
    }
    const std::map<int, int> counts = answeredCounts(matched, sent, handed);
    noteAnswers(batch, counts);
    qint64 rootAnswers = 0;
    for (const auto &[position, count] : counts)
        if (count >= 1 && batch.searches[size_t(position)].type == 9)
            rootAnswers += count;
    if (delivered > 0)
        m_answered += delivered;
    // Capped by what this batch delivered, so the by-root total never grows by more than the
    // overall total.
    if (rootAnswers >= 1)
        m_answeredByRoot += std::min(delivered, rootAnswers);
    emit changed();
}

// Corrects the match counts by what was delivered. If search 4 matched 3 files and only 2
// datagrams were let through, its count goes from 3 to 0 and then up to 2.
std::map<int, int> ShareSearchResponder::answeredCounts(const Matched &matched, const std::vector<bool> &sent,
                                                       const std::vector<bool> &handed)
{
    // Answers by UDP count only once they are sent: a reply the address or rate limit holds
    // back answered nobody; so do answers the hub session did not take.
    std::map<int, int> counts = matched.counts;
    for (std::size_t i = 0; i < matched.passiveSearch.size(); ++i)
        if (i >= handed.size() || !handed[i])
            counts[matched.passiveSearch[i]] = 0;
    // All UDP searches are zeroed before any sent datagram is counted. Since a search appears here
    // once per datagram, doing both in one loop would wipe counts already made.
    for (const int position : matched.datagramSearch)
        counts[position] = 0;
    for (std::size_t i = 0; i < matched.datagramSearch.size() && i < sent.size(); ++i)
        if (sent[i])
            ++counts[matched.datagramSearch[i]];
    return counts;
}

// Runs on a pool thread and works only on its arguments. Each reply is stored with the position of
// its search in a parallel list, so delivery can later be credited to the right search.
ShareSearchResponder::Matched ShareSearchResponder::answer(const std::vector<HubIncomingSearch> &searches,
                                                           const ShareSearchIndex &index, const QString &nickname,
                                                           const QString &hub, HubTextEncoding encoding, int free,
                                                           int total, bool active,
                                                           const QList<PartialShare::Offer> &unfinished)
{
    Matched matched;
    for (size_t p = 0; p < searches.size(); ++p) {
        const HubIncomingSearch &search = searches[p];
        // Entered up front, so a search skipped below is still reported, with 0 answers.
        matched.counts[int(p)] = 0;
        // Two passive users can never connect: a searcher that does not listen is only worth
        // answering while we do. One answered through the hub may still listen (as on ADC hubs).
        if (!active && !search.searcherListens())
            continue;
        const int limit = search.passive ? passiveAnswers : activeAnswers;
        std::vector<HubSearchAnswer> answers;
        for (const ShareSearchIndex::File &file : index.answers(search, limit)) {
            HubSearchAnswer a{file.size, free, total, file.root, file.path};
            // An answer that cannot be formed into a valid line is left out. The limit was applied
            // before this, so fewer than limit answers may remain.
            if (a.line().ok())
                answers.push_back(std::move(a));
        }
        // Unfinished downloads are offered only for a search by TTH that found no complete file,
        // and then as a single answer.
        if (answers.empty() && search.tth) {
            const auto offer = std::find_if(unfinished.begin(), unfinished.end(),
                                            [&](const PartialShare::Offer &o) { return o.tth == *search.tth; });
            if (offer != unfinished.end()) {
                HubSearchAnswer a{offer->size, free, total, offer->tth, offer->name};
                if (a.line().ok())
                    answers.push_back(std::move(a));
            }
        }
        if (answers.empty())
            continue;
        matched.counts[int(p)] = int(answers.size());
        const bool legacy = search.legacy.value_or(false);
        // A passive search with a nick gets all its answers in one reply through the hub.
        // Otherwise an address is needed, and each answer becomes a datagram of its own.
        if (search.passive && search.nick) {
            matched.passive.push_back({*search.nick, std::move(answers), legacy, search.searcherListens()});
            matched.passiveSearch.push_back(int(p));
        } else if (search.ip) {
            // The clamp comes before narrowing to int, where 4294967708 would wrap round to the
            // valid port 412. Both bounds lie outside the range of ports, so an impossible port
            // stays impossible.
            const auto endpoint = HubEndpoint::make(*search.ip, int(std::clamp<qint64>(search.port, -1, 65536)));
            if (!endpoint)
                continue;
            // An answer that cannot be encoded or is too long is skipped alone; the other answers
            // to the same search still go out.
            for (const HubSearchAnswer &a : answers)
                if (auto bytes = datagram(a, nickname, hub, encoding, legacy)) {
                    matched.datagrams.emplace_back(*endpoint, std::move(*bytes));
                    matched.datagramSearch.push_back(int(p));
                }
        }
    }
    return matched;
}

// Builds one reply: $SR, nickname and path, then after a byte 5 the size and slots such as 5000
// 2/3, and after another byte 5 the TTH and the hub address, closed by a bar. The three parts are
// encoded separately because the path may need another encoding than the rest.
std::optional<QByteArray> ShareSearchResponder::datagram(const HubSearchAnswer &answer, const QString &nickname,
                                                         const QString &hub, HubTextEncoding encoding, bool legacy)
{
    // Only the path changes to windows1251 for a legacy searcher on a UTF-8 hub; nickname and tail
    // keep the encoding of the hub.
    const HubTextEncoding pathEncoding =
        legacy && encoding == HubTextEncoding::utf8 ? HubTextEncoding::windows1251 : encoding;
    const auto head = encoded(QStringLiteral("$SR ") + nickname + u' ', encoding);
    const auto path = encoded(answer.path, pathEncoding);
    const QString tailText = QChar(5) + QString::number(answer.size) + u' ' + QString::number(answer.freeSlots) + u'/' +
                             QString::number(answer.totalSlots) + QChar(5) + QStringLiteral("TTH:") + answer.root +
                             QStringLiteral(" (") + hub + QStringLiteral(")|");
    const auto tail = encoded(tailText, encoding);
    if (!head || !path || !tail)
        return std::nullopt;
    // Measured in encoded bytes, not characters: a Cyrillic letter takes two bytes in UTF-8 but
    // one in windows1251.
    if (head->size() + path->size() + tail->size() > datagramLimit)
        return std::nullopt;
    return *head + *path + *tail;
}

// Decides on one datagram and, when it allows it, records the send. Port and address are checked
// first, so a reply refused for those reasons uses up nothing of the rate limit.
bool ShareSearchResponder::mayReach(const HubEndpoint &endpoint, bool loopbackHub)
{
    // Ports up to 1023 are refused except 412, so 411 fails while 412 and 1024 pass on to the next
    // check.
    if (endpoint.port() <= 1023 && endpoint.port() != 412)
        return false;
    if (!PeerFileListClient::validateEndpoint(endpoint, loopbackHub).ok())
        return false;
    const Clock::time_point at = now();
    const auto expired = [at](Clock::time_point t) { return at - t >= 1s; };
    // Instants are appended in order of time, so the aged ones are all at the front. With sends at
    // 0.0 s and 0.4 s, a check at 1.0 s drops the first and still counts the second.
    while (!m_sentInTotal.empty() && expired(m_sentInTotal.front()))
        m_sentInTotal.pop_front();
    std::vector<Clock::time_point> recent = m_sentAt.value(endpoint.ip());
    recent.erase(std::remove_if(recent.begin(), recent.end(), expired), recent.end());
    if (recent.size() >= size_t(perAddressPerSecond) || m_sentInTotal.size() >= size_t(totalPerSecond)) {
        // The shortened list is stored even on refusal, but the refused attempt is not added, so
        // repeated attempts do not prolong the wait.
        m_sentAt.insert(endpoint.ip(), std::move(recent));
        return false;
    }
    recent.push_back(at);
    m_sentAt.insert(endpoint.ip(), std::move(recent));
    m_sentInTotal.push_back(at);
    // Lists are only cut when their address is looked up again, so a sweep also drops the
    // addresses whose every instant has aged out: otherwise searches naming ever new addresses
    // would grow the table without end.
    if (m_sentAt.size() > addressesBeforeSweep)
        m_sentAt.removeIf([&](const auto &item) { return item.value().empty() || expired(item.value().back()); });
    return true;
}
