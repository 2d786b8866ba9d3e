/*
 * Builds the configuration dialog's five pages and moves a TProfile into its controls and back.
 * ShowProfile fills the controls with FQuiet set; later changes emit BotSettingsChanged, on which
 * the main window calls ReadProfile. One list box serves both allies and enemies: it holds the
 * list of the current tab while FOtherAccounts holds the other, and the two change places with the
 * tab. Names and texts are kept both as shown and as bytes, so that a value nobody edited goes
 * back byte for byte.
 */
#include "Config.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <array>

#include "DialogLook.h"
#include "BotText.h"
#include "Dialogs.h"
#include "RadioGroup.h"

namespace {

QCheckBox* MakeCheckBox(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds,
                        bool Checked) {
  auto* box = new QCheckBox(Caption, Parent);
  box->setObjectName(Name);
  box->setGeometry(Bounds);
  // Set while the page is being built, before the constructor connects toggled, so the state at
  // start announces nothing.
  box->setChecked(Checked);
  FitText(box, Caption.size(), Bounds.width());
  return box;
}

QLineEdit* MakeEdit(QWidget* Parent, const QString& Name, const QRect& Bounds, const QString& Text = {}) {
  auto* edit = new QLineEdit(Text, Parent);
  edit->setObjectName(Name);
  edit->setGeometry(Bounds);
  return edit;
}

QGroupBox* MakeGroupBox(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds) {
  auto* box = new QGroupBox(Caption, Parent);
  box->setObjectName(Name);
  box->setGeometry(Bounds);
  return box;
}

QListWidget* MakeListBox(QWidget* Parent, const QString& Name, const QRect& Bounds) {
  auto* list = new QListWidget(Parent);
  list->setObjectName(Name);
  list->setGeometry(Bounds);
  // At most one entry can be selected, which the click and delete handlers rely on when they ask
  // for a single index.
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  SetItemHeight(list, 13);
  return list;
}

QLabel* MakePanel(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds,
                  QFrame::Shadow Bevel) {
  auto* panel = new QLabel(Caption, Parent);
  panel->setObjectName(Name);
  panel->setGeometry(Bounds);
  panel->setAlignment(Qt::AlignCenter);
  panel->setFrameStyle(QFrame::Panel | Bevel);
  panel->setLineWidth(1);
  return panel;
}

// Runs a handler so that an error in it is shown in the standard error box and goes no further.
template <class Handler>
auto Bound(TOKBottomDlg3* Dialog, Handler Method) {
  // The lambda takes no arguments, so it fits signals with and without them; what toggled or
  // itemClicked carry is dropped. The handler gets the dialog as its sender, never the control,
  // and has to read the controls itself.
  return [Dialog, Method] { Guarded([&] { (Dialog->*Method)(Dialog); }); };
}

}  // namespace

