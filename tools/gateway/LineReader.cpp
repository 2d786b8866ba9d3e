#include "LineReader.h"

namespace gateway {

std::vector<LineReader::Line> LineReader::feed(std::string_view bytes)
{
    std::vector<Line> lines;
    for (const char c : bytes) {
        if (c == '\x03' || c == '\x04')
            continue;
        if (m_afterLf) {
            m_afterLf = false;
            if (c == '\r')
                continue;   // the CR of an LF CR
        }
        if (m_crHeld) {
            m_crHeld = false;
            if (c == '\n') {
                endLine(lines);   // the CR of a CR LF
                continue;
            }
            take('\r');
        }
        if (c == '\n')
            endLine(lines);
        else if (c == '\r')
            m_crHeld = true;
        else
            take(c);
    }
    return lines;
}

void LineReader::endLine(std::vector<Line>& lines)
{
    if (!m_overlong)
        lines.push_back(Line{std::move(m_line), m_cut});
    m_line.clear();
    m_taken = 0;
    m_overlong = false;
    m_cut = false;
    m_afterLf = true;
}

void LineReader::take(char c)
{
    if (++m_taken > Piece) {
        // The byte after a full piece starts a line of its own; the piece was too long.
        m_taken = 1;
        m_line.clear();
        m_overlong = false;
        m_cut = false;
    }
    if (m_overlong || m_cut)
        return;
    if (c == '\0') {
        m_cut = true;
        return;
    }
    if (m_line.size() == MaxLine) {
        m_overlong = true;
        m_line.clear();
        return;
    }
    m_line.push_back(c);
}

} // namespace gateway
