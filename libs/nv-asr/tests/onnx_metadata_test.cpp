// The ONNX metadata reader: the metadata entries of a model file, read without the graph, and
// the same refusal for a file cut anywhere inside a field, whichever field it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nv/testing/testing.hpp"
#include "onnx_metadata.hpp"

namespace {

using nv::asr::OnnxMetadata;
using nv::asr::read_onnx_metadata;
using ::testing::HasSubstr;

// Protocol buffer pieces: a tag, a varint, a length-delimited field.
std::string varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7f) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
    return out;
}
std::string tag(unsigned field, unsigned wire_type) { return varint((field << 3) | wire_type); }
std::string bytes_field(unsigned field, const std::string& content) {
    return tag(field, 2) + varint(content.size()) + content;
}
std::string metadata(const std::string& key, const std::string& value) {
    return bytes_field(14, bytes_field(1, key) + bytes_field(2, value));
}

// A model: ir_version (1, varint), a metadata entry (14), a graph (7, bytes), a 64-bit and a
// 32-bit field of no interest, another metadata entry whose value is long enough for a
// two-byte length. `ends` gets the offset after each whole top-level field.
std::string model(std::set<std::size_t>& ends) {
    const std::vector<std::string> fields{
        tag(1, 0) + varint(300),
        metadata("model_type", "zipformer"),
        bytes_field(7, std::string(40, 'g')),
        tag(15, 1) + std::string(8, 'd'),
        tag(16, 5) + std::string(4, 'f'),
        metadata("vocab", std::string(200, 'v')),
    };
    std::string file;
    ends = {0};
    for (const auto& field : fields) {
        file += field;
        ends.insert(file.size());
    }
    return file;
}

class OnnxMetadataReader : public ::testing::Test {
protected:
    nv::core::Result<OnnxMetadata, std::string> read(const std::string& content) {
        nv::testing::write_file(path(), content);
        return read_onnx_metadata(path());
    }
    std::filesystem::path path() const { return dir.path() / "model.onnx"; }

    nv::testing::TempDir dir;
};

TEST_F(OnnxMetadataReader, ReadsTheEntriesPastEveryOtherField) {
    std::set<std::size_t> ends;
    const auto read_back = read(model(ends));
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(*read_back, (OnnxMetadata{{"model_type", "zipformer"}, {"vocab", std::string(200, 'v')}}));
}

TEST_F(OnnxMetadataReader, AFileCutInsideAnyFieldIsRefusedAndOneCutBetweenFieldsIsNot) {
    std::set<std::size_t> ends;
    const std::string whole = model(ends);
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const auto read_back = read(whole.substr(0, length));
        if (ends.contains(length)) {
            EXPECT_TRUE(read_back) << "cut after " << length << " bytes: " << read_back.error();
        } else {
            ASSERT_FALSE(read_back) << "cut after " << length << " bytes";
            EXPECT_THAT(read_back.error(), HasSubstr(path().string() + " is not an ONNX model ("))
                << "cut after " << length << " bytes";
        }
    }
}

TEST_F(OnnxMetadataReader, ACutJustAfterATagReadsTheSameForEveryField) {
    struct Case {
        const char* what;
        std::string content;
        std::string reason;
    };
    const std::string varint_field = tag(1, 0) + varint(7);
    const std::vector<Case> cases{
        {"metadata tag", varint_field + tag(14, 2), "the file ends inside a field"},
        {"graph tag", varint_field + tag(7, 2), "the file ends inside a field"},
        {"varint tag", varint_field + tag(2, 0), "the file ends inside a field"},
        {"inside a metadata entry", varint_field + tag(14, 2) + varint(10) + "abc", "a field runs past the end of the file"},
        {"inside a graph", varint_field + tag(7, 2) + varint(10) + "abc", "a field runs past the end of the file"},
        {"inside a 64-bit field", varint_field + tag(15, 1) + "abc", "a field runs past the end of the file"},
    };
    for (const auto& c : cases) {
        const auto read_back = read(c.content);
        ASSERT_FALSE(read_back) << c.what;
        EXPECT_EQ(read_back.error(), path().string() + " is not an ONNX model (" + c.reason + ")") << c.what;
    }
}

}  // namespace
