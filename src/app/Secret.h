#pragma once
// A password held in one place. Copies of a profile share it instead of copying its text, and
// Wipe overwrites that text for every holder at once (when the window that holds it closes), so
// that no copy is left behind in memory. It never prints: tests and logs show nothing of it.

#include <QString>

#include <memory>

class TSecret {
 public:
  TSecret() = default;
  // Implicit: a typed or handed password becomes a secret. The text is taken as a copy of its
  // own.
  TSecret(const QString& Text);

  // A copy of the text for the one call that needs it (the login, the keyring, the dialog).
  QString Text() const;
  bool isEmpty() const { return !FBox || FBox->Text.isEmpty(); }
  // This holder lets go of the secret; other holders keep it.
  void clear() { FBox.reset(); }
  // Overwrites the text for every holder; all of them hold an empty secret afterwards.
  void Wipe();

  friend bool operator==(const TSecret& A, const TSecret& B) { return A.View() == B.View(); }
  friend bool operator==(const TSecret& A, const QString& B) { return A.View() == QStringView(B); }

 private:
  struct TBox {
    QString Text;  // never shared with another QString, so that it can be overwritten in place
    ~TBox();
    void Overwrite();
  };
  QStringView View() const { return FBox ? QStringView(FBox->Text) : QStringView(); }
  std::shared_ptr<TBox> FBox;
};
