#pragma once

// The PulseAudio sound system (in nv::os-linux). Sources are the microphones (their UID is the
// source name); sinks are the output devices, recorded through their monitor source. It
// connects on first use and again after the server went away.

#include <memory>

#include "nv/os/audio.hpp"

namespace nv::os {

std::shared_ptr<AudioSystem> pulse_audio_system();

}  // namespace nv::os
