#pragma once

// The built pages, compiled into the binary (the table is generated at build time).

#include <cstddef>
#include <iterator>

namespace nv::app {

struct EmbeddedAsset {
    const char* path;        // "/index.html", "/assets/main-x.js"
    const char* mime_type;
    const unsigned char* begin;
    const unsigned char* end;
    const char* sha256_base64;
};

extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace nv::app
