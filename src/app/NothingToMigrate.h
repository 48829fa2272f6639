#pragma once
// The previous version as seen where none was ever installed: nothing to
// move, nothing to remove.

#include "app/IPreviousVersion.h"

// Stateless.
class NothingToMigrate final : public IPreviousVersion {
public:
    bool Migrate() override { return true; }
    bool IsInstalled() override { return false; }
    bool Clean() override { return true; }
};
