/*
 * Builds a login form at fixed coordinates and moves its values to and from a profile. The
 * constructor fills in defaults and wires the three line edits, the server box and the port box to
 * one change signal. ShowProfile fills those five fields with the signal muted by FQuiet, and
 * ReadProfile copies the same five back. OK merely hides the dialog, so the fields keep their
 * contents and can still be read afterwards.
 */
#include "Setup.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>

#include "ApiUrl.h"
#include "Bevel.h"
#include "DialogLook.h"
#include "Dialogs.h"
#include "SpinEdit.h"

namespace {

// The parent owns the new widget and deletes it, which is why the destructor has nothing to do.
QLineEdit* MakeEdit(QWidget* Parent, const QString& Name, const QString& Text, const QRect& Bounds) {
  auto* edit = new QLineEdit(Text, Parent);
  edit->setObjectName(Name);
  edit->setGeometry(Bounds);
  return edit;
}

TBevel* MakeBevel(QWidget* Parent, const QString& Name, TBevel::TBevelShape Shape, TBevel::TBevelStyle Style,
                  const QRect& Bounds) {
  auto* bevel = new TBevel(Shape, Style, Parent);
  bevel->setObjectName(Name);
  bevel->setGeometry(Bounds);
  return bevel;
}

}  // namespace

// The list is built on the first call and shared by later ones; the constructor copies its entries
// into the combo box.
const QStringList& TOKBottomDlg::Servers() {
  static const QStringList servers = {
      QStringLiteral("useast.battle.net"), QStringLiteral("uswest.battle.net"),
      QStringLiteral("63.240.202.120"),    QStringLiteral("63.240.202.121"),
      QStringLiteral("63.240.202.122"),    QStringLiteral("63.240.202.126"),
      QStringLiteral("63.240.202.127"),    QStringLiteral("63.240.202.128"),
      QStringLiteral("63.240.202.129"),    QStringLiteral("63.241.83.107"),
      QStringLiteral("63.241.83.108"),     QStringLiteral("63.241.83.109"),
      QStringLiteral("63.241.83.110"),     QStringLiteral("213.248.106.65"),
      QStringLiteral("213.248.106.66"),
      // The official gateway speaks only its chat API now; its endpoint is a URL nobody should
      // have to type.
      QString::fromLatin1(OfficialApiUrl),
  };
  return servers;
}

