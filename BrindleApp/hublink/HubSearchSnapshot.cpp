/*
 * Decodes the helper's report of a search, checks it against limits and against the request it
 * names, and joins paged reports into one list. decode only rebuilds the request and reads the
 * fields; bounds and the match between results and request are left to validate. mergingPage looks
 * at generations, offsets, counts and ids, not at each result's content, so validate is the step
 * that covers the rest. Merged snapshots share their result pages and the id set with the one
 * before.
 */
#include "BrindleApp/hublink/HubSearchSnapshot.h"

#include <QSet>

namespace {

// Reads a required name and maps it to its enumerator. An unknown name is treated as malformed
// input, not replaced by a default.
template <typename E>
E decodeRaw(const HubJson &json, QStringView key, std::optional<E> (*fromRaw)(QStringView))
{
    const auto v = fromRaw(json.stringAt(key));
    if (!v)
        throw HubJson::Malformed{};
    return *v;
}

std::optional<HubSearchSnapshot::Phase> phaseFromRaw(QStringView t)
{
    if (t == u"searching") return HubSearchSnapshot::Phase::searching;
    if (t == u"complete") return HubSearchSnapshot::Phase::complete;
    return std::nullopt;
}

std::optional<HubSearchSnapshot::LegacyPass> legacyFromRaw(QStringView t)
{
    if (t == u"planned") return HubSearchSnapshot::LegacyPass::planned;
    if (t == u"sent") return HubSearchSnapshot::LegacyPass::sent;
    return std::nullopt;
}

} // namespace

HubSearchSnapshot HubSearchSnapshot::decode(const HubJson &json)
{
    HubSearchSnapshot s;
    s.generation = json.int64At(u"generation");
    const QString &query = json.stringAt(u"query");
    const auto type = decodeRaw(json, u"type", hubSearchFileTypeFromRawValue);
    const auto sizeMode = decodeRaw(json, u"sizeMode", hubSearchSizeModeFromRawValue);
    const qint64 sizeBytes = json.int64At(u"sizeBytes");
    const bool onlyFree = json.boolAt(u"onlyFree");
    auto request = HubSearchRequest::make(query, type, sizeMode, sizeBytes, onlyFree);
    if (!request)
        throw request.error();
    // The helper reports the query it sent, which is always in normalized form.
    if (request->query != query)
        throw HubError(HubError::Kind::invalidReply);
    s.request = std::move(*request);
    s.phase = decodeRaw(json, u"phase", phaseFromRaw);
    s.remainingCooldownMs = json.int64At(u"remainingCooldownMs");
    const auto &results = json.arrayAt(u"results");
    std::vector<HubSearchResult> page;
    page.reserve(results.size());
    for (const HubJson &r : results)
        page.push_back(HubSearchResult::decode(r));
    s.results = HubSearchResults(std::move(page));
    s.truncated = json.boolAt(u"truncated");
    // An absent field means there is no such pass, while a field with an unknown name is
    // malformed.
    if (const HubJson *lp = json.optional(u"legacyPass")) {
        const auto v = legacyFromRaw(lp->toString());
        if (!v)
            throw HubJson::Malformed{};
        s.legacyPass = v;
    }
    s.resultOffset = json.optionalInt64(u"resultOffset");
    s.resultCount = json.optionalInt64(u"resultCount");
    return s;
}