// The timer is borrowed and may be null. main destroys the window that holds it before this
// dialog, so nothing that runs during destruction may touch FTimer1.
TOKBottomDlg3::TOKBottomDlg3(QTimer* Timer1, QWidget* parent) : QDialog(parent), FTimer1(Timer1) {
  setObjectName(QStringLiteral("OKBottomDlg3"));
  setWindowTitle(QStringLiteral("Configuration"));
  MakeToolWindow(this, 329, 344, /*StayOnTop=*/true);

  // Has to exist before the page makers run, since each takes it as the parent of its page. The
  // connections further down in turn need the controls those makers create.
  TabbedNotebook1 = new QTabWidget(this);
  TabbedNotebook1->setObjectName(QStringLiteral("TabbedNotebook1"));
  TabbedNotebook1->setGeometry(0, 0, 329, 305);
  TabbedNotebook1->tabBar()->setFont(SansSerif8());
  TabbedNotebook1->addTab(MakeStandardPage(), QStringLiteral("Standard"));
  TabbedNotebook1->addTab(MakeAccountsPage(), QStringLiteral("Accounts"));
  TabbedNotebook1->addTab(MakeChannelsPage(), QStringLiteral("Channels"));
  TabbedNotebook1->addTab(MakeCommandsPage(), QStringLiteral("Commands"));
  TabbedNotebook1->addTab(MakeResponsePage(), QStringLiteral("Response"));
  TabbedNotebook1->setCurrentIndex(0);

  SpeedButton5 = MakeSpeedButton(this, QStringLiteral("SpeedButton5"), QStringLiteral("&OK"), {120, 312, 89, 25}, true);

  connect(SpeedButton5, &QToolButton::clicked, this, Bound(this, &TOKBottomDlg3::SpeedButton5Click));
  // toggled comes from setChecked as well as from a click, so RadioGroup1 is enabled or disabled
  // correctly when a profile is shown too.
  connect(CheckBox1, &QCheckBox::toggled, this, Bound(this, &TOKBottomDlg3::CheckBox1Click));
  connect(SpeedButton1, &QToolButton::clicked, this, Bound(this, &TOKBottomDlg3::SpeedButton1Click));
  connect(SpeedButton2, &QToolButton::clicked, this, Bound(this, &TOKBottomDlg3::SpeedButton2Click));
  connect(Button1, &QPushButton::clicked, this, Bound(this, &TOKBottomDlg3::Button1Click));
  connect(Button2, &QPushButton::clicked, this, Bound(this, &TOKBottomDlg3::Button2Click));
  // A list's click comes with every change of its selection, by mouse or keyboard, and with a
  // click on the entry already selected.
  const auto bindList = [this](QListWidget* List, void (TOKBottomDlg3::*Method)(TObject*)) {
    // A mouse click on another entry raises both signals, so a handler bound here can run twice
    // for one click. The three handlers only copy a name into a field, where a second run changes
    // nothing.
    connect(List, &QListWidget::itemSelectionChanged, this, Bound(this, Method));
    connect(List, &QListWidget::itemClicked, this, Bound(this, Method));
  };
  bindList(ListBox1, &TOKBottomDlg3::ListBox1Click);
  bindList(ListBox2, &TOKBottomDlg3::ListBox2Click);
  bindList(ListBox3, &TOKBottomDlg3::ListBox3Click);
  // Connected after MakeAccountsPage has added the tabs and chosen the first, so building the page
  // exchanges no lists.
  connect(TabSet1, &QTabBar::currentChanged, this, Bound(this, &TOKBottomDlg3::TabSet1Change));

  // Joining a channel from the "Channels" page.
  const auto joinFrom = [this](QListWidget* List) {
    connect(List, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* Item) { emit JoinChannel(Item->text()); });
  };
  joinFrom(ListBox1);
  joinFrom(ListBox2);
  connect(Edit36, &QLineEdit::returnPressed, this, [this] {
    // Unlike a double click in a list, Enter can come with nothing in the field, and then no join
    // is asked for.
    if (!Edit36->text().isEmpty()) emit JoinChannel(Edit36->text());
  });

  // Every change the bot may care about is announced once it happened.
  const auto changed = [this] {
    // FQuiet holds back only this signal. Handlers connected to the same controls, such as
    // CheckBox1Click, still run.
    if (!FQuiet) emit BotSettingsChanged();
  };
  // Finds the edits on all pages that exist at this point; one created later would need its own
  // connection. The fields for new names are included, since ReadProfile stores their text as
  // well.
  for (QLineEdit* edit : findChildren<QLineEdit*>()) connect(edit, &QLineEdit::textChanged, this, changed);
  for (QAbstractButton* box : findChildren<QAbstractButton*>())
    if (box->isCheckable()) connect(box, &QAbstractButton::toggled, this, changed);
  // ListBox1 and ListBox4 are left out because ReadProfile reads neither: one has fixed entries,
  // the other is filled by the main window.
  for (QListWidget* list : {ListBox2, ListBox3}) {
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, changed);
    connect(list->model(), &QAbstractItemModel::rowsRemoved, this, changed);
    connect(list->model(), &QAbstractItemModel::dataChanged, this, changed);
    // Clearing a list resets its model and removes no single rows, so without this line an emptied
    // list would go unnoticed.
    connect(list->model(), &QAbstractItemModel::modelReset, this, changed);
  }

  ApplyDialogStyle(this);
}

TOKBottomDlg3::~TOKBottomDlg3() {
  // Controls going away are no change of settings for anyone to act on; and the handlers
  // bound here must not run once this part of the dialog is gone.
  blockSignals(true);
  // The search goes down through all levels and so reaches the list models too, which belong to
  // their list boxes.
  for (QObject* child : findChildren<QObject*>()) child->disconnect(this);
}

