/*
 * Joins key points with line feeds only between them, so an empty list gives an empty string.
 */
#include "nv/brief/brief.hpp"

namespace nv::brief {

std::string Brief::summary_markdown() const {
    std::string out;
    for (std::size_t i = 0; i < key_points.size(); ++i) {
        if (i > 0) out += '\n';
        out += "- ";
        out += key_points[i];
    }
    return out;
}

}  // namespace nv::brief
