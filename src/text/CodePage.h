#pragma once
// The screen's code page. Protocol text is bytes from the socket to the last handler; only
// where it meets a widget are bytes turned into characters and typed characters into bytes.
// Received bytes show as Windows-1252, the 8-bit set the program's own screen used, unless the
// line is valid UTF-8 with at least one multi-byte sequence (gateways relay UTF-8 unchanged).
// Typed text goes out as Windows-1252 when every character fits it, else as UTF-8.

#include <QString>

#include <span>
#include <string>
#include <string_view>

// What each of the five bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) shows as.
inline constexpr char16_t UnassignedByte = u'\uFFFD';

// What a CR shows as. A received line may hold one (a game client's text can, and gateways
// relay it); it is a byte of the line, never a line break, and the same mark as a byte the
// code page cannot show makes it visible where a layout would show nothing.
inline constexpr char16_t CarriageReturnMark = UnassignedByte;

// Bytes to screen: the whole line as UTF-8 when it is valid UTF-8 with a multi-byte sequence,
// otherwise byte for byte as Windows-1252; a CR as CarriageReturnMark either way.
QString FromBytes(std::string_view Bytes);

// Whether FromBytes reads the bytes as UTF-8 (valid, with a multi-byte sequence).
bool ShownAsUtf8(std::string_view Bytes);

// Typed text to bytes: Windows-1252 when every character fits it, else the whole text as UTF-8.
std::string ToBytes(const QString& Text);

// A piece of typed text that stands for bytes known beforehand: a name taken from the user
// list goes out with the bytes the gateway sent, whatever the screen made of them.
struct TKnownBytes {
  QString Shown;
  std::string Bytes;
};

// As ToBytes, but every place where a known piece's screen text stands goes out as that
// piece's bytes; the text around them is encoded as UTF-8 when a character of it does not fit
// Windows-1252 or a piece used is UTF-8 itself, else as Windows-1252.
std::string ToBytes(const QString& Text, std::span<const TKnownBytes> Known);