QWidget* TOKBottomDlg3::MakeStandardPage() {
  auto* page = new QWidget(TabbedNotebook1);  // takes the dialog's font before its controls are sized
  page->setObjectName(QStringLiteral("Standard"));

  GroupBox1 = MakeGroupBox(page, QStringLiteral("GroupBox1"), QStringLiteral("Anti-Idle"), {8, 6, 305, 137});
  CheckBox1 = MakeCheckBox(GroupBox1, QStringLiteral("CheckBox1"), QStringLiteral("Enable Anti-Idle"),
                           {24, 32, 97, 17}, false);
  CheckBox6 = MakeCheckBox(GroupBox1, QStringLiteral("CheckBox6"), QStringLiteral("Keep Track of # idles"),
                           {24, 56, 121, 17}, false);
  // The position of a caption is what gets stored and what picks the interval in ApplyAntiIdle, so
  // the order here and there must agree.
  RadioGroup1 = new TRadioGroup(QStringLiteral("Timer"),
                                {QStringLiteral("5 Minutes"), QStringLiteral("10 Minutes"),
                                 QStringLiteral("15 Minutes"), QStringLiteral("Half Hour")},
                                1, GroupBox1);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  RadioGroup1->setGeometry(160, 8, 137, 89);
  RadioGroup1->SetItemIndex(0);
  // Matches CheckBox1, which starts unticked; from here on CheckBox1Click keeps the two in step.
  RadioGroup1->setEnabled(false);
  Edit1 = MakeEdit(GroupBox1, QStringLiteral("Edit1"), {8, 104, 289, 21});
  Edit1->setFont(Verdana8());

  GroupBox2 = MakeGroupBox(page, QStringLiteral("GroupBox2"), QStringLiteral("Autoban"), {8, 150, 305, 57});
  // Position 1 means on: ReadProfile tests for it, and the main window sets 1 or 0 when autoban is
  // switched elsewhere.
  RadioGroup2 = new TRadioGroup(QStringLiteral("Status"), {QStringLiteral("Disable"), QStringLiteral("Enable")}, 2,
                                GroupBox2);
  RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
  RadioGroup2->setGeometry(8, 12, 169, 33);
  RadioGroup2->SetItemIndex(0);
  CheckBox2 = MakeCheckBox(GroupBox2, QStringLiteral("CheckBox2"), QStringLiteral("Enemies Only"), {200, 24, 89, 17},
                           false);

  GroupBox5 = MakeGroupBox(page, QStringLiteral("GroupBox5"), QStringLiteral("Other"), {8, 214, 305, 57});
  CheckBox3 = MakeCheckBox(GroupBox5, QStringLiteral("CheckBox3"), QStringLiteral("Anti-Flood Protection"),
                           {8, 16, 121, 17}, true);
  CheckBox7 = MakeCheckBox(GroupBox5, QStringLiteral("CheckBox7"), QStringLiteral("Display Users Join/Leave"),
                           {8, 32, 145, 17}, true);
  CheckBox8 = MakeCheckBox(GroupBox5, QStringLiteral("CheckBox8"), QStringLiteral("Log Accounts"), {184, 16, 113, 17},
                           false);
  CheckBox5 = MakeCheckBox(GroupBox5, QStringLiteral("CheckBox5"), QStringLiteral("Squelch Spammers"),
                           {184, 32, 113, 17}, false);
  // Reading order: the row "Log Accounts" sits beside "Anti-Flood Protection".
  setTabOrder(CheckBox3, CheckBox8);
  // Each call puts its second control right after its first, so the pairs build on one another and
  // their order matters. The result is CheckBox3, CheckBox8, CheckBox7, CheckBox5.
  setTabOrder(CheckBox8, CheckBox7);
  setTabOrder(CheckBox7, CheckBox5);
  return page;
}

QWidget* TOKBottomDlg3::MakeAccountsPage() {
  auto* page = new QWidget(TabbedNotebook1);  // takes the dialog's font before its controls are sized
  page->setObjectName(QStringLiteral("Accounts"));

  // Created bottom to top: each control lies over the ones before it.
  Panel2 = MakePanel(page, QStringLiteral("Panel2"), QStringLiteral("Panel2"), {4, 56, 314, 217}, QFrame::Sunken);
  TabSet1 = new QTabBar(page);
  TabSet1->setObjectName(QStringLiteral("TabSet1"));
  TabSet1->setShape(QTabBar::TriangularSouth);
  TabSet1->setDrawBase(false);
  TabSet1->setExpanding(false);
  // Tab 0 is allies and tab 1 is enemies; AccountList and SetAccountList are called with these
  // numbers.
  TabSet1->addTab(QStringLiteral("Allies"));
  TabSet1->addTab(QStringLiteral("Enemies"));
  TabSet1->setCurrentIndex(0);
  // The tab bar lies over Panel2. Without a background of its own, the panel's caption would show
  // through in the gap between the lists.
  TabSet1->setAutoFillBackground(true);
  TabSet1->setGeometry(6, 56, 309, 215);
  GroupBox7 = MakeGroupBox(page, QStringLiteral("GroupBox7"), QStringLiteral("Owner Name"), {4, 1, 313, 48});
  Edit14 = MakeEdit(GroupBox7, QStringLiteral("Edit14"), {8, 16, 297, 21});
  ListBox3 = MakeListBox(page, QStringLiteral("ListBox3"), {12, 80, 145, 185});
  ListBox3->setFont(Verdana8());
  // Stays empty here; the main window fills it with the users the bot has seen while CheckBox8 is
  // ticked.
  ListBox4 = MakeListBox(page, QStringLiteral("ListBox4"), {164, 96, 145, 105});
  Panel1 = MakePanel(page, QStringLiteral("Panel1"), QStringLiteral("Accounts"), {164, 80, 145, 17}, QFrame::Raised);
  Edit3 = MakeEdit(page, QStringLiteral("Edit3"), {164, 210, 145, 21});
  Edit3->setFont(Verdana8());
  Button1 = new QPushButton(QStringLiteral("Add"), page);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(164, 240, 73, 25);
  Button2 = new QPushButton(QStringLiteral("Delete"), page);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(236, 240, 73, 25);
  // Enter in a field must not press a button the person did not choose.
  Button1->setAutoDefault(false);
  Button2->setAutoDefault(false);
  return page;
}

