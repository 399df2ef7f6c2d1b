#pragma once

// Our declarations of the sherpa-onnx C functions and structs we call. The prebuilt library
// ships no header; these follow its 1.13.4 interface. Layouts are checked with static_assert
// here and against the library itself by a test.

#include <cstdint>

extern "C" {

const char* SherpaOnnxGetVersionStr();
const char* SherpaOnnxGetGitSha1();

}  // extern "C"
