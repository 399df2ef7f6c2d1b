#pragma once

// Shared by the engine tests: model folders laid out as the catalogue says, the tiny ONNX
// model generator, generated audio and a capture of what native code writes to stderr.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "nv/asr/manifest.hpp"
#include "nv/testing/testing.hpp"


namespace nv::asr::testing {

// A catalogue entry over files already in root/id; the sizes are taken from the disk so that
// the entry is installed.
inline ModelEntry installed_entry(const std::filesystem::path& root, std::string id, std::string name,
                                  ModelKind kind, bool multilingual, const std::vector<std::string>& files) {
    ModelEntry entry;
    entry.id = std::move(id);
    entry.name = std::move(name);
    entry.kind = kind;
    entry.multilingual = multilingual;
    entry.languages = {multilingual ? "auto" : "en"};
    for (const auto& file : files) {
        std::error_code error;
        const auto size = std::filesystem::file_size(root / entry.id / file, error);
        entry.files.push_back({file, "https://example.invalid/" + file, "", error ? 0 : size});
    }
    return entry;
}

using nv::testing::run_program;

// Writes a tiny model of the kind (whisper, moonshine, transducer, nemotron) that always says
// `text`, with the file names of the catalogue's layout.
inline bool generate_model(const std::filesystem::path& folder, const std::string& kind, const std::string& text,
                           bool multilingual = false) {
    std::vector<std::string> argv{"/usr/bin/python3", NV_SOURCE_DIR "/libs/nv-asr/tests/make_test_models.py",
                                  folder.string(), kind, "--text", text};
    if (multilingual) argv.emplace_back("--multilingual");
    return run_program(argv) == 0;
}

// A quiet tone: audio that recognisers process, of any length.
inline std::vector<float> tone(std::size_t samples) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
    return out;
}

// Collects what is written to file descriptor 2 while it lives (native libraries write there
// directly).
class StderrCapture {
public:
    StderrCapture() : path_(dir_ / "stderr") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and returns what was written.
    std::string text() {
        restore();
        return nv::testing::read_file(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    nv::testing::TempDir dir_;
    std::filesystem::path path_;
    int saved_ = -1;
};

}  // namespace nv::asr::testing