QWidget* TOKBottomDlg3::MakeChannelsPage() {
  auto* page = new QWidget(TabbedNotebook1);  // takes the dialog's font before its controls are sized
  page->setObjectName(QStringLiteral("Channels"));

  GroupBox3 = MakeGroupBox(page, QStringLiteral("GroupBox3"), QStringLiteral("Public"), {4, 13, 153, 224});
  ListBox1 = MakeListBox(GroupBox3, QStringLiteral("ListBox1"), {8, 24, 137, 185});
  ListBox1->setFont(Verdana8());
  // These entries are not part of the profile: nothing in the dialog adds to them or removes them,
  // and ReadProfile does not look at them.
  ListBox1->addItems({QStringLiteral("Blizzard Tech Support"), QStringLiteral("Open Tech Support"),
                      QStringLiteral("Blizzard Chat 1"), QStringLiteral("Town Square"), QStringLiteral("StarCraft USA-1"),
                      QStringLiteral("Brood War USA-1"), QStringLiteral("Zerg Strategy"),
                      QStringLiteral("Protoss Strategy"), QStringLiteral("Terran Strategy"),
                      QStringLiteral("Ladder Challenges")});

  GroupBox4 = MakeGroupBox(page, QStringLiteral("GroupBox4"), QStringLiteral("Private"), {164, 13, 153, 224});
  ListBox2 = MakeListBox(GroupBox4, QStringLiteral("ListBox2"), {8, 24, 137, 121});
  ListBox2->setFont(Verdana8());
  Edit2 = MakeEdit(GroupBox4, QStringLiteral("Edit2"), {8, 152, 137, 21});
  Edit2->setFont(Verdana8());
  SpeedButton1 = MakeSpeedButton(GroupBox4, QStringLiteral("SpeedButton1"), QStringLiteral("Add"), {8, 184, 65, 25},
                                 false);
  SpeedButton2 = MakeSpeedButton(GroupBox4, QStringLiteral("SpeedButton2"), QStringLiteral("Remove"),
                                 {80, 184, 65, 25}, false);

  Label17 = MakeLabel(page, QStringLiteral("Label17"), QStringLiteral("Channel"), 4, 247);
  Edit36 = MakeEdit(page, QStringLiteral("Edit36"), {48, 244, 269, 21});
  return page;
}

QWidget* TOKBottomDlg3::MakeCommandsPage() {
  auto* page = new QWidget(TabbedNotebook1);  // takes the dialog's font before its controls are sized
  page->setObjectName(QStringLiteral("Commands"));

  // One command word: where its row sits, the object name of its edit, the member of TCommandWords
  // it stands for, and the name and caption of its label.
  struct Row {
    int Top;
    const char* Edit;
    std::string TCommandWords::*Word;
    const char* Label;
    const char* Caption;
  };
  // The edits named here are Edit4 to Edit13, which ConfigEdits in Settings.cpp lists by number.
  // Renaming one breaks saving and loading there, since the edit is looked up by its object name.
  static constexpr std::array<Row, 10> rows{{
      {8, "Edit5", &TCommandWords::Say, "Label1", "Commands bot what to say"},
      {32, "Edit7", &TCommandWords::Demote, "Label4", "Demotes the status of a user"},
      {56, "Edit13", &TCommandWords::Info, "Label3", "Displays all known account user used"},
      {80, "Edit12", &TCommandWords::Seen, "Label10", "Displays lenth of time a user been last seen"},
      {104, "Edit4", &TCommandWords::AutoBan, "Label9", "Enable/disable autoban"},
      {128, "Edit11", &TCommandWords::LastSeen, "Label11", "Lists 10 last seen users"},
      {152, "Edit8", &TCommandWords::Promote, "Label6", "Promotes the status of a user"},
      {176, "Edit6", &TCommandWords::From, "Label8", "Sends a message from the user"},
      {200, "Edit10", &TCommandWords::Shutdown, "Label5", "Shuts down Korvane"},
      {224, "Edit9", &TCommandWords::System, "Label7", "System information about the computer bot is on"},
  }};
  // A default-made TCommandWords supplies the words shown before a profile is loaded, so they are
  // not repeated in the table.
  const TCommandWords atStart;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    QLineEdit* edit =
        MakeEdit(page, QLatin1String(r.Edit), {4, r.Top, 81, 21}, QString::fromStdString(atStart.*r.Word));
    // Keeps the edit and its member together, so that ShowProfile and ReadProfile can loop over
    // the rows without knowing which word is which.
    CommandEdits[i] = {edit, r.Word};
    // Label2 has no caption and lies under the label of the "!promote" row.
    if (r.Top == 152) MakeLabel(page, QStringLiteral("Label2"), QString(), 92, 152)->resize(3, 13);
    // The label is centred on its edit's row and ends where the other pages' controls end.
    FitCaption(MakeLabel(page, QLatin1String(r.Label), QLatin1String(r.Caption), 92, r.Top + 4), 318);
  }
  CheckBox4 = MakeCheckBox(page, QStringLiteral("CheckBox4"), QStringLiteral("Respond to Allies"), {108, 256, 105, 17},
                           false);
  return page;
}

