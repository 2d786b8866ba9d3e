// The main window's handlers of the chat client's events: each becomes one coloured line in
// the log, or a change of the user list.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "DialogLook.h"
#include "Dialogs.h"
#include "Setup.h"
#include "Unit1.h"

namespace {

// A user list entry: the name as the screen shows it, and its bytes as the gateway sent them,
// which the commands built from the entry use. Names sort without regard to case, as the list
// box of the stored layout does.
class TUserItem final : public QListWidgetItem {
 public:
  explicit TUserItem(const std::string& Name) : QListWidgetItem(FromBytes(Name)) {
    setData(NameBytesRole, QByteArray(Name.data(), static_cast<qsizetype>(Name.size())));
  }
  bool operator<(const QListWidgetItem& Other) const override {
    const int c = text().compare(Other.text(), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : text() < Other.text();
  }
};

// The entry of the user with the name: the first with the very same bytes, else the first
// that is the same name ignoring case (read in the same code page: two names that merely look
// alike, one in Windows-1252 and one in UTF-8, are two users); -1 when there is none.
int FindUser(const QListWidget* List, const std::string& Name) {
  const QByteArray bytes(Name.data(), static_cast<qsizetype>(Name.size()));
  for (int i = 0; i < List->count(); ++i)
    if (List->item(i)->data(NameBytesRole).toByteArray() == bytes) return i;
  const QString shown = FromBytes(Name);
  const bool utf8 = ShownAsUtf8(Name);
  for (int i = 0; i < List->count(); ++i) {
    const QByteArray other = List->item(i)->data(NameBytesRole).toByteArray();
    if (ShownAsUtf8({other.constData(), static_cast<std::size_t>(other.size())}) == utf8 &&
        List->item(i)->text().compare(shown, Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
}

}  // namespace

void TForm1::AddLine(TColor Color, std::initializer_list<std::string_view> Parts) { AppendLine(Color, Parts, false); }

void TForm1::BindChatEvents() {
  // Each event runs its handler guarded, so that no error leaves through the socket's
  // notification into the event loop.
  auto bind4 = [this](void (TForm1::*Handler)(TObject*, std::string, std::string, std::string)) {
    return [this, Handler](TObject* Sender, std::string A, std::string B, std::string C) {
      Guarded([&] { (this->*Handler)(Sender, std::move(A), std::move(B), std::move(C)); });
    };
  };
  auto bind5 = [this](void (TForm1::*Handler)(TObject*, std::string, std::string, std::string, std::string,
                                              std::string)) {
    return [this, Handler](TObject* Sender, std::string A, std::string B, std::string C, std::string D,
                           std::string E) {
      Guarded([&] { (this->*Handler)(Sender, std::move(A), std::move(B), std::move(C), std::move(D), std::move(E)); });
    };
  };
  BattleChat1->OnConnect = [this](TObject* Sender) { Guarded([&] { BattleChat1Connect(Sender); }); };
  BattleChat1->OnDisconnect = [this](TObject* Sender) { Guarded([&] { BattleChat1Disconnect(Sender); }); };
  BattleChat1->OnLinkChanged = [this](TObject* Sender) { Guarded([&] { BattleChat1LinkChanged(Sender); }); };
  BattleChat1->OnShowUser = bind4(&TForm1::BattleChat1ShowUser);
  BattleChat1->OnJoin = bind4(&TForm1::BattleChat1Join);
  BattleChat1->OnLeave = bind4(&TForm1::BattleChat1Leave);
  BattleChat1->OnWhisper = bind4(&TForm1::BattleChat1Whisper);
  BattleChat1->OnTalk = bind4(&TForm1::BattleChat1Talk);
  BattleChat1->OnBroadcast = bind4(&TForm1::BattleChat1Broadcast);
  BattleChat1->OnChannel = bind4(&TForm1::BattleChat1Channel);
  BattleChat1->OnUserFlags = bind4(&TForm1::BattleChat1UserFlags);
  BattleChat1->OnWhisperSent = bind4(&TForm1::BattleChat1WhisperSent);
  BattleChat1->OnInfo = bind4(&TForm1::BattleChat1Info);
  BattleChat1->OnEmote = bind4(&TForm1::BattleChat1Emote);
  BattleChat1->OnError = bind5(&TForm1::BattleChat1Error);
  BattleChat1->OnServerMsg = bind5(&TForm1::BattleChat1ServerMsg);
  BattleChat1->OnUniqueName = [this](TObject* Sender, std::string Event, std::string Speaker, std::string Flags,
                                     std::string EventText) {
    Guarded([&] {
      BattleChat1UniqueName(Sender, std::move(Event), std::move(Speaker), std::move(Flags), std::move(EventText));
    });
  };
  BattleChat1->OnSockError = [this](TObject* Sender, int Socket, int Error, std::string Msg) {
    Guarded([&] { BattleChat1SockError(Sender, Socket, Error, std::move(Msg)); });
  };
  BattleChat1->OnLineSent = [this](TObject* Sender, std::string Text) {
    Guarded([&] { BattleChat1LineSent(Sender, std::move(Text)); });
  };
  BattleChat1->OnLinesDropped = [this](TObject* Sender, int Count) {
    Guarded([&] { BattleChat1LinesDropped(Sender, Count); });
  };
  BattleChat1->OnLongLine = [this](TObject* Sender, std::size_t Dropped) {
    Guarded([&] { BattleChat1LongLine(Sender, Dropped); });
  };
  BattleChat1->OnLineRefused = [this](TObject* Sender, std::string Text, std::string Reason) {
    Guarded([&] { BattleChat1LineRefused(Sender, std::move(Text), std::move(Reason)); });
  };
  BattleChat1->OnLinkNotice = [this](TObject* Sender, std::string Text) {
    Guarded([&] { BattleChat1LinkNotice(Sender, std::move(Text)); });
  };
  BattleChat1->OnRateLimited = [this](TObject* Sender, int Count) {
    Guarded([&] { BattleChat1RateLimited(Sender, Count); });
  };
  BattleChat1->OnQueueChanged = [this](TObject* Sender, int Waiting) {
    Guarded([&] { BattleChat1QueueChanged(Sender, Waiting); });
  };
  BattleChat1->OnRemoved = [this](TObject* Sender, TRemoval Removal) {
    Guarded([&] { BattleChat1Removed(Sender, std::move(Removal)); });
  };
}

void TForm1::BattleChat1Connect(TObject*) {
  AddLine(clBlue, {"<<< Connecting to ", ToBytes(Profile().Server), " >>>"});
}

void TForm1::BattleChat1ShowUser(TObject*, std::string Speaker, std::string, std::string) {
  ListBox1->addItem(new TUserItem(Speaker));
}

void TForm1::BattleChat1Join(TObject*, std::string Speaker, std::string, std::string) {
  if (DisplayJoinLeave()) AddLine(clLime, {Speaker, " has joined the channel"});
  // The list shows who is present: one who joins is listed, once.
  if (FindUser(ListBox1, Speaker) < 0) ListBox1->addItem(new TUserItem(Speaker));
}

void TForm1::BattleChat1Leave(TObject*, std::string Speaker, std::string, std::string) {
  if (DisplayJoinLeave()) AddLine(clLime, {Speaker, " has left the channel"});
  const int index = FindUser(ListBox1, Speaker);
  if (index < 0) return;
  // The list would move the selection to the next user, and the next Ban would hit someone the
  // person never chose: with the selected user gone, nothing is selected.
  const bool wasSelected = index == SelectedIndex(ListBox1);
  delete ListBox1->takeItem(index);
  if (wasSelected) {
    ListBox1->clearSelection();
    ListBox1->setCurrentItem(nullptr);
  }
}

void TForm1::BattleChat1Whisper(TObject*, std::string Speaker, std::string, std::string EventText) {
  AddSpokenLine(clSilver, {"<From: ", Speaker, "> ", EventText}, Speaker, EventText, true);
}

void TForm1::BattleChat1Talk(TObject*, std::string Speaker, std::string, std::string EventText) {
  AddSpokenLine(clWhite, {"<", Speaker, "> ", EventText}, Speaker, EventText, false);
}

void TForm1::BattleChat1Broadcast(TObject*, std::string Speaker, std::string, std::string EventText) {
  // An announcement names its sender in its own text.
  if (Speaker.empty())
    AddLine(clWhite, {EventText});
  else
    AddLine(clWhite, {"<", Speaker, "> ", EventText});
}

void TForm1::BattleChat1Channel(TObject*, std::string, std::string, std::string EventText) {
  ListBox1->clear();
  Panel1->setText(FromBytes(EventText));
  AddLine(clLime, {"Joining channel: ", EventText});
  // The chat API cannot change channels: its gateway puts the bot in its own, and there it stays.
  if (!HomeChannelJoined && !OverApi()) BattleChat1->SendLine("/channel " + ToBytes(Profile().HomeChannel));
  HomeChannelJoined = true;
}

void TForm1::BattleChat1UserFlags(TObject*, std::string Speaker, std::string Flags, std::string EventText) {
  // Gateways put the flags word last ("1009 USER bob 0030"): the cut then leaves it in Flags and
  // EventText empty. The line shows the word from whichever field holds it.
  AddLine(clLime, {"<", Speaker, "> ", EventText.empty() ? Flags : EventText});
}

void TForm1::BattleChat1WhisperSent(TObject*, std::string Speaker, std::string, std::string EventText) {
  AddLine(clSilver, {"<To: ", Speaker, "> ", EventText});
}

void TForm1::BattleChat1Info(TObject*, std::string, std::string, std::string EventText) {
  AddLine(clYellow, {EventText});
}

void TForm1::BattleChat1Emote(TObject*, std::string Speaker, std::string, std::string EventText) {
  AddSpokenLine(clWhite, {"<", Speaker, " ", EventText, ">"}, Speaker, EventText, false);
}

void TForm1::BattleChat1Error(TObject*, std::string, std::string, std::string, std::string, std::string EventText) {
  AddLine(clRed, {EventText});
}

void TForm1::BattleChat1UniqueName(TObject*, std::string, std::string, std::string, std::string EventText) {
  // The account the gateway accepted names the kept log's folder for the rest of the connection.
  FAccountName = FromBytes(BattleChat1->UniqueName()).trimmed();
  // The chat API names the bot itself, from its key: no account was renamed.
  if (OverApi())
    AddLine(clBlue, {"<<< The gateway names the bot ", EventText, " >>>"});
  else
    AddLine(clBlue, {"<<< Account exists, renaming to ", EventText, " >>>"});
  ShowCaption();
}

void TForm1::BattleChat1ServerMsg(TObject*, std::string, std::string, std::string, std::string,
                                  std::string EventText) {
  AddLine(clYellow, {EventText});
}

void TForm1::BattleChat1Disconnect(TObject*) {
  // Why a made connection ended; a failed socket call has said so already.
  switch (BattleChat1->LinkEnd()) {
    case TLinkEnd::Closed:
      AddLine(clRed, {"<<< The gateway closed the connection >>>"});
      break;
    case TLinkEnd::Refused:
      // Over the chat API the chat client has said that the key was refused.
      if (!OverApi()) AddLine(clRed, {"<<< Login failed: the gateway refused the name or password >>>"});
      break;
    case TLinkEnd::RefusedForNow:
      if (BattleChat1->LinkState() != TLinkState::WaitingToReconnect) {
        AddLine(clRed, {"<<< Login failed: the gateway refused the name or password >>>"});
        break;
      }
      // These credentials logged in before: the gateway may not have noticed yet that the last
      // connection is gone.
      AddLine(clBlue, {"<<< Login failed: the gateway may still hold the last session; trying again >>>"});
      if (BattleChat1->LongRefusalBegan())
        AddLine(clRed, {"<<< Login refused for ", std::to_string(TBattleChat::LongRefusalMs / 60000),
                        " minutes: the password may have been changed as well. Still trying every ",
                        std::to_string(TReconnectSchedule::MaxDelayMs / 60000), " minutes until Disconnect >>>"});
      break;
    case TLinkEnd::LoginTimedOut:
      AddLine(clRed, {"<<< The gateway did not answer the login within ",
                      std::to_string(TBattleChat::LoginLimitMs / 1000), " s >>>"});
      break;
    case TLinkEnd::Silent:
      AddLine(clRed, {"<<< Connection lost: nothing heard from the gateway for ",
                      std::to_string(BattleChat1->SilentFor() / 1000), " s >>>"});
      break;
    default:
      break;
  }
}

void TForm1::BattleChat1SockError(TObject*, int, int, std::string Msg) {
  switch (BattleChat1->LinkState()) {
    case TLinkState::LoggingIn:
    case TLinkState::Connected:
      // The chat client ends the connection itself; the captions follow it.
      AddLine(clRed, {"<<< Connection lost: ", Msg, " >>>"});
      return;
    case TLinkState::Connecting:
      FAttemptFailureShown = true;
      // The port too: a refusal often means the right host with the wrong port. An API URL
      // holds its own.
      if (OverApi())
        AddLine(clRed, {"<<< Cannot connect to ", BattleChat1->Server(), ": ", Msg, " >>>"});
      else
        AddLine(clRed, {"<<< Cannot connect to ", BattleChat1->Server(), " port ", std::to_string(BattleChat1->Port()),
                        ": ", Msg, " >>>"});
      return;
    default:
      // Without a connection or an attempt, a send (the anti-idle line) fails quietly.
      return;
  }
}

void TForm1::BattleChat1LinkChanged(TObject*) {
  // Kept with the profile, so that a restart knows these credentials were good.
  if (BattleChat1->LinkState() == TLinkState::Connected) FProfile.LoggedInBefore = true;
  ShowLinkState();
  const TLinkState state = BattleChat1->LinkState();
  if (state == TLinkState::NotConnected || state == TLinkState::WaitingToReconnect) {
    // The list shows who is in the channel only while we are: with the link gone it would
    // offer names to ban that are no longer there.
    ListBox1->clear();
    Panel1->setText(QString::fromLatin1(NoChannelCaption));
  }
  const TLinkEnd end = BattleChat1->LinkEnd();
  if (state == TLinkState::NotConnected && end != TLinkEnd::None && end != TLinkEnd::Asked && OnEndedForGood) {
    const bool refused = end == TLinkEnd::Refused || end == TLinkEnd::RefusedForNow;
    const char* refusal = OverApi() ? "the gateway refused the API key; it is not tried again"
                                                 : "the gateway refused the login (a wrong name or password, or an "
                                                   "account without bot access); it is not tried again";
    OnEndedForGood(this, refused ? refusal
                                 : std::string("the connection ended (") + LinkEndName(end) +
                                       ") and is not tried again");
    return;
  }
  if (state == TLinkState::WaitingToReconnect)
    AddLine(clBlue, {"Reconnecting in ", std::to_string((BattleChat1->ReconnectDelay() + 500) / 1000), " s, attempt ",
                     std::to_string(BattleChat1->ReconnectAttempt())});
}

void TForm1::BattleChat1Removed(TObject*, TRemoval Removal) {
  const std::string by = Removal.By.empty() ? std::string() : " by " + Removal.By;
  const std::string wait = std::to_string((Removal.DelayMs + 500) / 1000);
  if (!Removal.Banned) {
    // Kicked: in no channel (a ban has moved us to a channel, which its own event shows).
    ListBox1->clear();
    Panel1->setText(QString::fromLatin1(NoChannelCaption));
    AddLine(clBlue, {"<<< In no channel >>>"});
    if (!Removal.ReturnTo.empty()) AddLine(clBlue, {"Going back to ", Removal.ReturnTo, " in ", wait, " s"});
    if (Removal.KeptOut)
      AddLine(clRed, {"<<< Kicked out of ", Removal.From, by, " ", std::to_string(Removal.Kicks),
                      " times within ", std::to_string(TKickReturn::WindowMs / 60000),
                      " minutes: not going back >>>"});
    return;
  }
  if (!Removal.ReturnTo.empty())
    AddLine(clRed, {"<<< Banned from ", Removal.From, by, ": one more try to go back to ", Removal.ReturnTo, " in ",
                    wait, " s >>>"});
  else if (Removal.KeptOut)
    AddLine(clRed, {"<<< Banned from ", Removal.From, by, " again: not going back >>>"});
  else
    AddLine(clRed, {"<<< Banned from ", Removal.From, by, " >>>"});
}

void TForm1::BattleChat1LineSent(TObject*, std::string Text) {
  // The gateway echoes whispers and emotes but not talk: your own talk is shown as the others
  // see it. Commands and empty lines are no talk.
  if (Text.empty() || Text.front() == '/') return;
  AddLine(clWhite, {"<", BattleChat1->UniqueName(), "> ", Text});
}

void TForm1::BattleChat1LinesDropped(TObject*, int Count) {
  AddLine(clRed, {"<<< ", std::to_string(Count), Count == 1 ? " line was" : " lines were", " not sent >>>"});
}

void TForm1::BattleChat1LongLine(TObject*, std::size_t Dropped) {
  // The line itself went on with its first 64 KiB; the rest never made a line of its own.
  AddLine(clRed, {"<<< A line from the gateway was longer than ", std::to_string(LineFramer::DefaultMaxLine / 1024),
                  " KiB: the ", std::to_string(Dropped),
                  Dropped == 1 ? " byte past that was dropped >>>" : " bytes past that were dropped >>>"});
}

void TForm1::BattleChat1LineRefused(TObject*, std::string, std::string Reason) {
  AddLine(clRed, {"<<< ", Reason, " >>>"});
}

void TForm1::BattleChat1LinkNotice(TObject*, std::string Text) { AddLine(clRed, {"<<< ", Text, " >>>"}); }

void TForm1::BattleChat1RateLimited(TObject*, int Count) {
  AddLine(clBlue, {"<<< ", std::to_string(Count), Count == 1 ? " line" : " lines",
                   " waited for the gateway's rate limit and went again >>>"});
}

void TForm1::BattleChat1QueueChanged(TObject*, int Waiting) {
  QueuePanel->setText(Waiting == 1 ? QStringLiteral("1 line waiting") : QStringLiteral("%1 lines waiting").arg(Waiting));
  QueuePanel->setVisible(Waiting > 0);
}