TOKBottomDlg::TOKBottomDlg(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("OKBottomDlg"));
  setWindowTitle(QStringLiteral("Setup"));
  MakeToolWindow(this, 209, 214, true);

  Bevel1 = MakeBevel(this, QStringLiteral("Bevel1"), TBevel::bsBox, TBevel::bsLowered, {0, 0, 209, 169});
  Label1 = MakeLabel(this, QStringLiteral("Label1"), QStringLiteral("Name"), 8, 8);
  Edit1 = MakeEdit(this, QStringLiteral("Edit1"), QStringLiteral("Guest"), {64, 8, 137, 21});
  Label2 = MakeLabel(this, QStringLiteral("Label2"), QStringLiteral("Password"), 8, 32);
  Edit2 = MakeEdit(this, QStringLiteral("Edit2"), QString(), {64, 32, 137, 21});
  // This masks the characters on screen only: text() still returns the real password, which
  // ReadProfile compares and stores.
  Edit2->setEchoMode(QLineEdit::Password);
  Bevel3 = MakeBevel(this, QStringLiteral("Bevel3"), TBevel::bsTopLine, TBevel::bsRaised, {8, 58, 193, 9});
  Label5 = MakeLabel(this, QStringLiteral("Label5"), QStringLiteral("Channel"), 8, 64);
  Edit3 = MakeEdit(this, QStringLiteral("Edit3"), QStringLiteral("Blizzard Chat 1"), {64, 64, 137, 21});
  Bevel2 = MakeBevel(this, QStringLiteral("Bevel2"), TBevel::bsFrame, TBevel::bsRaised, {8, 96, 193, 65});
  Label3 = MakeLabel(this, QStringLiteral("Label3"), QStringLiteral("Server"), 16, 104);

  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  // Typing a server keeps the list as it is; the text alone is the setting, exactly as typed,
  // with nothing completed into it.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  // An editable combo box brings a completer of its own. It can be taken away only once the box is
  // editable, so setEditable has to come first.
  ComboBox1->setCompleter(nullptr);
  ComboBox1->addItems(Servers());
  SetItemHeight(ComboBox1->view(), 13);
  // The list opens as wide as its longest entry (the chat API's URL), beside its scroll bar,
  // so that every entry is read whole.
  QAbstractItemView* list = ComboBox1->view();
  // Measured after addItems, because the column's size hint comes from the rows present. The frame
  // counts twice, for the left and right edges.
  list->setMinimumWidth(list->sizeHintForColumn(0) + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                        2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
  ComboBox1->setCurrentIndex(0);
  ComboBox1->setGeometry(56, 104, 137, 21);

  Label4 = MakeLabel(this, QStringLiteral("Label4"), QStringLiteral("Port"), 16, 128);
  SpinEdit1 = new TSpinEdit(this);
  SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
  SpinEdit1->SetMinValue(1);
  SpinEdit1->SetMaxValue(9999);
  SpinEdit1->SetValue(6112);
  SpinEdit1->setGeometry(56, 128, 137, 22);

  SpeedButton1 = MakeSpeedButton(this, QStringLiteral("SpeedButton1"), QStringLiteral("&OK"), {64, 181, 81, 25}, true);
  // Without focus on click, pressing OK leaves the keyboard in the field being edited.
  SpeedButton1->setFocusPolicy(Qt::NoFocus);
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(SpeedButton1); }); });

  // The bevels lie under the fields they frame.
  Bevel1->lower();
  // Tab runs name, password, server, port, channel: the channel comes last although it sits above
  // the server. Each call puts its second widget after its first, so the calls follow the chain.
  QWidget::setTabOrder(Edit1, Edit2);
  QWidget::setTabOrder(Edit2, ComboBox1);
  QWidget::setTabOrder(ComboBox1, SpinEdit1);
  QWidget::setTabOrder(SpinEdit1, Edit3);

  // Connected after the defaults are in place, so construction announces nothing. FQuiet is read
  // when a signal arrives, not when it is connected.
  const auto changed = [this] {
    if (!FQuiet) emit SettingsChanged();
  };
  for (QLineEdit* edit : {Edit1, Edit2, Edit3}) connect(edit, &QLineEdit::textChanged, this, changed);
  connect(ComboBox1, &QComboBox::editTextChanged, this, changed);
  connect(SpinEdit1, &TSpinEdit::TextChanged, this, changed);
}

void TOKBottomDlg::ShowProfile(const TProfile& Profile) {
  // The setters below raise the same signals as typing. They are delivered before each setter
  // returns, so the flag is still set when they reach the handler.
  FQuiet = true;
  Edit1->setText(Profile.LoginName);
  Edit2->setText(Profile.Password.Text());
  // Sets the text alone, so a server that is not in the list is shown as it stands.
  ComboBox1->setEditText(Profile.Server);
  SpinEdit1->SetValue(Profile.Port);
  Edit3->setText(Profile.HomeChannel);
  FQuiet = false;
}

// Assigns only the login members; whatever else Profile holds stays as the caller had it.
void TOKBottomDlg::ReadProfile(TProfile& Profile) const {
  Profile.LoginName = Edit1->text();
  // The same password keeps the secret the profile's copies share.
  if (!(Profile.Password == Edit2->text())) Profile.Password = Edit2->text();
  Profile.Server = ComboBox1->currentText();
  Profile.Port = SpinEdit1->Value();
  Profile.HomeChannel = Edit3->text();
}

TOKBottomDlg::~TOKBottomDlg() = default;

// Only the name is checked. hide() is called directly because reject() does nothing in this class.
void TOKBottomDlg::SpeedButton1Click(QObject*) {
  if (Edit1->text().isEmpty()) {
    ShowMessageBox("Enter a username", "", MB_OK);
    return;
  }
  hide();
}

void TOKBottomDlg::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A spontaneous show event comes from the window system, for example when a minimised window is
  // restored; centring then would move a window the person had placed.
  if (!Event->spontaneous()) CenterOnScreen(this);
}