QWidget* TOKBottomDlg3::MakeResponsePage() {
  auto* page = new QWidget(TabbedNotebook1);  // takes the dialog's font before its controls are sized
  page->setObjectName(QStringLiteral("Response"));

  GroupBox8 = MakeGroupBox(page, QStringLiteral("GroupBox8"), QStringLiteral("Key Words"), {5, 6, 153, 259});
  GroupBox9 = MakeGroupBox(page, QStringLiteral("GroupBox9"), QStringLiteral("Response"), {160, 6, 155, 259});
  QLineEdit* previous = nullptr;
  for (int row = 0; row < 10; ++row) {
    // Row 3, for example, sits at 14 + 72 = 86 and holds Edit19 for the key word and Edit29 for
    // its response. The last row, 9, ends the two runs at Edit25 and Edit35, the range ConfigEdits
    // saves.
    const int top = 14 + 24 * row;
    QLineEdit* key = MakeEdit(GroupBox8, QStringLiteral("Edit%1").arg(16 + row), {8, top, 137, 21});
    QLineEdit* response = MakeEdit(GroupBox9, QStringLiteral("Edit%1").arg(26 + row), {9, top, 137, 21});
    // Tab goes from a key word to its response, then on to the next row.
    KeyWordEdits[row] = key;
    ResponseEdits[row] = response;
    // The first row has no response before it to continue from.
    if (previous) setTabOrder(previous, key);
    setTabOrder(key, response);
    previous = response;
  }
  return page;
}

// The caption must match a tab's text exactly. If none matches, the dialog still opens, on the
// page it had last.
void TOKBottomDlg3::ShowPage(const QString& Caption) {
  for (int i = 0; i < TabbedNotebook1->count(); ++i) {
    if (TabbedNotebook1->tabText(i) == Caption) {
      TabbedNotebook1->setCurrentIndex(i);
      break;
    }
  }
  show();
  // show does nothing for a dialog that is already open, so these two calls bring it to the front
  // and give it the keyboard.
  raise();
  activateWindow();
}

void TOKBottomDlg3::showEvent(QShowEvent* e) {
  // Centred each time it is opened from hidden; an open dialog keeps where the person put it.
  if (!e->spontaneous()) CenterOnScreen(this);
  QDialog::showEvent(e);
}

void TOKBottomDlg3::SpeedButton5Click(TObject*) {
  // Ticking the box or choosing an interval does not touch the timer by itself; the change takes
  // effect here, on OK, or when the main window sets a profile.
  ApplyAntiIdle();
  hide();
}

void TOKBottomDlg3::ApplyAntiIdle() {
  if (FTimer1) {
    // In milliseconds, in the order of RadioGroup1's captions: index 2, 15 Minutes, gives 900000.
    // An index outside the table leaves the interval as it is.
    static constexpr std::array<int, 4> intervals{300000, 600000, 900000, 1800000};
    const int index = RadioGroup1->ItemIndex();
    // Setting the same interval again must not restart a running count-down.
    if (index >= 0 && index < static_cast<int>(intervals.size()) && FTimer1->interval() != intervals[index])
      FTimer1->setInterval(intervals[index]);
    // A timer already running is not started again, since start would begin its count-down anew.
    // Pressing OK with nothing changed therefore does not delay the next tick.
    if (!CheckBox1->isChecked())
      FTimer1->stop();
    else if (!FTimer1->isActive())
      FTimer1->start();
  }
}

void TOKBottomDlg3::CheckBox1Click(TObject*) { RadioGroup1->setEnabled(CheckBox1->isChecked()); }

void TOKBottomDlg3::ListBox1Click(TObject*) {
  // With nothing selected the index is negative and the field keeps its text, so clearing a
  // selection does not wipe a channel typed there.
  const int i = SelectedIndex(ListBox1);
  if (i >= 0) Edit36->setText(ListBox1->item(i)->text());
}

void TOKBottomDlg3::ListBox2Click(TObject*) {
  const int i = SelectedIndex(ListBox2);
  if (i >= 0) Edit36->setText(ListBox2->item(i)->text());
}

