#pragma once

// The glue between the application state and the online service: the client built from the
// settings and the key in force, and the receipt sink that keeps every privacy receipt in the
// store. (The plan and the clean-up rules are rebuilt by AppState::refresh_cloud_plan and
// AppState::rebuild_text_pipeline, which live here too.)

#include <memory>
#include <optional>

#include "nv/cloud/client.hpp"
#include "nv/core/receipt.hpp"
#include "nv/store/store.hpp"

namespace nv::app {

struct AppState;

// Stores each receipt; a receipt that cannot be stored is logged and never fails the request.
class StoreReceipts final : public core::ReceiptSink {
public:
    explicit StoreReceipts(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}
    void record(const core::Receipt& receipt) override;

private:
    std::shared_ptr<store::Store> store_;
};

namespace cloud_service {

// A client of the service address, key and model names in force, or nothing without a key (an
// empty key counts as none). Holds copies: later changes need a new client.
std::optional<cloud::CloudClient> client(AppState& state);

}  // namespace cloud_service
}  // namespace nv::app
