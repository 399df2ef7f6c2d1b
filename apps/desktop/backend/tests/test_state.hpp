#pragma once

// An application state for tests of the shell's parts that read it: the given settings, a
// dictation worker that never records (its engine does nothing), no store and no models.

#include <memory>

#include "nv/app/state.hpp"

namespace nv::app::testing {

std::shared_ptr<AppState> make_state(core::Settings settings = {});

}  // namespace nv::app::testing