void TOKBottomDlg3::SpeedButton1Click(TObject*) {
  // The entry gets no bytes of its own, so EntryOf later makes them from its text. A lone blank is
  // therefore added to the list but trimmed to nothing and left out of the profile by Names.
  if (!Edit2->text().isEmpty()) ListBox2->addItem(Edit2->text());
}

namespace {

// Deletes the selected entry and leaves the list with none selected, so that a second
// delete removes nothing and no other entry is reported as chosen.
void DeleteSelected(QListWidget* List) {
  const int i = SelectedIndex(List);
  if (i < 0) return;
  // Removing an entry makes the list choose a neighbour, and its click handler would copy that
  // name into a field. Only the list widget is silenced: its model still reports the removed row,
  // so the change is announced.
  const QSignalBlocker quiet(List);
  // takeItem hands the entry over to the caller, so it has to be deleted here.
  delete List->takeItem(i);
  List->setCurrentRow(-1);
  List->clearSelection();
}

}  // namespace

void TOKBottomDlg3::SpeedButton2Click(TObject*) { DeleteSelected(ListBox2); }

void TOKBottomDlg3::Button1Click(TObject*) {
  // The entry keeps the bytes of the name it stands for, as the gateway knows it if it does.
  auto* item = new QListWidgetItem(Edit3->text());
  // The bytes are attached before the entry joins the list, because addItem announces the change
  // at once and ReadProfile would then find an entry without them.
  const std::string bytes = TypedName(Edit3->text());
  item->setData(Qt::UserRole, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  ListBox3->addItem(item);
}

void TOKBottomDlg3::Button2Click(TObject*) { DeleteSelected(ListBox3); }

void TOKBottomDlg3::ListBox3Click(TObject*) {
  // Puts the chosen name into the field, where it can be altered and added as a further entry.
  const int i = SelectedIndex(ListBox3);
  if (i >= 0) Edit3->setText(ListBox3->item(i)->text());
}

namespace {

// A list entry that shows a name and keeps the bytes it stands for.
constexpr int BytesRole = Qt::UserRole;

QListWidgetItem* NameItem(const TKnownBytes& Name) {
  // The caller must add the entry to a list, which then owns it.
  auto* item = new QListWidgetItem(Name.Shown);
  // The length is passed along, so a zero byte inside a name does not cut it short.
  item->setData(BytesRole, QByteArray(Name.Bytes.data(), static_cast<qsizetype>(Name.Bytes.size())));
  return item;
}

TKnownBytes Known(const std::string& Bytes) { return {FromBytes(Bytes), Bytes}; }

// Typed text loses the blanks and control bytes around it; a byte above 0x7F (0xA0 among them)
// may be part of a name and stays.
std::string TrimTyped(std::string Bytes) {
  // The cast matters where char is signed: there 0xA0 would be -96, fall below 0x20 and be trimmed
  // off a name.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!Bytes.empty() && blank(Bytes.back())) Bytes.pop_back();
  std::size_t first = 0;
  while (first < Bytes.size() && blank(Bytes[first])) ++first;
  // For a text of blanks only, the first loop has emptied the string, so first stays 0 and the
  // result is empty.
  return Bytes.substr(first);
}

// An entry's bytes: those it was given, or the typed text's.
TKnownBytes EntryOf(const QListWidgetItem* Item) {
  const QVariant bytes = Item->data(BytesRole);
  // Entries typed into ListBox2 take this path. An entry with an empty byte array attached does
  // not: it keeps its empty bytes.
  if (!bytes.isValid()) return {Item->text(), TrimTyped(ToBytes(Item->text()))};
  const QByteArray b = bytes.toByteArray();
  return {Item->text(), std::string(b.constData(), static_cast<std::size_t>(b.size()))};
}

std::vector<TKnownBytes> Entries(const QListWidget* List) {
  std::vector<TKnownBytes> entries;
  for (int i = 0; i < List->count(); ++i) entries.push_back(EntryOf(List->item(i)));
  return entries;
}

QStringList Shown(const std::vector<TKnownBytes>& Entries) {
  QStringList shown;
  for (const TKnownBytes& e : Entries) shown << e.Shown;
  return shown;
}

// The names of a list: none empty, none twice (as the gateway compares names).
std::vector<std::string> Names(const std::vector<TKnownBytes>& Entries) {
  // Keeps the order and the first spelling met. Entries A, an empty one, B and A again give A and
  // B. The list box itself still shows the duplicates.
  std::vector<std::string> names;
  for (const TKnownBytes& e : Entries) {
    if (e.Bytes.empty()) continue;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, e.Bytes); }))
      names.push_back(e.Bytes);
  }
  return names;
}

