#pragma once
// The four hub protocol variants and their text forms.
#include <QHashFunctions>
#include <QString>

#include <optional>

enum class HubScheme { nmdc, nmdcs, adc, adcs };

// The text form: "dchub", "nmdcs", "adc", "adcs" (the plain NMDC scheme is written "dchub").
QString rawValue(HubScheme scheme);
// Exactly one of the four text forms, case-sensitive; anything else gives nothing.
std::optional<HubScheme> hubSchemeFromRawValue(QStringView text);
// A scheme name as written in an address, any letter case: "dchub" and "nmdc" give nmdc.
std::optional<HubScheme> hubSchemeFromName(QStringView name);
// The hub is reached over TLS.
inline bool isSecure(HubScheme s) { return s == HubScheme::nmdcs || s == HubScheme::adcs; }
inline bool isADC(HubScheme s) { return s == HubScheme::adc || s == HubScheme::adcs; }

inline size_t qHash(HubScheme s, size_t seed = 0) { return qHash(rawValue(s), seed); }
