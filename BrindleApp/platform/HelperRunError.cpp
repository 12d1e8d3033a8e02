/*
 * Words a failed helper run for the user: launch and read failures carry the system's text for
 * their errno, a cancellation carries none.
 */
#include "BrindleApp/platform/HelperRunError.h"

#include <cstring>

LocalizedMessage HelperRunError::userText() const
{
    switch (kind) {
    case Kind::launchFailed:
        return ru("Не удалось запустить вспомогательную программу: {0}", strerrordesc_np(systemError));
    case Kind::readFailed:
        return ru("Не удалось прочитать ответ вспомогательной программы: {0}", strerrordesc_np(systemError));
    case Kind::cancelled:
        break;
    }
    return ru("Операция отменена.");
}