// Starts from bytes and derives the shown text; Typed goes the other way, for names that come as
// text only.
std::vector<TKnownBytes> KnownNames(const std::vector<std::string>& Names) {
  std::vector<TKnownBytes> known;
  for (const std::string& n : Names) known.push_back(Known(n));
  return known;
}

std::vector<TKnownBytes> Typed(const QStringList& Names) {
  std::vector<TKnownBytes> typed;
  for (const QString& n : Names) typed.push_back({n, TrimTyped(ToBytes(n))});
  return typed;
}

}  // namespace

void TOKBottomDlg3::TabSet1Change(TObject*) {
  const int tab = TabSet1->currentIndex();
  // A negative index means no tab is current. The first test keeps a repeated signal from
  // exchanging the lists back.
  if (tab == FShownAccounts || tab < 0) return;
  // Copied out before the clear below destroys the entries. With allies A and B shown and enemy C
  // held, a change to tab 1 ends with C in the list box and A and B in FOtherAccounts.
  std::vector<TKnownBytes> shown = Entries(ListBox3);
  FShownAccounts = tab;
  // The lists only change places: nothing the bot reads changes.
  FQuiet = true;
  ListBox3->clear();
  for (const TKnownBytes& e : FOtherAccounts) ListBox3->addItem(NameItem(e));
  FQuiet = false;
  FOtherAccounts = std::move(shown);
}

std::vector<TKnownBytes> TOKBottomDlg3::AccountList(int Tab) const {
  // There are just two tabs, so whichever is not shown is the one held in FOtherAccounts.
  return Tab == FShownAccounts ? Entries(ListBox3) : FOtherAccounts;
}

void TOKBottomDlg3::SetAccountList(int Tab, const std::vector<TKnownBytes>& Names) {
  const std::vector<TKnownBytes> now = AccountList(Tab);
  // Equal lists are left alone, which keeps the person's selection and scroll position and sends
  // no signal. Both text and bytes must match, since two names can look alike and differ in bytes.
  const bool same = std::equal(now.begin(), now.end(), Names.begin(), Names.end(),
                               [](const TKnownBytes& a, const TKnownBytes& b) {
                                 return a.Shown == b.Shown && a.Bytes == b.Bytes;
                               });
  if (same) return;
  if (Tab != FShownAccounts) {
    // No control changes for the hidden list, so the model signals stay silent and the change has
    // to be announced by hand.
    FOtherAccounts = Names;
    if (!FQuiet) emit BotSettingsChanged();
    return;
  }
  // One change for the whole list, not one per entry.
  const bool quiet = FQuiet;
  FQuiet = true;
  ListBox3->clear();
  for (const TKnownBytes& e : Names) ListBox3->addItem(NameItem(e));
  FQuiet = quiet;
  if (!FQuiet) emit BotSettingsChanged();
}

QStringList TOKBottomDlg3::Allies() const { return Shown(AccountList(0)); }
QStringList TOKBottomDlg3::Enemies() const { return Shown(AccountList(1)); }
void TOKBottomDlg3::SetAllies(const QStringList& Names) { SetAccountList(0, Typed(Names)); }
void TOKBottomDlg3::SetEnemies(const QStringList& Names) { SetAccountList(1, Typed(Names)); }

// Both lists are in place before the one signal goes out. The main window passes its own profile's
// lists by reference and answers the signal by overwriting that profile through ReadProfile; a
// signal after the first list would replace the new enemies with the old ones still shown.
void TOKBottomDlg3::SetAccountNames(const std::vector<std::string>& Allies, const std::vector<std::string>& Enemies) {
  const bool quiet = FQuiet;
  FQuiet = true;
  SetAccountList(0, KnownNames(Allies));
  SetAccountList(1, KnownNames(Enemies));
  FQuiet = quiet;
  if (!FQuiet) emit BotSettingsChanged();
}

std::string TOKBottomDlg3::TypedName(const QString& Text) const {
  // KnownName may be unset. When it is, or when it returns nothing for the trimmed text, the typed
  // text itself supplies the bytes.
  if (KnownName) {
    std::string known = KnownName(Text.trimmed());
    if (!known.empty()) return known;
  }
  return TrimTyped(ToBytes(Text));
}

std::string TOKBottomDlg3::FieldBytes(const QLineEdit* Edit) const {
  const auto known = FShownBytes.constFind(Edit);
  // While the text is still what ShowField put there, the bytes given then are returned, since
  // turning them into text and back might not yield the same ones. Edited text is converted as it
  // stands, blanks at its ends included.
  if (known != FShownBytes.cend() && known->Shown == Edit->text()) return known->Bytes;
  return ToBytes(Edit->text());
}

void TOKBottomDlg3::ShowField(QLineEdit* Edit, const std::string& Bytes) {
  const TKnownBytes known = Known(Bytes);
  // Recorded before setText, which raises textChanged: a reader called from that signal must find
  // the bytes that go with the new text.
  FShownBytes.insert(Edit, known);
  Edit->setText(known.Shown);
}

