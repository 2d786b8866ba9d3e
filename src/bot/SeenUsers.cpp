/*
 * Keeps the sightings in a list, newest first, with a hash map from each name to its list node. A
 * sighting puts its user at the front with the next stamp, so stamps fall from front to back. The
 * queries for the newest users rely on that order and simply walk from the front.
 */
#include "SeenUsers.h"

#include "BotText.h"

namespace {

// A user seen again mostly says what it said before: comparing costs less than writing.
void Keep(std::string& Field, std::string_view Value) {
  if (std::string_view(Field) != Value) Field.assign(Value);
}

}  // namespace

TSeenUser* TSeenUsers::See(std::string_view Name, std::int64_t Now, std::string_view Channel, std::string_view Flags,
                           std::string_view What, bool* Created) {
  if (Created) *Created = false;
  if (Name.empty()) return nullptr;
  // Cut before the look-up, so that an overlong name finds the entry stored under its cut form.
  Name = Name.substr(0, MaxFieldBytes);
  Channel = Channel.substr(0, MaxFieldBytes);
  Flags = Flags.substr(0, MaxFieldBytes);
  What = What.substr(0, MaxFieldBytes);
  auto found = FByName.find(Name);
  if (found == FByName.end()) {
    FOrder.push_front(TSeenUser{std::string(Name), Now, Now, {}, {}, {}});
    found = FByName.emplace(std::string(Name), FOrder.begin()).first;
    if (Created) *Created = true;
    if (FOrder.size() > MaxUsers) {
      // The map entry goes first, because its key is read from the node about to be freed.
      FByName.erase(FByName.find(FOrder.back().Name));
      FOrder.pop_back();
    }
  } else if (found->second != FOrder.begin()) {
    // Relinks the node without copying it, so the iterator kept in the map stays valid.
    FOrder.splice(FOrder.begin(), FOrder, found->second);
  }
  TSeenUser& user = *found->second;
  // Kept in place: a user seen again costs no allocation.
  Keep(user.Name, Name);
  user.LastSeen = Now;
  Keep(user.Channel, Channel);
  if (!Flags.empty()) Keep(user.Flags, Flags);
  Keep(user.What, What);
  user.Stamp = ++FStamp;
  return &user;
}

const TSeenUser* TSeenUsers::Find(std::string_view Name) const {
  const auto found = FByName.find(Name);
  return found == FByName.end() ? nullptr : &*found->second;
}

TSeenUser* TSeenUsers::Find(std::string_view Name) {
  const auto found = FByName.find(Name);
  return found == FByName.end() ? nullptr : &*found->second;
}

std::vector<const TSeenUser*> TSeenUsers::Newest(std::size_t Count) const {
  std::vector<const TSeenUser*> users;
  for (auto it = FOrder.begin(); it != FOrder.end() && users.size() < Count; ++it) users.push_back(&*it);
  return users;
}

std::vector<const TSeenUser*> TSeenUsers::SeenSince(std::uint64_t Since) const {
  std::vector<const TSeenUser*> users;
  // With stamps 9, 7 and 4 and Since 5, the walk stops at 4 and returns two users.
  for (auto it = FOrder.begin(); it != FOrder.end() && it->Stamp > Since; ++it) users.push_back(&*it);
  return users;
}
