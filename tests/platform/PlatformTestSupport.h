#pragma once
// A fresh folder for the platform tests' own files, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <string>

class TempFolderTest : public ::testing::Test {
protected:
    TempFolderTest() {
        char pattern[] = "/tmp/vortan platform XXXXXX";
        const char* made = ::mkdtemp(pattern);
        folder = made != nullptr ? made : "";
    }
    ~TempFolderTest() override {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};
