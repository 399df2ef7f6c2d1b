#pragma once

// A store freshly opened on a database file in a temporary folder, for each test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "nv/store/store.hpp"
#include "nv/testing/testing.hpp"

namespace nv::store::testing {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Store::open(path());
        ASSERT_TRUE(opened) << opened.error().diagnostic();
        store = *opened;
    }
    std::filesystem::path path() const { return dir / "nolvane.db"; }

    nv::testing::TempDir dir;
    std::shared_ptr<Store> store;
};

}  // namespace nv::store::testing
