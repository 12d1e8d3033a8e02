#include "BrindleApp/hubdirectory/PublicHubListStore.h"

#include "BrindleApp/hubdirectory/PublicHubListDownloader.h"
#include "BrindleApp/hubdirectory/PublicHubListParser.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCoro/QCoroFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {
struct Decoded {
    std::vector<PublicHubEntry> entries;
    std::optional<PublicHubListError> error;
};

QCoro::Task<Decoded> decodeOffMainThread(QByteArray body)
{
    QFuture<Decoded> work = QtConcurrent::run([body]() -> Decoded {
        auto r = PublicHubListParser::decode(body);
        if (!r)
            return {{}, r.error()};
        return {std::move(*r), std::nullopt};
    });
    Decoded out = co_await work;
    co_return out;
}

QString userText(PublicHubListError error) { return error.errorDescription(); }

// The same canonical text always gives the same key; scalars compare as numbers.
std::vector<char32_t> orderKey(const QString &address)
{
    const QList<uint> scalars = address.normalized(QString::NormalizationForm_C).toUcs4();
    return {scalars.begin(), scalars.end()};
}

void sortForDiscovery(std::vector<PublicHubEntry> &entries)
{
    std::vector<std::pair<std::vector<char32_t>, PublicHubEntry>> keyed;
    keyed.reserve(entries.size());
    for (PublicHubEntry &e : entries)
        keyed.emplace_back(orderKey(e.address), std::move(e));
    std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        if (a.second.users != b.second.users)
            return a.second.users > b.second.users;
        return a.first < b.first;
    });
    entries.clear();
    for (auto &k : keyed)
        entries.push_back(std::move(k.second));
}
}

const QStringList &PublicHubListStore::builtInSources()
{
    static const QStringList sources{
        QStringLiteral("https://www.te-home.net/?do=hublist&get=hublist.xml.bz2"),
        QStringLiteral("https://dchublist.org/hublist.xml.bz2"),
        QStringLiteral("https://dchublist.ru/hublist.xml.bz2"),
        QStringLiteral("https://dchublists.com/hublist.xml.bz2"),
        QStringLiteral("https://dcnf.github.io/Hublist/hublist.xml.bz2"),
        QStringLiteral("https://dchublist.org/adchublist.xml.bz2"),
        QStringLiteral("https://hublist.pwiam.com/hublist.xml.bz2"),
        QStringLiteral("https://dcoutpost.com/hublist.xml.bz2"),
        QStringLiteral("https://www.hublista.hu/hublist.xml.bz2"),
        QStringLiteral("https://tankafett.biz/?do=hublist&get=hublist.xml.bz2"),
    };
    return sources;
}

PublicHubListStore::PublicHubListStore(UserDefaults &defaults, PublicHubListFetch fetch, DiscoveryClock *clock,
                                       QObject *parent)
    : QObject(parent), m_defaults(defaults), m_fetch(std::move(fetch)),
      m_clock(clock ? clock : &DiscoveryClock::system())
{
    m_discoveryEnabled = m_defaults.boolValue(discoveryKey()).value_or(false);
    for (const QString &text : m_defaults.stringList(sourcesKey()).value_or(QStringList())) {
        const auto c = checked(text);
        if (c && *c == text)
            m_sources.append(text);
    }
    m_sources = m_sources.mid(0, maximumSources);
    if (m_sources.isEmpty())
        m_sources = builtInSources();
    m_source = m_defaults.string(sourceKey()).value_or(m_sources.front());
    if (!m_fetch)
        m_fetch = PublicHubListDownloader().fetch();

    // Stored discovery results are shown at once; anything odd about them is ignored silently.
    if (const auto stored = m_defaults.data(discoveryCacheKey()); stored && stored->size() <= maximumStoredDiscoveryBytes) {
        const QJsonDocument doc = QJsonDocument::fromJson(*stored);
        std::vector<PublicHubEntry> entries;
        bool ok = doc.isArray();
        for (const QJsonValue &v : doc.array()) {
            auto e = PublicHubEntry::fromJson(v);
            if (!e) {
                ok = false;
                break;
            }
            entries.push_back(std::move(*e));
        }
        if (ok) {
            if (entries.size() > std::size_t(PublicHubListParser::maximumEntries))
                entries.resize(std::size_t(PublicHubListParser::maximumEntries));
            m_discoveryEntries = std::move(entries);
        }
    }
    if (m_discoveryEnabled)
        startDiscovery();
}

