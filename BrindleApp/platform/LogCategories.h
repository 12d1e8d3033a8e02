#pragma once
// Logging categories of the application, all below one subsystem name so that
// `journalctl`/QT_LOGGING_RULES can select them together: "local.orrery.KestrixDC.<Category>".
// Other modules declare their own with KX_LOGGING_CATEGORY in a .cpp file:
//     KX_LOGGING_CATEGORY(lcHubLink, "HubLink")
#include <QLoggingCategory>

#define KX_LOG_SUBSYSTEM "local.orrery.KestrixDC"
#define KX_LOGGING_CATEGORY(name, category) Q_LOGGING_CATEGORY(name, KX_LOG_SUBSYSTEM "." category)

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcDefaults)
Q_DECLARE_LOGGING_CATEGORY(lcSingleInstance)
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
Q_DECLARE_LOGGING_CATEGORY(lcSandbox)
Q_DECLARE_LOGGING_CATEGORY(lcSessionLog)
