#pragma once
// The chat client's guard of its own life, shared by the files that implement it.

#include "BattleChat.h"

// Held by every entry point that raises events: a handler may end the component's life, and
// then the code after the event must not touch it. The destructor clears every live one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The frame is unlinked again by its destructor; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
class TBattleChat::Alive {
 public:
  explicit Alive(TBattleChat& Chat) : FChat(&Chat), FOuter(Chat.FAlive) { Chat.FAlive = this; }
  ~Alive() {
    if (FChat != nullptr) FChat->FAlive = FOuter;
  }
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;
  explicit operator bool() const { return FChat != nullptr; }

 private:
  friend class TBattleChat;
  TBattleChat* FChat;
  Alive* FOuter;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
