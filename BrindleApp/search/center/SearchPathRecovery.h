#pragma once
// Recovers the real paths of search answers whose letters a wrong text encoding damaged ("?",
// U+FFFD, or Cyrillic read as Western letters), from the answering user's fetched file list:
// each damaged answer gets the one list path of the same file (or a folder of the same name)
// that fits it component by component. Anything uncertain gives no replacement.
#include "BrindleApp/search/center/SearchCenter.h"

#include <QSet>

#include <stop_token>

namespace SearchPathRecovery {
// Thrown when the stop token asks the run to end; no partial result is given then.
struct Cancelled {};

// A name or file met in more places than this is too common to tell anything and is dropped.
inline constexpr int maximumHits = 64;

SearchCenter::PathReplacements replacements(const std::vector<SearchSource> &sources, const DCFileList &list,
                                            const RemoteFileListSource &from, std::stop_token stop = {});
bool hasMissingLetters(QStringView text);
bool needsRecovery(QStringView path);
// The name and its readings in the code pages a mismatched client may have used.
QSet<QString> spellings(const QString &name);
} // namespace SearchPathRecovery