PublicHubListStore::~PublicHubListStore()
{
    *m_alive = false;
    m_alive.reset();
    if (auto task = m_task)
        task->cancel();
    if (auto transfer = m_discoveryTransfer)
        transfer->cancel();
    if (auto stop = m_discoveryStop)
        stop->cancel();
}

void PublicHubListStore::setSource(const QString &source)
{
    if (source == m_source)
        return;
    cancel();
    m_source = source;
    m_defaults.set(sourceKey(), source);
    const auto cached = m_cachedLists.constFind(source);
    m_hasAttemptedLoad = cached != m_cachedLists.constEnd();
    m_entries = m_hasAttemptedLoad ? cached->entries : std::vector<PublicHubEntry>{};
    m_updatedAt = m_hasAttemptedLoad ? std::optional<QDateTime>(cached->date) : std::nullopt;
    m_error.reset();
    emit changed();
}

void PublicHubListStore::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    emit changed();
}

std::vector<PublicHubEntry> PublicHubListStore::filtered() const
{
    const QString query = m_filter.trimmed().toLower();
    if (query.isEmpty())
        return m_entries;
    std::vector<PublicHubEntry> out;
    for (const PublicHubEntry &e : m_entries) {
        if (e.name.toLower().contains(query) || e.address.toLower().contains(query) ||
            e.description.toLower().contains(query) || e.country.toLower().contains(query))
            out.push_back(e);
    }
    return out;
}

void PublicHubListStore::cancel()
{
    m_requestID.reset();
    if (auto task = std::exchange(m_task, nullptr))
        task->cancel();
    if (m_isLoading) {
        m_isLoading = false;
        emit changed();
    }
}

void PublicHubListStore::refresh()
{
    if (m_task)
        return;
    m_hasAttemptedLoad = true;
    m_error.reset();
    const QUrl url(m_source.trimmed(), QUrl::StrictMode);
    if (m_source.trimmed().isEmpty() || !url.isValid()) {
        m_error = userText(PublicHubListError::Kind::unsupportedSource);
        emit changed();
        return;
    }
    if (auto valid = PublicHubListParser::validate(url); !valid) {
        m_error = userText(valid.error());
        emit changed();
        return;
    }
    m_isLoading = true;
    const QUuid token = QUuid::createUuid();
    m_requestID = token;
    m_task = std::make_shared<PublicHubListCancel>();
    emit changed();
    runRefresh(token, url, m_source, m_task);
}

QCoro::Task<> PublicHubListStore::runRefresh(QUuid token, QUrl url, QString source,
                                             std::shared_ptr<PublicHubListCancel> cancel)
{
    const std::weak_ptr<bool> alive = m_alive;
    PublicHubListFetch fetch = m_fetch;
    QCoro::Task<PublicHubListFetchResult> transfer = fetch(url, cancel);
    PublicHubListFetchResult fetched = co_await std::move(transfer);
    if (alive.expired())
        co_return;
    std::optional<QString> failure;
    if (fetched.body && !cancel->cancelled) {
        QCoro::Task<Decoded> decoding = decodeOffMainThread(std::move(*fetched.body));
        Decoded decoded = co_await std::move(decoding);
        if (alive.expired())
            co_return;
        const bool current = !cancel->cancelled && m_requestID == token;
        if (decoded.error) {
            failure = userText(*decoded.error);
        } else if (current && m_source == source) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            m_entries = decoded.entries;
            m_updatedAt = now;
            m_error.reset();
            m_cachedLists.insert(source, CachedList{std::move(decoded.entries), now});
            if (m_cachedLists.size() > cachedListLimit) {
                auto oldest = m_cachedLists.end();
                for (auto it = m_cachedLists.begin(); it != m_cachedLists.end(); ++it) {
                    if (it.key() != source && (oldest == m_cachedLists.end() || it->date < oldest->date))
                        oldest = it;
                }
                if (oldest != m_cachedLists.end())
                    m_cachedLists.erase(oldest);
            }
        }
    } else if (!fetched.failure.cancelled && !cancel->cancelled) {
        failure = fetched.failure.text;
    }
    if (failure && m_requestID == token && !cancel->cancelled)
        m_error = *failure;
    if (m_requestID == token) {
        m_isLoading = false;
        m_task.reset();
        m_requestID.reset();
    }
    emit changed();
}