void TOKBottomDlg3::ShowProfile(const TProfile& Profile) {
  const bool quiet = FQuiet;
  // Without this, the first changed control would make the main window run ReadProfile into the
  // very profile being shown, and the values not yet reached would be overwritten by what the
  // controls held before. Nothing is announced at the end either; SetProfile hands the settings to
  // the bot itself.
  FQuiet = true;
  const TBotSettings& bot = Profile.Bot;
  CheckBox1->setChecked(Profile.AntiIdle);
  CheckBox6->setChecked(bot.KeepTrackOfIdles);
  RadioGroup1->SetItemIndex(Profile.AntiIdleInterval);
  ShowField(Edit1, bot.AntiIdleText);
  RadioGroup2->SetItemIndex(bot.AutoBan ? 1 : 0);
  CheckBox2->setChecked(bot.EnemiesOnly);
  CheckBox3->setChecked(Profile.AntiFlood);
  CheckBox7->setChecked(Profile.DisplayJoinLeave);
  CheckBox8->setChecked(Profile.LogAccounts);
  CheckBox5->setChecked(bot.SquelchSpammers);
  ShowField(Edit14, bot.Owner);
  SetAccountList(0, KnownNames(bot.Allies));
  SetAccountList(1, KnownNames(bot.Enemies));
  Edit3->setText(Profile.AccountField);
  ListBox2->clear();
  for (const std::string& channel : bot.PrivateChannels) ListBox2->addItem(NameItem(Known(channel)));
  Edit2->setText(Profile.PrivateChannelField);
  Edit36->setText(Profile.ChannelField);
  for (const TCommandEdit& c : CommandEdits) ShowField(c.Edit, bot.Words.*c.Word);
  CheckBox4->setChecked(bot.RespondToAllies);
  for (int row = 0; row < TProfile::ResponseRows; ++row) {
    // Rows past the end of the responses are cleared, so nothing of an earlier profile stays
    // behind: with three responses, rows 3 and up become empty.
    const bool given = row < static_cast<int>(bot.Responses.size());
    ShowField(KeyWordEdits[row], given ? bot.Responses[row].first : std::string());
    ShowField(ResponseEdits[row], given ? bot.Responses[row].second : std::string());
  }
  FQuiet = quiet;
}

// Writes only what the dialog has controls for. The other members of Profile, its Options among
// them, keep their values, so the caller must pass the current profile and not a new one.
void TOKBottomDlg3::ReadProfile(TProfile& Profile) const {
  TBotSettings& bot = Profile.Bot;
  Profile.AntiIdle = CheckBox1->isChecked();
  bot.KeepTrackOfIdles = CheckBox6->isChecked();
  const int interval = RadioGroup1->ItemIndex();
  // An index outside the table, such as -1 for no choice, becomes 0, the first interval.
  Profile.AntiIdleInterval = interval >= 0 && interval < static_cast<int>(TProfile::AntiIdleMinutes.size()) ? interval : 0;
  bot.AntiIdleText = FieldBytes(Edit1);
  bot.AutoBan = RadioGroup2->ItemIndex() == 1;
  bot.EnemiesOnly = CheckBox2->isChecked();
  Profile.AntiFlood = CheckBox3->isChecked();
  Profile.DisplayJoinLeave = CheckBox7->isChecked();
  Profile.LogAccounts = CheckBox8->isChecked();
  bot.SquelchSpammers = CheckBox5->isChecked();
  const auto owner = FShownBytes.constFind(Edit14);
  // An untouched owner keeps its bytes as in FieldBytes, but an edited one goes through TypedName,
  // so that it is trimmed and a known name takes its known bytes.
  bot.Owner = owner != FShownBytes.cend() && owner->Shown == Edit14->text() ? owner->Bytes : TypedName(Edit14->text());
  // Asks by tab number, so the result is the same whichever of the two lists is on screen.
  bot.Allies = Names(AccountList(0));
  bot.Enemies = Names(AccountList(1));
  Profile.AccountField = Edit3->text();
  bot.PrivateChannels = Names(Entries(ListBox2));
  Profile.PrivateChannelField = Edit2->text();
  Profile.ChannelField = Edit36->text();
  for (const TCommandEdit& c : CommandEdits) bot.Words.*c.Word = FieldBytes(c.Edit);
  bot.RespondToAllies = CheckBox4->isChecked();
  // Rows stay in their places even when half filled, so showing the profile again puts each text
  // back where it was. The main window drops incomplete rows only from the copy it gives the bot.
  bot.Responses.assign(TProfile::ResponseRows, {});
  for (int row = 0; row < TProfile::ResponseRows; ++row)
    bot.Responses[row] = {FieldBytes(KeyWordEdits[row]), FieldBytes(ResponseEdits[row])};
}
