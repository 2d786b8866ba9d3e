#include "BanAnswer.h"

#include <algorithm>
#include <array>

#include "BotText.h"

namespace {

bool StartsWith(std::string_view Text, std::string_view Start) {
  return Text.size() >= Start.size() && SameName(Text.substr(0, Start.size()), Start);
}

// The gateways' texts (PvPGN's, and the local gateway's own), case ignored. Each begins the
// answer.
constexpr std::array NoRightsTexts{
    std::string_view("You have to be at least "),  // "... a Channel Operator [or tempOP] to use this command."
    std::string_view("You are not a channel operator"),
    std::string_view("This command is reserved for admins"),
};
constexpr std::array NotThisUserErrors{
    std::string_view("You cannot ban "),  // "... administrators." / "... operators."
    std::string_view("You can't ban "),
    std::string_view("The ban list of this channel is full"),  // this ban did not happen; others may
};
constexpr std::string_view NoAccountInfo = "That account doesn't currently exist.";
constexpr std::string_view BannedBy = " has been banned by ";

}  // namespace

TBanAnswer ReadBanAnswer(std::string_view Text, bool Error) {
  const auto starts = [Text](std::string_view Start) { return StartsWith(Text, Start); };
  if (!Error) {
    if (SameName(Text, NoAccountInfo)) return {TBanAnswerKind::NotThisUser, {}};
    const std::size_t at = Text.find(BannedBy);
    if (at == std::string_view::npos || at == 0) return {};
    return {TBanAnswerKind::Banned, Text.substr(0, at)};
  }
  if (std::any_of(NoRightsTexts.begin(), NoRightsTexts.end(), starts)) return {TBanAnswerKind::NoRights, {}};
  if (std::any_of(NotThisUserErrors.begin(), NotThisUserErrors.end(), starts))
    return {TBanAnswerKind::NotThisUser, {}};
  return {};
}
