/*
 * Tries the specific alternatives first, a download error and then a system error code, and words
 * whatever is left as a general write failure.
 */
#include "BrindleApp/downloads/frontend/DownloadErrorText.h"

#include "AppLocalization/L10n.h"

QString DownloadErrorText::of(const SingleDownloadPartialFile::Error &error)
{
    if (const auto *e = std::get_if<SingleDownloadError>(&error))
        return e->errorDescription();
    if (const auto *code = std::get_if<std::error_code>(&error))
        return QString::fromStdString(code->message());
    return L10n::tr(ru("Не удалось записать файл загрузки."));
}