Result<QString, PublicHubListError> PublicHubListStore::checked(const QString &source)
{
    using R = Result<QString, PublicHubListError>;
    const auto refused = R::failure(PublicHubListError::Kind::unsupportedSource);
    const QString text = source.trimmed();
    if (text.isEmpty() || HubText::utf8Length(text) > maximumSourceBytes)
        return refused;
    for (const char32_t c : text.toUcs4()) {
        if (c == U' ' || QChar::category(c) == QChar::Other_Control)
            return refused;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !PublicHubListParser::validate(url))
        return refused;
    return text;
}

QString PublicHubListStore::sourceTitle(const QString &source)
{
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return source;
    const QString host = url.host();
    const QString name = host.startsWith(QStringLiteral("www.")) ? host.mid(4) : host;
    const QString last = url.path().section(u'/', -1);
    if (last == u"adchublist.xml.bz2")
        return name + QStringLiteral(" (ADC)");
    if (host == QUrl(builtInSources().at(4)).host())
        return QStringLiteral("DCNF");
    if (builtInSources().contains(source) || last.isEmpty())
        return name;
    return name + QStringLiteral(" / ") + last;
}

void PublicHubListStore::saveSources()
{
    if (m_sources == builtInSources())
        m_defaults.remove(sourcesKey());
    else
        m_defaults.set(sourcesKey(), m_sources);
}

Result<QString, PublicHubListError> PublicHubListStore::addSource(const QString &text)
{
    using R = Result<QString, PublicHubListError>;
    const auto c = checked(text);
    if (!c)
        return c;
    if (m_sources.contains(*c))
        return R::failure(PublicHubListError::Kind::duplicateSource);
    if (m_sources.size() >= maximumSources)
        return R::failure(PublicHubListError::Kind::tooManySources);
    m_sources.append(*c);
    saveSources();
    emit changed();
    restartDiscoveryAfterSourceChange();
    return *c;
}

void PublicHubListStore::removeSources(const QSet<QString> &sources)
{
    QStringList remaining = m_sources;
    remaining.removeIf([&sources](const QString &s) { return sources.contains(s); });
    if (remaining.isEmpty() || remaining.size() == m_sources.size())
        return;
    const bool wasListed = m_sources.contains(m_source);
    m_sources = remaining;
    if (wasListed && !m_sources.contains(m_source))
        setSource(m_sources.front());
    saveSources();
    emit changed();
    restartDiscoveryAfterSourceChange();
}

void PublicHubListStore::restoreDefaultSources()
{
    const bool wasListed = m_sources.contains(m_source);
    m_sources = builtInSources();
    if (wasListed && !m_sources.contains(m_source))
        setSource(m_sources.front());
    m_defaults.remove(sourcesKey());
    emit changed();
    restartDiscoveryAfterSourceChange();
}

void PublicHubListStore::moveSources(const QSet<int> &offsets, int destination)
{
    QStringList moving;
    QStringList staying;
    int before = 0;
    for (int i = 0; i < m_sources.size(); ++i) {
        if (offsets.contains(i)) {
            moving.append(m_sources[i]);
            if (i < destination)
                ++before;
        } else {
            staying.append(m_sources[i]);
        }
    }
    const int at = std::clamp(destination - before, 0, int(staying.size()));
    for (int i = 0; i < moving.size(); ++i)
        staying.insert(at + i, moving[i]);
    m_sources = staying;
    saveSources();
    emit changed();
}

void PublicHubListStore::setDiscovery(bool on)
{
    m_discoveryEnabled = on;
    m_defaults.set(discoveryKey(), on);
    if (on)
        startDiscovery();
    else
        stopDiscovery();
    emit discoveryChanged();
}

void PublicHubListStore::startDiscovery()
{
    if (m_discoveryRunning)
        return;
    m_discoveryRunning = true;
    m_discoveryStop = std::make_shared<PublicHubListCancel>();
    discoveryLoop(m_discoveryGeneration, m_discoveryStop);
}

