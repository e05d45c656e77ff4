#pragma once
// The progress line on standard error: item i of n, the rate and the time
// left, redrawn at most ten times a second, and only when standard error is
// a terminal (never into a log file).

#include <chrono>
#include <cstddef>

namespace tallyfix::batch {

class Progress {
public:
    Progress();

    void addToTotal(size_t count) { m_total += count; }
    void itemDone();
    // Erases the line, so that another text can be written on standard error.
    void clear();

private:
    void draw();

    bool m_enabled;
    size_t m_total = 0;
    size_t m_done = 0;
    bool m_shown = false;
    size_t m_width = 0;  // of the longest line drawn
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDrawn;
};

} // namespace tallyfix::batch
