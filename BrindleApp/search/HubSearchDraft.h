#pragma once
// The search form as the user fills it in: the query, the file type, the size bound as typed,
// the free-slots flag, the text conditions on the answers and the criteria rows the form shows.
// A plain value; request() turns it into what goes to the hubs.
#include "BrindleApp/hublink/HubSearchRequest.h"

#include <QString>

#include <array>
#include <map>
#include <optional>
#include <vector>

// Raw values are the case names, except freeSlots, whose raw value is "slots" (Qt reserves that word).
enum class HubSearchCriterion { type, size, freeSlots, name, path, user, hub };

inline constexpr std::array<HubSearchCriterion, 7> allHubSearchCriteria{
    HubSearchCriterion::type, HubSearchCriterion::size, HubSearchCriterion::freeSlots, HubSearchCriterion::name,
    HubSearchCriterion::path, HubSearchCriterion::user, HubSearchCriterion::hub};
inline constexpr std::array<HubSearchFileType, 8> allHubSearchFileTypes{
    HubSearchFileType::any,       HubSearchFileType::images,    HubSearchFileType::video,
    HubSearchFileType::audio,     HubSearchFileType::archives,  HubSearchFileType::documents,
    HubSearchFileType::directory, HubSearchFileType::tth};

QString rawValue(HubSearchCriterion criterion);
std::optional<HubSearchCriterion> hubSearchCriterionFromRawValue(QStringView text);
// Titles in the interface language; "TTH" stays as it is.
QString title(HubSearchCriterion criterion);
QString title(HubSearchFileType type);

struct HubSearchTextCondition {
    QString text;
    bool excludes = false;
    friend bool operator==(const HubSearchTextCondition &, const HubSearchTextCondition &) = default;
};

struct HubSearchDraft {
    QString query;
    HubSearchFileType type = HubSearchFileType::any;
    HubSearchSizeMode sizeMode = HubSearchSizeMode::any;
    QString amount = QStringLiteral("1");
    HubSearchSizeUnit unit = HubSearchSizeUnit::megabytes;
    bool onlyFree = false;
    std::map<HubSearchCriterion, HubSearchTextCondition> conditions;
    bool showsFilters = false;
    std::vector<HubSearchCriterion> criteria{HubSearchCriterion::type};

    // The placed rows, then every set value that has no row yet, in the fixed order.
    std::vector<HubSearchCriterion> effectiveCriteria() const;
    // What the pop-up of the row showing `criterion` offers: itself and every unshown criterion.
    std::vector<HubSearchCriterion> availableCriteria(HubSearchCriterion criterion) const;
    void addCriterion(std::optional<HubSearchCriterion> after);
    void removeCriterion(HubSearchCriterion criterion);
    void replaceCriterion(HubSearchCriterion old, HubSearchCriterion replacement);
    // What goes to the hubs. A root typed with or without "TTH:" under the type any or tth is a
    // search by root; the size is checked before the query.
    Result<HubSearchRequest, HubError> request() const;

    bool isSet(HubSearchCriterion criterion) const;
    friend bool operator==(const HubSearchDraft &, const HubSearchDraft &) = default;

private:
    void reset(HubSearchCriterion criterion);
};