void PublicHubListStore::stopDiscovery()
{
    if (!m_discoveryRunning)
        return;
    m_discoveryRunning = false;
    ++m_discoveryGeneration;
    if (auto transfer = m_discoveryTransfer)
        transfer->cancel();
    if (auto stop = std::exchange(m_discoveryStop, nullptr))
        stop->cancel();
}

void PublicHubListStore::restartDiscoveryAfterSourceChange()
{
    if (!m_discoveryEnabled)
        return;
    stopDiscovery();
    startDiscovery();
}

QCoro::Task<> PublicHubListStore::discoveryLoop(quint64 generation, std::shared_ptr<PublicHubListCancel> stop)
{
    const std::weak_ptr<bool> alive = m_alive;
    DiscoveryClock *clock = m_clock;
    for (;;) {
        if (discoveryCancelled(generation))
            co_return;
        // A pass of an earlier loop may still be winding down.
        while (m_refreshingAll) {
            QCoro::Task<> poll = clock->sleep(discoveryPoll, stop);
            co_await std::move(poll);
            if (alive.expired() || discoveryCancelled(generation))
                co_return;
        }
        QCoro::Task<> pass = refreshAll(generation);
        co_await std::move(pass);
        if (alive.expired())
            co_return;
        QCoro::Task<> rest = clock->sleep(discoveryInterval, stop);
        co_await std::move(rest);
        if (alive.expired() || stop->cancelled)
            co_return;
    }
}

QCoro::Task<> PublicHubListStore::refreshAll(quint64 generation)
{
    if (m_refreshingAll)
        co_return;
    m_refreshingAll = true;
    const std::weak_ptr<bool> alive = m_alive;
    const QStringList sources = m_sources;
    PublicHubListFetch fetch = m_fetch;
    QHash<QString, PublicHubEntry> merged;
    QMap<QString, QString> failures;
    bool stopped = false;
    for (const QString &source : sources) {
        if (discoveryCancelled(generation)) {
            stopped = true;
            break;
        }
        const auto c = checked(source);
        if (!c) {
            failures.insert(source, userText(c.error()));
            continue;
        }
        auto cancel = std::make_shared<PublicHubListCancel>();
        m_discoveryTransfer = cancel;
        QCoro::Task<PublicHubListFetchResult> transfer = fetch(QUrl(*c), cancel);
        PublicHubListFetchResult fetched = co_await std::move(transfer);
        if (alive.expired())
            co_return;
        m_discoveryTransfer.reset();
        if (!fetched.body) {
            if (fetched.failure.cancelled || cancel->cancelled) {
                stopped = true;
                break;
            }
            failures.insert(source, fetched.failure.text);
            continue;
        }
        QCoro::Task<Decoded> decoding = decodeOffMainThread(std::move(*fetched.body));
        Decoded decoded = co_await std::move(decoding);
        if (alive.expired())
            co_return;
        if (decoded.error) {
            failures.insert(source, userText(*decoded.error));
            continue;
        }
        // Each address keeps the entry with the most users; the earlier source wins a tie.
        for (PublicHubEntry &e : decoded.entries) {
            const auto it = merged.find(e.address);
            if (it != merged.end()) {
                if (it->users < e.users)
                    *it = std::move(e);
            } else if (merged.size() < PublicHubListParser::maximumEntries) {
                merged.insert(e.address, std::move(e));
            }
        }
    }
    if (!stopped && !discoveryCancelled(generation)) {
        m_sourceFailures = failures;
        if (!merged.isEmpty()) {
            std::vector<PublicHubEntry> entries;
            entries.reserve(std::size_t(merged.size()));
            for (auto it = merged.begin(); it != merged.end(); ++it)
                entries.push_back(std::move(*it));
            sortForDiscovery(entries);
            m_discoveryEntries = std::move(entries);
            QJsonArray stored;
            for (const PublicHubEntry &e : m_discoveryEntries)
                stored.append(e.toJson());
            m_defaults.set(discoveryCacheKey(), QJsonDocument(stored).toJson(QJsonDocument::Compact));
        }
        emit discoveryChanged();
    }
    m_refreshingAll = false;
}

void PublicHubListStore::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit changed();
}
