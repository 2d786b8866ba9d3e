#include "LineReader.h"

namespace gateway {

std::vector<LineReader::Line> LineReader::feed(std::string_view bytes)
{
    std::vector<Line> lines;
    for (const char c : bytes) {
        if (c == '\x03' || c == '\x04')
            continue;
        if (c == '\r' || c == '\n') {
            if (m_lastEnd != 0 && m_lastEnd != c) {
                m_lastEnd = 0;   // second half of a CR LF / LF CR pair
                continue;
            }
            if (!m_overlong)
                lines.push_back(Line{std::move(m_line), m_cut});
            m_line.clear();
            m_taken = 0;
            m_overlong = false;
            m_cut = false;
            m_lastEnd = c;
            continue;
        }
        m_lastEnd = 0;
        if (++m_taken > Piece) {
            // The byte after a full piece starts a line of its own; the piece was too long.
            m_taken = 1;
            m_line.clear();
            m_overlong = false;
            m_cut = false;
        }
        if (m_overlong || m_cut)
            continue;
        if (c == '\0') {
            m_cut = true;
            continue;
        }
        if (m_line.size() == MaxLine) {
            m_overlong = true;
            m_line.clear();
            continue;
        }
        m_line.push_back(c);
    }
    return lines;
}

} // namespace gateway
