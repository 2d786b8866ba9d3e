#pragma once
// A large buffer of realistic gateway lines for the chat benchmarks: channel talk, joins and
// leaves, flag changes, whispers, emotes and information lines, in the formats a real gateway
// uses, with texts of everyday lengths. No keep-alives: those make the client send.

#include <cstddef>
#include <random>
#include <string>

inline std::string GatewayTraffic(std::size_t Bytes, std::size_t* Lines = nullptr) {
  static const char* const names[] = {"alice", "bob", "carol", "Zephyr-X", "dave_the_brave", "Mira", "xX_Sniper_Xx", "k"};
  static const char* const texts[] = {
      "lol",
      "hi all",
      "anyone up for a game?",
      "brb",
      "quotes \"inside\" and a backslash \\ here",
      "Maintenance tonight at 22:00, expect a short outage of the realm servers",
      "gg",
      "has anyone seen the new ladder map? it is really something else",
  };
  std::mt19937 rng(2024);
  std::string out;
  out.reserve(Bytes + 512);
  std::size_t lines = 0;
  while (out.size() < Bytes) {
    const std::string name = names[rng() % 8];
    const std::string text = texts[rng() % 8];
    switch (rng() % 10) {
      case 0: out += "1002 JOIN " + name + " 0010 [CHAT]\r\n"; break;
      case 1: out += "1003 LEAVE " + name + " 0000\r\n"; break;
      case 2: out += "1009 USER " + name + " 0002\r\n"; break;
      case 3: out += "1004 WHISPER " + name + " 0010 \"" + text + "\"\r\n"; break;
      case 4: out += "1023 EMOTE " + name + " 0010 \"" + text + "\"\r\n"; break;
      case 5: out += "1018 INFO \"" + text + "\"\r\n"; break;
      default: out += "1005 TALK " + name + " 0010 \"" + text + "\"\r\n"; break;
    }
    ++lines;
  }
  if (Lines) *Lines = lines;
  return out;
}
