#include "nv/app/commands/settings.hpp"

#include "nv/app/commands/table.hpp"
#include "nv/app/settings_service.hpp"
#include "nv/app/state.hpp"

namespace nv::app::commands {

void add_settings_commands(Table& table) {
    table.add("get_settings", params(state), [](App&, const std::shared_ptr<AppState>& s) -> os::CommandReply {
        return s->settings.get().serialize();
    });

    // Each save replaces the whole record: a later one overtaken by an earlier would be undone.
    table.add_ordered("save_settings", params(state, record<core::Settings>("settings", &core::Settings::from_value)),
              [](App& app, const std::shared_ptr<AppState>& s, core::Settings settings) -> os::CommandReply {
                  auto applied = settings_service::apply(app, *s, std::move(settings));
                  if (!applied) return core::fail(applied.error().message());
                  return applied->serialize();
              });
}

}  // namespace nv::app::commands
