#pragma once
// Inline completion of the connect window's address field: a host typed without a scheme is
// completed from "dchub://" entries as a bare host, before whole entries are tried.
#include <QString>
#include <QStringList>

#include <optional>

namespace HubAddressCompletion {
std::optional<QString> completion(const QString &typed, const QStringList &candidates);
}