Result<Unit, HubError> HubSearchSnapshot::validate() const
{
    const auto bad = Result<Unit, HubError>::failure(HubError::Kind::invalidReply);
    if (generation < 1 || generation > 9007199254740991LL)
        return bad;
    if (remainingCooldownMs < 0 || remainingCooldownMs > 1200000)
        return bad;
    // A cooldown above 600000 ms is accepted only while the legacy pass is still planned.
    if (remainingCooldownMs > 600000 && legacyPass != LegacyPass::planned)
        return bad;
    if (legacyPass && (phase != Phase::searching || request.filter.type == HubSearchFileType::tth))
        return bad;
    // A count without an offset is the form mergingPage leaves behind, so it may hold up to 20000
    // results; anything else is a single page of at most 100.
    const qsizetype limit = (resultCount && !resultOffset) ? maximumMergedResults : maximumPageResults;
    if (qsizetype(results.size()) > limit)
        return bad;
    QSet<QString> ids;
    ids.reserve(qsizetype(results.size()));
    for (const HubSearchResult &r : results) {
        if (ids.contains(r.id))
            return bad;
        ids.insert(r.id);
    }
    if (!resultCount && resultOffset)
        return bad;
    if (resultCount) {
        const qint64 count = *resultCount;
        const qint64 offset = resultOffset.value_or(0);
        // With count 250 and offset 200, 50 results pass and 51 do not. The offset is bounded by
        // the count before the sum is formed, so the addition cannot overflow.
        if (count < 0 || count > maximumMergedResults || offset < 0 || offset > count ||
            offset + qint64(results.size()) > count)
            return bad;
    }
    const HubSearchFilter &f = request.filter;
    for (const HubSearchResult &r : results) {
        if (auto v = r.validate(); !v)
            return v;
        if (request.onlyFree && r.freeSlots < 1)
            return bad;
        switch (f.type) {
        case HubSearchFileType::tth:
            // For this type the query is the root itself, so each result has to carry exactly that
            // root.
            if (!r.tth || *r.tth != request.query || r.isDirectory)
                return bad;
            break;
        case HubSearchFileType::directory:
            if (!r.isDirectory)
                return bad;
            break;
        case HubSearchFileType::any: break;
        // For the file types only directories are ruled out; the file's name is not compared with
        // the type.
        default:
            if (r.isDirectory)
                return bad;
        }
        // A directory has size 0, so under the type any it fails each lower bound above 0.
        if (f.sizeMode == HubSearchSizeMode::atLeast && r.size < f.sizeBytes)
            return bad;
        if (f.sizeMode == HubSearchSizeMode::atMost && r.size > f.sizeBytes)
            return bad;
    }
    return Unit{};
}

Result<HubSearchSnapshot, HubError> HubSearchSnapshot::mergingPage(const std::optional<HubSearchSnapshot> &previous) const
{
    using R = Result<HubSearchSnapshot, HubError>;
    // A reply without both paging fields is a complete list and simply replaces the earlier one.
    if (!resultOffset || !resultCount)
        return *this;
    HubSearchSnapshot merged = *this;
    // Dropping the offset while keeping the count marks the snapshot as merged, which is what
    // validate's larger limit depends on.
    merged.resultOffset.reset();
    if (previous && previous->generation == generation) {
        // The page must begin where the kept list ends: after 200 kept results only offset 200
        // fits, so gaps and repeated pages are refused.
        if (*resultOffset != qint64(previous->results.size()))
            return R::failure(HubError::Kind::invalidReply);
        // The total may grow between pages of one search but must not shrink.
        if (*resultCount < previous->resultCount.value_or(0))
            return R::failure(HubError::Kind::invalidReply);
        std::shared_ptr<QSet<QString>> kept = previous->idIndex.ids;
        // The set is shared, so another merge from the same snapshot may already have added its
        // page. The sizes then differ, and a new set is built from the previous results.
        if (!kept || kept->size() != previous->results.size()) {
            kept = std::make_shared<QSet<QString>>();
            kept->reserve(previous->results.size() + results.size());
            for (const HubSearchResult &r : previous->results)
                kept->insert(r.id);
        }
        // The whole page is checked before anything is inserted. The set may still belong to the
        // previous snapshot, and a refused page must not leave ids behind in it.
        for (const HubSearchResult &r : results)
            if (kept->contains(r.id))
                return R::failure(HubError::Kind::invalidReply);
        // From here a shared set is larger than the previous list, so a later merge from that
        // older snapshot will rebuild its own.
        for (const HubSearchResult &r : results)
            kept->insert(r.id);
        merged.idIndex.ids = std::move(kept);
        merged.results = previous->results;
        merged.results.append(results);
        return merged;
    }
    // The first page of a new search has nothing to continue, so it must start at 0.
    if (*resultOffset != 0 || *resultCount < 0)
        return R::failure(HubError::Kind::invalidReply);
    // The next merge builds the set from this page's results.
    merged.idIndex.ids.reset();
    return merged;
}
