#include "Secret.h"

#include <string.h>

TSecret::TSecret(const QString& Text) {
  if (Text.isEmpty()) return;
  FBox = std::make_shared<TBox>();
  // A deep copy: sharing the caller's buffer would make it ours to overwrite, and leave ours
  // to be copied away on the first write.
  FBox->Text = QString(Text.constData(), Text.size());
}

QString TSecret::Text() const { return FBox ? QString(FBox->Text.constData(), FBox->Text.size()) : QString(); }

void TSecret::Wipe() {
  if (FBox) FBox->Overwrite();
}

TSecret::TBox::~TBox() { Overwrite(); }

void TSecret::TBox::Overwrite() {
  if (Text.isEmpty()) return;
  // The buffer is this box's alone, so data() does not detach; explicit_bzero is not removed
  // as a store that nothing reads.
  explicit_bzero(Text.data(), static_cast<std::size_t>(Text.size()) * sizeof(QChar));
  Text.clear();
}
