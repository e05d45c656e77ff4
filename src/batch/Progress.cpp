/*
 * Counts finished items and redraws one line with the count, the rate and an estimate of the time
 * left. itemDone() counts, decides whether a redraw is due and stamps the time from which draw()
 * works out the rate; clear() blanks the line for other output, and the next draw brings it back.
 * Both blank by m_width, the widest line so far.
 */
#include "batch/Progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define TALLYFIX_ISATTY _isatty
#else
#include <unistd.h>
#define TALLYFIX_ISATTY isatty
#endif

namespace tallyfix::batch {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

} // namespace

Progress::Progress()
    : m_enabled(TALLYFIX_ISATTY(2) != 0), m_start(std::chrono::steady_clock::now()), m_lastDrawn(m_start)
{
}

void Progress::itemDone()
{
    ++m_done;
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The last item is drawn even within the interval, so the line ends on the full count.
    if (now - m_lastDrawn < kRedrawInterval && m_done < m_total)
        return;
    m_lastDrawn = now;
    draw();
}

void Progress::draw()
{
    const double seconds = std::chrono::duration<double>(m_lastDrawn - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(m_done) / seconds : 0;
    const size_t left = m_total > m_done ? m_total - m_done : 0;
    char line[160];
    int length = std::snprintf(line, sizeof line, "item %zu of %zu, %.1f items/s", m_done, m_total, rate);
    // 50 of 200 items in 10 s make a rate of 5.0, and the 150 left then take about 30 s.
    if (rate > 0 && length > 0 && static_cast<size_t>(length) < sizeof line)
        length += std::snprintf(line + length, sizeof line - static_cast<size_t>(length), ", about %.0f s left",
                                static_cast<double>(left) / rate);
    // Blanks over what a longer line before left (no terminal control codes:
    // every console understands a carriage return).
    std::fprintf(stderr, "\r%-*s", static_cast<int>(m_width), line);
    std::fflush(stderr);
    m_width = std::max(m_width, std::strlen(line));
    m_shown = true;
}

void Progress::clear()
{
    if (!m_shown)
        return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_width), "");
    std::fflush(stderr);
    m_shown = false;
}

} // namespace tallyfix::batch
