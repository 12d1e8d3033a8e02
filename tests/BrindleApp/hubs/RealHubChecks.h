#pragma once
// Why a test against a real uhub (and real peers) cannot run on this machine, if it cannot: the
// programs it needs, uhub itself and the sandbox the hub helper runs in.
#include "BrindleApp/platform/SandboxLauncher.h"
#include "Hubwarden/support/UhubProcess.h"

#include <QStandardPaths>
#include <QString>

#include <initializer_list>
#include <optional>

namespace hubtest {

inline std::optional<QString> cannotRunRealHub(std::initializer_list<const char *> programs = {})
{
    for (const char *program : programs)
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QString::fromLatin1(program) + QStringLiteral(" is not installed");
    if (!UhubProcess::available())
        return QStringLiteral("uhub is not installed");
    if (SandboxLauncher::readiness() != SandboxLauncher::Readiness::ready)
        return QStringLiteral("the sandbox launcher does not work here");
    return std::nullopt;
}

} // namespace hubtest
