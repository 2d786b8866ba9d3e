/*
 * Keeps users in a list, newest first, with a map from lowered name to list position, so that
 * finding one or moving it to the front needs no walk. See does the writing; Find and Newest
 * return pointers into the list, good only until that user is pushed out.
 */
#include "SeenUsers.h"

#include "BotText.h"

void TSeenUsers::See(std::string_view Name, std::int64_t Now, std::string_view Channel, std::string_view Flags,
                     std::string_view What) {
  if (Name.empty()) return;
  Name = Name.substr(0, MaxFieldBytes);
  Channel = Channel.substr(0, MaxFieldBytes);
  Flags = Flags.substr(0, MaxFieldBytes);
  What = What.substr(0, MaxFieldBytes);
  std::string key = LowerName(Name);
  auto found = FByName.find(key);
  if (found == FByName.end()) {
    FOrder.push_front(TSeenUser{std::string(Name), Now, Now, {}, {}, {}});
    found = FByName.emplace(std::move(key), FOrder.begin()).first;
    if (FOrder.size() > MaxUsers) {
      // The stored name still lowers to its map key, since See cuts it before making the key; it
      // is read before its node goes.
      FByName.erase(LowerName(FOrder.back().Name));
      FOrder.pop_back();
    }
  } else if (found->second != FOrder.begin()) {
    FOrder.splice(FOrder.begin(), FOrder, found->second);
  }
  TSeenUser& user = *found->second;
  // Assigned in place: a user seen again costs no allocation.
  user.Name.assign(Name);
  user.LastSeen = Now;
  user.Channel.assign(Channel);
  // Empty flags keep the earlier ones; an empty channel or text overwrites.
  if (!Flags.empty()) user.Flags.assign(Flags);
  user.What.assign(What);
}

const TSeenUser* TSeenUsers::Find(std::string_view Name) const {
  const auto found = FByName.find(LowerName(Name));
  return found == FByName.end() ? nullptr : &*found->second;
}

std::vector<const TSeenUser*> TSeenUsers::Newest(std::size_t Count) const {
  std::vector<const TSeenUser*> users;
  for (auto it = FOrder.begin(); it != FOrder.end() && users.size() < Count; ++it) users.push_back(&*it);
  return users;
}
