/*
 * Looks up the monitor under a point: the first match in list order wins, and a point outside them
 * all gives no value.
 */
#include "nv/os/shell.hpp"

namespace nv::os {

std::optional<Monitor> monitor_containing(const std::vector<Monitor>& monitors,
                                          PhysicalPosition point) {
    for (const Monitor& m : monitors) {
        const std::int64_t left = m.position.x;
        const std::int64_t top = m.position.y;
        // Right and bottom edges are exclusive: with two monitors 1920 wide at x 0 and 1920, x =
        // 1920 belongs to the second alone.
        if (point.x >= left && point.x < left + m.size.width && point.y >= top &&
            point.y < top + m.size.height) {
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace nv::os
