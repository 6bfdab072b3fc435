/*
 * Resets a level window, zeroing its squares, write position and sum, and publishing level zero.
 */
#include "RmsWindow.h"

#include <algorithm>
#include <iterator>

namespace mallow
{

void RmsWindow::clear() noexcept
{
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    writeIndex = 0;
    sum = 0.0f;
    rms.store(0.0f, std::memory_order_relaxed);
}

} // namespace mallow
