/*
 * Builds the about box from fixed-position labels, two frame lines and an OK button. Its owner
 * creates it once and shows it as needed; OK only hides it, so the same object and its controls
 * serve the next showing.
 */
#include "About.h"

#include <QFrame>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>

#include "DialogLook.h"
#include "Dialogs.h"

namespace {

// Parent owns the label. The bounds are fixed and text starts at the top left, so a longer caption
// needs larger bounds.
QLabel* MakeFixedLabel(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds) {
  auto* label = new QLabel(Caption, Parent);
  label->setObjectName(Name);
  label->setGeometry(Bounds);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  MakeToolWindow(this, 298, 205, /*StayOnTop=*/false);

  Bevel3 = new QFrame(this);
  Bevel3->setObjectName(QStringLiteral("Bevel3"));
  Bevel3->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Bevel3->setGeometry(8, 8, 281, 153);

  ProductName = MakeFixedLabel(this, QStringLiteral("ProductName"), QStringLiteral("Korvane"), {79, 16, 140, 37});
  ProductName->setFont(LegacyFont(QStringLiteral("MS Sans Serif"), 32, /*Bold=*/true, /*Italic=*/true));

  Version = MakeFixedLabel(this, QStringLiteral("Version"), QStringLiteral("-Version 1.00-"), {109, 56, 80, 13});
  Version->setFont(LegacyFont(QStringLiteral("MS Sans Serif"), 11, /*Bold=*/true));

  // A raised line along the top of its box.
  Bevel2 = new QFrame(this);
  Bevel2->setObjectName(QStringLiteral("Bevel2"));
  Bevel2->setFrameStyle(QFrame::HLine | QFrame::Raised);
  Bevel2->setGeometry(16, 80, 265, 2);

  Copyright = MakeFixedLabel(this, QStringLiteral("Copyright"),
                             QStringLiteral("Copyright \u00A9 2026 The Korvane developers"), {16, 88, 214, 13});
  Comments = MakeFixedLabel(
      this, QStringLiteral("Comments"),
      QStringLiteral("Free software under the MIT License: anyone may use, copy, change and pass it on, "
                     "keeping the copyright notice."),
      {16, 112, 258, 39});
  // The licence text is wider than its 258 pixels, so it has to wrap.
  Comments->setWordWrap(true);

  SpeedButton1 = MakeSpeedButton(this, QStringLiteral("SpeedButton1"), QStringLiteral("&OK"), {105, 172, 89, 25}, true);
  // The click goes through Guarded, so that an error does not escape into the event loop.
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(this); }); });
  ApplyDialogStyle(this);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::SpeedButton1Click(TObject*) { hide(); }

void TAboutBox::showEvent(QShowEvent* e) {
  // A spontaneous show comes from the window system, for instance on restoring a minimised window,
  // and must not move it.
  if (!e->spontaneous()) CenterOnScreen(this);
  QDialog::showEvent(e);
}
