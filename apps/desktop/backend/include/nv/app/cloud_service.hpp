#pragma once

// The glue between the application state and the online service: the client built from the
// settings and the key in force, the sink that stores its privacy receipts, and the plan the
// hybrid speech engine follows.

#include <memory>
#include <optional>

#include "nv/cloud/client.hpp"
#include "nv/core/receipt.hpp"
#include "nv/store/store.hpp"

namespace nv::app {

struct AppState;

// Stores every receipt of the online client; a receipt that cannot be stored is logged and
// never fails the request it describes.
class StoreReceipts final : public core::ReceiptSink {
public:
    explicit StoreReceipts(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
    void record(const core::Receipt& receipt) override;

private:
    std::shared_ptr<store::Store> store_;
};

namespace cloud_service {

// The online client for the key and the service settings in force; nothing without a key (an
// empty key counts as none).
std::optional<cloud::CloudClient> client(AppState& state);

}  // namespace cloud_service

// Rebuilds the plan of the hybrid engine from the settings, the dictionary and the key in
// force: the dictionary's written forms as hints when the settings send them, the client, the
// processing mode. Never fails.
void refresh_cloud_plan(AppState& state);

}  // namespace nv::app
