#pragma once

// The general pasteboard: one item that offers its contents under several types, each type an
// identifier text with its data bytes, in the order the owner offered them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::os {

// The type of plain UTF-8 text.
inline constexpr std::string_view kPlainTextType = "public.utf8-plain-text";

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The types on offer, in the owner's order.
    virtual std::vector<std::string> types() = 0;
    // The bytes offered under the type; nothing when it cannot provide them.
    virtual std::optional<std::string> data_for_type(std::string_view type) = 0;
    // Takes ownership and empties the pasteboard.
    virtual void clear_contents() = 0;
    // Adds the text under the type.
    virtual void set_string(std::string_view text, std::string_view type) = 0;
    // Adds the bytes under the type.
    virtual void set_data(std::string_view data, std::string_view type) = 0;
};

}  // namespace nv::os
