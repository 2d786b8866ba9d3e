#pragma once
// Whether a line that someone said calls you: your name stands in it as a word of its own,
// case ignored. A word ends where a character that is neither a letter, a digit nor '_'
// stands, or at the line's ends: "bob" calls in "hi bob!" and "BOB, hi", not in "bobby" or
// "bob_the_builder". A name that begins or ends with another character ("[x]") needs no edge
// there. Text and name are bytes, read as the screen reads them.

#include <string_view>

bool SaysName(std::string_view Text, std::string_view Name);
