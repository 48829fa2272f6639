#pragma once
// The application's name and version as the shell shows them.

// The name in alerts, the tool tip and the quit item.
constexpr const char* kAppName = "VORTAN Sync";
// Short version and build number ("VORTAN Sync 1.0.1 running").
constexpr const char* kAppShortVersion = "1.0";
constexpr const char* kAppBuild = "1";
