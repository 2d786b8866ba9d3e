#pragma once
// The desktop's keyring, where a profile's password is kept between runs: the freedesktop
// Secret Service (GNOME Keyring, KWallet, KeePassXC) through QtKeychain. The window talks to a
// TKeyring, so that its tests put in one they answer themselves; TSecretServiceKeyring is the
// real one. Nothing here ever falls back to a file: a keyring that cannot serve says why.
//
// Every call answers later, on the event loop (a locked keyring may first ask the person to
// unlock it, in the desktop's own prompt), and never when the keyring has gone meanwhile.

#include <QObject>
#include <QString>

#include <functional>

class TKeyring {
 public:
  // The service every secret of the program is kept under.
  static constexpr const char* Service = "Korvane";

  enum class TResult {
    Done,         // read, written or removed
    NotFound,     // nothing kept under that key (or a locked keyring kept its items hidden)
    Unavailable,  // no keyring answers, it stayed locked, or it failed: Reason says which
  };
  struct TAnswer {
    TResult Result = TResult::Unavailable;
    QString Secret;  // what a read found
    QString Reason;  // why the keyring could not serve, in words for the person
  };
  using TDone = std::function<void(TAnswer)>;

  virtual ~TKeyring() = default;
  // Whether a keyring answers at all, without touching any kept item (so that a locked keyring
  // asks nobody to unlock it): Done or Unavailable.
  virtual void Probe(TDone Done) = 0;
  virtual void Read(const QString& Key, TDone Done) = 0;
  // Keeps Secret under Key, in place of what was kept there.
  virtual void Write(const QString& Key, const QString& Secret, TDone Done) = 0;
  // Removes what is kept under Key; Done also when nothing was.
  virtual void Remove(const QString& Key, TDone Done) = 0;
};

// The Secret Service (or KWallet) of the session, through QtKeychain. QtKeychain labels each
// item with the service's name ("Korvane"); it has no way to give an item a label of its own.
class TSecretServiceKeyring final : public QObject, public TKeyring {
  Q_OBJECT
 public:
  explicit TSecretServiceKeyring(QObject* Parent = nullptr);
  void Probe(TDone Done) override;
  void Read(const QString& Key, TDone Done) override;
  void Write(const QString& Key, const QString& Secret, TDone Done) override;
  void Remove(const QString& Key, TDone Done) override;
};
