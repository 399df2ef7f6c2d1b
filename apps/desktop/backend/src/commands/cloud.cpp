#include "nv/app/commands/cloud.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "nv/app/app.hpp"
#include "nv/app/app_context.hpp"
#include "nv/app/cloud_service.hpp"
#include "nv/app/commands/table.hpp"
#include "nv/app/secrets.hpp"
#include "nv/app/state.hpp"
#include "nv/core/text.hpp"

namespace nv::app::commands {

namespace {

using SharedState = std::shared_ptr<AppState>;

// What stands between the first "://" of the address and the next "/" (or a further "://"):
// "https://192.168.1.20:8000/api" gives "192.168.1.20:8000"; an address without "://" gives "".
// A user part ("user:password@") is never shown.
std::string_view service_host(std::string_view base_url) {
    constexpr std::string_view kSeparator = "://";
    const std::size_t scheme_end = base_url.find(kSeparator);
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = base_url.substr(scheme_end + kSeparator.size());
    rest = rest.substr(0, rest.find(kSeparator));
    rest = rest.substr(0, rest.find('/'));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    return rest;
}

os::CommandReply status_reply(AppState& s) {
    auto status = CloudStatus::read(s);
    if (!status) return core::fail(std::move(status).error());
    return status->to_json();
}

os::CommandReply set_cloud_key(App& app, const SharedState& s, const std::string& key) {
    const std::string trimmed(core::trim(key));
    if (trimmed.empty()) return core::fail(std::string("the key cannot be empty"));
    // The lasting copy first: a key that could not be kept is not put in force either.
    const auto& keychain = app.platform().keychain;
    if (!keychain) return core::fail(std::string("cannot store the key safely: this desktop has no keychain"));
    if (auto written = keychain->write(kIdentifier, secrets::kAccount, trimmed); !written) {
        return core::fail(fmt::format("cannot store the key safely: {}", written.error().message));
    }
    s->api_key.set(trimmed);
    s->refresh_cloud_plan();
    return status_reply(*s);
}

os::CommandReply clear_cloud_key(App& app, const SharedState& s) {
    // Without a keychain no key was ever stored.
    if (const auto& keychain = app.platform().keychain) {
        if (auto deleted = secrets::delete_api_key(*keychain); !deleted) return core::fail(std::move(deleted).error());
    }
    s->api_key.set(std::nullopt);
    s->refresh_cloud_plan();
    return status_reply(*s);
}

// Waits for the network on a thread of its own; the client's own time limit bounds the wait.
os::CommandReply test_cloud_connection(App&, const SharedState& s) {
    try {
        const auto client = cloud_service::client(*s);
        if (!client) return core::fail(std::string("save an API key first"));
        if (auto checked = client->check(); !checked) return core::fail(checked.error().display());
        return null_reply();
    } catch (const std::exception& error) {
        return core::fail(fmt::format("the test stopped unexpectedly: {}", error.what()));
    }
}

os::CommandReply list_receipts(App&, const SharedState& s, std::optional<std::uint64_t> limit) {
    const std::uint64_t rows = std::min<std::uint64_t>(limit.value_or(kReceiptsDefaultLimit), kReceiptsMaxLimit);
    auto receipts = s->store->receipts(rows);
    if (!receipts) return core::fail(receipts.error().display());
    nlohmann::ordered_json reply = nlohmann::ordered_json::array();
    for (const store::ReceiptRecord& receipt : *receipts) {
        reply.push_back({{"id", receipt.id},
                         {"created_at", receipt.created_at},
                         {"kind", receipt.kind == core::ReceiptKind::Speech ? "speech" : "text"},
                         {"destination", receipt.destination},
                         {"bytes", receipt.bytes},
                         {"details", receipt.details},
                         {"ok", receipt.ok}});
    }
    return json_reply(reply);
}

os::CommandReply clear_receipts(App&, const SharedState& s) {
    if (auto cleared = s->store->clear_receipts(); !cleared) return core::fail(cleared.error().display());
    return null_reply();
}

}  // namespace

core::Result<CloudStatus, std::string> CloudStatus::read(AppState& shared) {
    const std::string base_url = shared.settings.with([](const core::Settings& s) { return s.cloud.base_url; });
    // The key's lock is held while the store counts, so the answer is of one moment.
    return shared.api_key.with([&](const std::optional<std::string>& key) -> core::Result<CloudStatus, std::string> {
        auto counted = shared.store->receipt_count();
        if (!counted) return core::fail(counted.error().display());
        return CloudStatus{key.has_value(), std::string(service_host(base_url)), *counted};
    });
}

std::string CloudStatus::to_json() const {
    const nlohmann::ordered_json json{{"has_key", has_key}, {"destination", destination}, {"receipts", receipts}};
    return json_text(json);
}

void add_cloud_commands(Table& table) {
    table.add("cloud_status", params(state), [](App&, const SharedState& s) { return status_reply(*s); });
    // The keyring may ask the user to unlock it first.
    table.add_long("set_cloud_key", params(state, text("key")), set_cloud_key);
    table.add_long("clear_cloud_key", params(state), clear_cloud_key);
    // Waits for the service up to the client's time limit.
    table.add_long("test_cloud_connection", params(state), test_cloud_connection);
    table.add("list_receipts", params(state, limit("limit")), list_receipts);
    table.add("clear_receipts", params(state), clear_receipts);
}

}  // namespace nv::app::commands
