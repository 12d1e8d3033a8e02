#include "BrindleApp/foundation/SingleDownloadJournalError.h"

LocalizedMessage userText(SingleDownloadJournalError error)
{
    switch (error) {
    case SingleDownloadJournalError::writeFailed:
        break;
    }
    return ru("Не удалось сохранить журнал загрузки.");
}
