// The chat client's way back into its channel: which channel that is (the one the gateway put
// us in at our asking), asking for it again on the first channel of a new login, and going
// back after a kick or a ban on the plan of TKickReturn.

#include "BattleChat.h"

#include <algorithm>
#include <limits>
#include <utility>

bool TBattleChat::NoteReturnLine(const ChatLineCut& Cut) {
  if (Cut.Code == ChatCode::UniqueName) {
    // Before anything of this login counts as heard: what the last connection asked and was
    // not answered is lost with it.
    FReturn.LoggedIn();
    FKickedBy.clear();
    FBannedBy.clear();
    return false;
  }
  if (FState != TLinkState::Connected) return false;
  if (FReturn.Waiting()) FReturn.Heard(Now());
  switch (Cut.Code) {
    case ChatCode::Info: {
      // A coded line's text has no head.
      const std::string_view text = Cut.TextTail;
      if (const auto by = TKickReturn::By(text, FUniqueName, TKickReturn::KickedVerb); !by.empty()) {
        FKickedBy = by;
      } else if (const auto banner = TKickReturn::By(text, FUniqueName, TKickReturn::BannedVerb); !banner.empty()) {
        FBannedBy = banner;
        FBannedFrom = FCurrentChannel;
      }
      return false;
    }
    case ChatCode::Leave:
      // The gateway tells us of our own leave only when it has put us out: a kick.
      return !FUniqueName.empty() && SameChatName(Cut.Speaker, FUniqueName);
    case ChatCode::Channel:
      return true;
    default:
      return false;
  }
}

void TBattleChat::ActOnReturnLine(ChatCode Code) {
  const std::int64_t now = Now();
  CancelReturn();
  const std::string& home = FReturn.Channel();
  if (Code == ChatCode::Leave) {
    // Kicked: in no channel until we ask for one.
    TRemoval removal;
    removal.By = std::exchange(FKickedBy, std::string());
    removal.From = std::exchange(FCurrentChannel, std::string());
    if (FReconnect) {
      const std::int64_t wait = FKicks.Kicked(now);
      removal.Kicks = FKicks.Kicks(now);
      PlanReturn(removal, home.empty() ? removal.From : home, wait, now);
    }
    if (OnRemoved) OnRemoved(this, std::move(removal));
    return;
  }
  FKickedBy.clear();
  const bool asked = FReturn.Entered(FCurrentChannel);
  std::string owed = FReturn.TakeOwed(FCurrentChannel);
  if (std::string banner = std::exchange(FBannedBy, std::string()); !banner.empty() && !asked) {
    // Banned, and moved elsewhere (The Void).
    TRemoval removal;
    removal.Banned = true;
    removal.By = std::move(banner);
    removal.From = std::exchange(FBannedFrom, std::string());
    removal.Kicks = FKicks.Kicks(now);
    if (FReconnect) PlanReturn(removal, home.empty() ? removal.From : home, FKicks.Banned(), now);
    if (OnRemoved) OnRemoved(this, std::move(removal));
    return;
  }
  // The first channel of a new login: back to where we were, unless kicks keep us out.
  if (owed.empty() || !FReconnect || FKicks.KeptOut(now)) return;
  AskReturn(owed);
}

void TBattleChat::PlanReturn(TRemoval& Removal, const std::string& Channel, std::int64_t Wait, std::int64_t Now) {
  if (Wait == TKickReturn::StayOut) {
    Removal.KeptOut = true;
    return;
  }
  if (Channel.empty()) return;
  Removal.ReturnTo = Channel;
  Removal.DelayMs = Wait;
  FReturnTo = Channel;
  FReturnAt = Now + Wait;
  FReturnGeneration = FGeneration;
  FReturnPlanned = true;
  SetTimer(ReturnTimerId, static_cast<unsigned>(std::clamp<std::int64_t>(Wait, 0, std::numeric_limits<int>::max())));
}

void TBattleChat::CancelReturn() {
  if (!FReturnPlanned) return;
  FReturnPlanned = false;
  KillTimer(ReturnTimerId);
}

void TBattleChat::ReturnTimer() {
  KillTimer(ReturnTimerId);
  if (!FReturnPlanned) return;
  // A timer of a connection that has ended, or the switch turned off meanwhile.
  if (FReturnGeneration != FGeneration || FState != TLinkState::Connected || !FReconnect) {
    FReturnPlanned = false;
    return;
  }
  const std::int64_t now = Now();
  if (now < FReturnAt) {
    SetTimer(ReturnTimerId,
             static_cast<unsigned>(std::min<std::int64_t>(FReturnAt - now, std::numeric_limits<int>::max())));
    return;
  }
  FReturnPlanned = false;
  AskReturn(FReturnTo);
}

void TBattleChat::AskReturn(const std::string& Channel) {
  FOwnAsk = "/join " + Channel;
  SendLine(FOwnAsk);
}

void TBattleChat::NoteLineLeft(const std::string& Text, std::int64_t Now) {
  const std::string_view channel = TReturnChannel::Requested(Text);
  if (channel.empty()) return;
  if (Text == FOwnAsk)
    FOwnAsk.clear();
  else
    FKicks.Asked();  // someone else asked: a ban's one try is theirs again
  FReturn.Asked(channel, Now);
}
