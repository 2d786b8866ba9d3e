#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

// Cuts the bytes a client sends into lines, much as the chat gateways read them:
// - a line ends at LF, and a CR right before or right after the LF is part of that line end
//   (CR LF, and LF CR as in the login); a CR anywhere else is a byte of the line, as a game
//   client's text may hold one that the gateways relay, so a chat client sees such texts here
//   too (the gateways themselves end a chat client's line at a bare CR as well);
// - the bytes 0x03 and 0x04 are dropped wherever they stand (the client's own line mark and the
//   protocol selector), so text ended by them alone stays pending and is glued to the next line;
// - a NUL ends the text of its line: the bytes after it up to the line end are dropped, so no
//   NUL is ever relayed to other clients;
// - a line longer than MaxLine bytes is dropped whole, up to its line end;
// - the gateways read into a buffer of Piece bytes and hand a full buffer on as a line of its
//   own: so a line is cut after every Piece bytes (0x03 and 0x04 not counted), each piece is
//   dropped as too long, and what follows the last full piece is a line of its own.
// A line end on its own (not the second half of a pair) yields an empty line: the session
// ignores those except where an empty password is expected. A line whose text is empty only
// because a NUL cut it is marked, since the gateways deliver that one as an empty talk.
// Memory is bounded: at most MaxLine bytes are held, whatever arrives.
class LineReader {
public:
    static constexpr std::size_t MaxLine = 255;
    static constexpr std::size_t Piece = 3072;

    struct Line {
        std::string text;
        bool cut = false;   // a NUL ended the text; the bytes after it were dropped
    };

    std::vector<Line> feed(std::string_view bytes);

    // Bytes held for the line not yet ended (never more than MaxLine).
    std::size_t pending() const { return m_line.size(); }

private:
    void take(char c);
    void endLine(std::vector<Line>& lines);

    std::string m_line;
    std::size_t m_taken = 0;   // bytes of the current piece, kept or not
    bool m_overlong = false;   // the current line passed MaxLine: drop it at its end
    bool m_cut = false;        // a NUL was seen: drop the rest of the line
    bool m_crHeld = false;     // a CR came last: the line end's if an LF follows, else a byte
    bool m_afterLf = false;    // an LF came last: a CR now is part of its line end
};

} // namespace gateway
