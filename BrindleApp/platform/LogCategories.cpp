/*
 * Defines the platform logging categories that the header declares; each needs exactly one
 * definition, or linking fails.
 */
#include "BrindleApp/platform/LogCategories.h"

KX_LOGGING_CATEGORY(lcPlatform, "Platform")
KX_LOGGING_CATEGORY(lcDefaults, "Defaults")
KX_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")
KX_LOGGING_CATEGORY(lcNotifications, "Notifications")
KX_LOGGING_CATEGORY(lcStartup, "Startup")
KX_LOGGING_CATEGORY(lcSandbox, "Sandbox")
KX_LOGGING_CATEGORY(lcSessionLog, "SessionLog")
