#pragma once
// The shell's logic on the fake backend: a fixture that owns the fakes, a
// bridge and a previous version, and makes the application delegate.

#include <gtest/gtest.h>

#include <memory>

#include "app/AppDelegate.h"
#include "app/ServiceHandler.h"
#include "app/fake/FakeBridge.h"
#include "app/fake/FakePlatform.h"

// Members are public so that tables of cases can arrange them.
class ShellTest : public ::testing::Test {
public:
    ShellTest() : bridge(fakes.journal), previous(fakes.journal, fakes.queue) {
        AppDelegate::RegisterDefaults(fakes.userDefaults);
    }

    AppDelegate& Delegate() {
        if (!m_delegate) {
            m_delegate = std::make_unique<AppDelegate>(fakes.Services(), bridge, previous);
            handler.SetPresenter(m_delegate.get());
        }
        return *m_delegate;
    }

    // Launches and runs what the launch posted.
    bool Launch() {
        const bool launched = Delegate().ApplicationDidFinishLaunching();
        fakes.queue.RunPending();
        return launched;
    }

    fake::CFakePlatform fakes;
    fake::CFakeBridge bridge;
    fake::CFakePreviousVersion previous;
    ServiceHandler handler{fakes.Services(), "VORTAN Sync"};

private:
    std::unique_ptr<AppDelegate> m_delegate;
};
