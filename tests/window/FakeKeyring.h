#pragma once
// A keyring the window tests answer themselves: its items live in a store the test keeps (so
// that they outlive the window that wrote them, as a desktop's keyring outlives the program),
// every call is recorded, and the answers come on the next turn of the event loop or, while
// the store holds them, when the test lets them go. It can also be a keyring that cannot serve.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Keyring.h"

struct TFakeKeyringStore {
  std::map<QString, QString> Items;
  // Every call: "probe", "read KEY", "write KEY", "remove KEY" (never the secret).
  QStringList Calls;
  // Empty: the keyring serves; else why it cannot.
  QString Unavailable;
  // While true, answers wait for Release().
  bool Hold = false;
  std::vector<std::function<void()>> Held;

  void Release() {
    auto held = std::move(Held);
    Held.clear();
    for (auto& answer : held) answer();
  }
};

class TFakeKeyring final : public QObject, public TKeyring {
 public:
  explicit TFakeKeyring(TFakeKeyringStore& Store) : FStore(Store) {}

  void Probe(TDone Done) override {
    FStore.Calls << QStringLiteral("probe");
    Answer(std::move(Done), [] { return TAnswer{TResult::Done, {}, {}}; });
  }
  void Read(const QString& Key, TDone Done) override {
    FStore.Calls << QStringLiteral("read ") + Key;
    Answer(std::move(Done), [this, Key] {
      const auto it = FStore.Items.find(Key);
      return it == FStore.Items.end() ? TAnswer{TResult::NotFound, {}, {}} : TAnswer{TResult::Done, it->second, {}};
    });
  }
  void Write(const QString& Key, const QString& Secret, TDone Done) override {
    FStore.Calls << QStringLiteral("write ") + Key;
    Answer(std::move(Done), [this, Key, Secret] {
      FStore.Items[Key] = Secret;
      return TAnswer{TResult::Done, {}, {}};
    });
  }
  void Remove(const QString& Key, TDone Done) override {
    FStore.Calls << QStringLiteral("remove ") + Key;
    Answer(std::move(Done), [this, Key] {
      FStore.Items.erase(Key);
      return TAnswer{TResult::Done, {}, {}};
    });
  }

 private:
  // The answer is worked out when it is given, as a keyring does it when the call arrives; a
  // keyring that has gone answers nothing.
  void Answer(TDone Done, std::function<TAnswer()> Work) {
    QPointer<TFakeKeyring> self(this);
    auto answer = [self, Done = std::move(Done), Work = std::move(Work)] {
      if (!self) return;
      if (!self->FStore.Unavailable.isEmpty()) return Done(TAnswer{TResult::Unavailable, {}, self->FStore.Unavailable});
      Done(Work());
    };
    if (FStore.Hold)
      FStore.Held.push_back(std::move(answer));
    else
      QTimer::singleShot(0, this, std::move(answer));
  }

  TFakeKeyringStore& FStore;
};
