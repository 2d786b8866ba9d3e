#pragma once
// What the window's buttons and pages ask of the gateway that the chat API cannot carry: it
// talks, emotes, whispers, bans, kicks, unbans and designates, in the one channel the gateway
// puts the bot in, and nothing else. Pure: the action in, the line that says so out.

#include <string>

enum class TApiLack { ScanAllies, UserInfo, Squelch, JoinChannel };

// "The chat API cannot scan allies: it has no /whereis", without the log's <<< >>>.
std::string ApiLackText(TApiLack What);
