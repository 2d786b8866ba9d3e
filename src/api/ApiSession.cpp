/*
 * Applies the gateway's messages to one connection's state and returns what the chat client should
 * raise. DecodeApiFrame parses the text and DecodeApiMessage picks the handler by command.
 * Handlers make their checks before they write to the session, so a reported problem leaves it as
 * it was; keep that order when adding a check. Users and Ids mirror each other and must be changed
 * together. Requests recorded by NoteApiRequest wait in Pending until Response matches an answer
 * to them.
 */
#include "ApiSession.h"

#include "ApiFlags.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// The document's spelling, then the traffic's.
QJsonValue Field(const QJsonObject& Payload, QLatin1StringView Name, QLatin1StringView Other) {
  // Only a missing field falls through to the other spelling; an explicit null under the first
  // name is returned as it is.
  QJsonValue value = Payload.value(Name);
  if (value.isUndefined()) value = Payload.value(Other);
  return value;
}

// Null counts as not given, so an update with null flags keeps the flags already known.
bool Absent(const QJsonValue& Value) { return Value.isUndefined() || Value.isNull(); }

TApiOutcome Problem(TApiProblem P) {
  TApiOutcome out;
  out.Problem = P;
  return out;
}

// EventID and Keyword are stored as views, so they must outlive the event; pass string literals or
// static data.
TApiChatEvent Event(TApiRaise Raise, const char* EventID, const char* Keyword, std::string Speaker, std::string Flags,
                    std::string Text) {
  return TApiChatEvent{Raise, EventID, Keyword, std::move(Speaker), std::move(Flags), std::move(Text)};
}

TApiChatEvent UserEvent(TApiRaise Raise, const TApiUser& User) {
  switch (Raise) {
    case TApiRaise::ShowUser:
      return Event(Raise, "1001", "USER", User.Name, ApiFlagsWord(User.Flags), User.Product);
    case TApiRaise::Join:
      return Event(Raise, "1002", "JOIN", User.Name, ApiFlagsWord(User.Flags), User.Product);
    case TApiRaise::Leave:
      return Event(Raise, "1003", "LEAVE", User.Name, ApiFlagsWord(User.Flags), {});
    default:
      // As the line protocol's "1009 USER name 0002" is cut: the word last, in Flags.
      return Event(TApiRaise::UserFlags, "1009", "USER", User.Name, ApiFlagsWord(User.Flags), {});
  }
}

// B is read as Latin-1, which suits the plain ASCII names compared here.
bool SameText(const QString& A, std::string_view B) {
  return QLatin1StringView(B.data(), static_cast<qsizetype>(B.size())).compare(A, Qt::CaseInsensitive) == 0;
}

// The product from the attributes: an object of names to values, or a list of {key, value}.
// Nothing changes when none is given; false for a value of the wrong type.
bool ReadProduct(const QJsonValue& Attributes, std::optional<std::string>& Product) {
  QJsonValue program = QJsonValue::Undefined;
  if (Absent(Attributes)) return true;
  if (Attributes.isObject()) {
    const QJsonObject object = Attributes.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
      if (SameText(it.key(), "ProgramId")) program = it.value();
  } else if (Attributes.isArray()) {
    // One malformed item rejects the whole list, even when ProgramId was already found. If the key
    // occurs twice, the last one counts.
    for (const QJsonValue item : Attributes.toArray()) {
      if (!item.isObject()) return false;
      const QJsonObject pair = item.toObject();
      const QJsonValue key = pair.value(QLatin1StringView("key"));
      if (!key.isString()) return false;
      if (SameText(key.toString(), "ProgramId")) program = pair.value(QLatin1StringView("value"));
    }
  } else {
    return false;
  }
  if (Absent(program)) return true;
  if (!program.isString()) return false;
  const std::string id = ApiUtf8(program.toString());
  // "W3XP" becomes "[W3XP]". An empty text still sets Product and so clears the user's old one,
  // unlike a missing ProgramId, which leaves it alone.
  Product = id.empty() ? std::string() : "[" + id + "]";
  return true;
}

// An id is queued only when it is new to the map, so the queue holds each id once and both
// containers keep the same size. A known id only gets its name replaced.
void RememberDeparted(TApiSession& S, std::int64_t Id, const std::string& Name) {
  if (S.Departed.insert_or_assign(Id, Name).second) S.DepartedOrder.push_back(Id);
  while (S.DepartedOrder.size() > MaxApiDeparted) {
    S.Departed.erase(S.DepartedOrder.front());
    S.DepartedOrder.pop_front();
  }
}

// Copies Self into the list. Self stays the lasting record, so the bot can be listed again after
// the next channel event clears Users and Ids.
void ListSelf(TApiSession& S) {
  S.Users[S.SelfId] = S.Self;
  S.Ids[ApiNameKey(S.Self.Name)] = S.SelfId;
}

// Reads and checks all fields first, then takes one of four paths: the bot's first update, a
// listed user, the bot while unlisted, or a new user. The name may be missing only for a user
// already known.
TApiOutcome UserUpdate(TApiSession& S, const QJsonObject& P, std::int64_t Now) {
  const QJsonValue idValue = Field(P, QLatin1StringView("user_id"), QLatin1StringView("userId"));
  const auto id = ApiIdOf(idValue);
  if (!id) return Problem(TApiProblem::WrongType);

  std::optional<std::string> name;
  const QJsonValue nameValue = Field(P, QLatin1StringView("toon_name"), QLatin1StringView("toonName"));
  if (!Absent(nameValue)) {
    if (!nameValue.isString()) return Problem(TApiProblem::WrongType);
    const QString text = nameValue.toString();
    // An empty name counts as no name, so it cannot clash with the name already stored.
    if (!text.isEmpty()) name = ApiUtf8(text);
  }
  std::optional<unsigned> flags;
  const QJsonValue flagsValue = Field(P, QLatin1StringView("flags"), QLatin1StringView("flag"));
  if (!Absent(flagsValue)) {
    flags = ApiFlagsOf(flagsValue);
    if (!flags) return Problem(TApiProblem::WrongType);
  }
  std::optional<std::string> product;
  if (!ReadProduct(Field(P, QLatin1StringView("attributes"), QLatin1StringView("attribute")), product))
    return Problem(TApiProblem::WrongType);

  // Writes only the fields that came, so a partial update keeps the rest.
  const auto apply = [&](TApiUser& User) {
    if (flags) User.Flags = *flags;
    if (product) User.Product = *product;
  };
  TApiOutcome out;

  // The first update of the connection is the bot itself.
  if (!S.HaveSelf) {
    if (!name) return Problem(TApiProblem::WrongType);
    S.HaveSelf = true;
    S.SelfId = *id;
    S.Self = TApiUser{*name, 0, {}, idValue.isString()};
    apply(S.Self);
    // The bot is not put into Users yet; ChannelEvent lists it when a channel comes.
    out.Events.push_back(Event(TApiRaise::UniqueName, "2010", "NAME", {}, {}, *name));
    return out;
  }

  const auto listed = S.Users.find(*id);
  if (listed != S.Users.end()) {
    // Names are compared folded, so "bob" for a listed "Bob" is accepted, and the stored spelling
    // stays.
    if (name && ApiNameKey(*name) != ApiNameKey(listed->second.Name)) return Problem(TApiProblem::IdReused);
    const unsigned before = listed->second.Flags;
    apply(listed->second);
    // Self is a separate copy; without this the next channel would list the bot with old flags or
    // product.
    if (*id == S.SelfId) apply(S.Self);
    // Gateways repeat updates (the list after the channel names the bot again): only a change
    // of flags is news.
    if (listed->second.Flags != before) out.Events.push_back(UserEvent(TApiRaise::UserFlags, listed->second));
    return out;
  }
  if (*id == S.SelfId) {
    // The bot, not listed (before the channel came, or after it was put out of one).
    if (name && ApiNameKey(*name) != ApiNameKey(S.Self.Name)) return Problem(TApiProblem::IdReused);
    apply(S.Self);
    return out;
  }

  if (!name) return Problem(TApiProblem::WrongType);
  std::string key = ApiNameKey(*name);
  if (S.Ids.count(key) != 0) return Problem(TApiProblem::NameReused);
  if (S.Users.size() >= MaxApiUsers) return Problem(TApiProblem::TooManyUsers);
  TApiUser user{*name, 0, {}, idValue.isString()};
  apply(user);
  // The gap is measured from the previous new user, not from the channel event. With the channel
  // at 10000, users at 11500 and 13000 are both present, though the second is 3000 ms after it;
  // one at 15001 is 2001 ms late and joins. Listing then stays off until the next channel event.
  const bool present = S.Listing && Now - S.ListAt <= ApiListGapMs;
  if (present)
    S.ListAt = Now;
  else
    S.Listing = false;
  // Built before user is moved into the map below, as it copies the name from it.
  out.Events.push_back(UserEvent(present ? TApiRaise::ShowUser : TApiRaise::Join, user));
  S.Ids.emplace(std::move(key), *id);
  S.Users.emplace(*id, std::move(user));
  return out;
}

TApiOutcome ChannelEvent(TApiSession& S, const QJsonObject& P, std::int64_t Now) {
  const QJsonValue channel = P.value(QLatin1StringView("channel"));
  if (!channel.isString()) return Problem(TApiProblem::WrongType);
  // Whispers can still come from people of the channel just left, so their names are kept. The bot
  // is skipped because ApiNameOf finds it in Self.
  for (const auto& [id, user] : S.Users)
    if (id != S.SelfId) RememberDeparted(S, id, user.Name);
  S.Users.clear();
  S.Ids.clear();
  S.ChannelSeen = true;
  S.Channel = ApiUtf8(channel.toString());
  S.Listing = true;
  S.ListAt = Now;
  TApiOutcome out;
  out.Events.push_back(Event(TApiRaise::Channel, "1007", "CHANNEL", {}, {}, S.Channel));
  // As the line protocol lists you first in every channel you enter.
  if (S.HaveSelf) {
    ListSelf(S);
    // This is the second event of the message and fills TApiEvents; adding another here needs a
    // larger Capacity.
    out.Events.push_back(UserEvent(TApiRaise::ShowUser, S.Self));
  }
  return out;
}

TApiOutcome LeaveEvent(TApiSession& S, const QJsonObject& P) {
  const auto id = ApiIdOf(Field(P, QLatin1StringView("user_id"), QLatin1StringView("userId")));
  if (!id) return Problem(TApiProblem::WrongType);
  TApiOutcome out;
  const auto found = S.Users.find(*id);
  if (found == S.Users.end()) return out;  // no one listed under it: nothing to change
  // A departure ends the initial list: the next new user is a join, even within the gap.
  S.Listing = false;
  // The event, the name key and the departed entry all read the listed user, so erasing it from
  // Users comes last.
  out.Events.push_back(UserEvent(TApiRaise::Leave, found->second));
  S.Ids.erase(ApiNameKey(found->second.Name));
  if (*id != S.SelfId) RememberDeparted(S, *id, found->second.Name);
  S.Users.erase(found);
  return out;
}

TApiOutcome MessageEvent(TApiSession& S, const QJsonObject& P) {
  // Found in place: these are read for every message, and only read.
  const auto end = P.constEnd();
  const auto type = P.constFind(QLatin1StringView("type"));
  const auto message = P.constFind(QLatin1StringView("message"));
  if (type == end || message == end || !type->isString() || !message->isString()) return Problem(TApiProblem::WrongType);
  struct Row {
    const char* Type;
    TApiRaise Raise;
    const char* EventID;
    const char* Keyword;
    bool FromUser;
  };
  static constexpr Row Rows[] = {
      {"Channel", TApiRaise::Talk, "1005", "TALK", true},
      {"Whisper", TApiRaise::Whisper, "1004", "WHISPER", true},
      {"Emote", TApiRaise::Emote, "1023", "EMOTE", true},
      {"ServerInfo", TApiRaise::Info, "1018", "INFO", false},
      {"ServerError", TApiRaise::Error, "1019", "ERROR", false},
  };
  // An exact match is tried first; only when there is none does the second pass ignore case, so
  // "whisper" still finds the Whisper row.
  const QString kind = type->toString();
  const Row* row = nullptr;
  for (const Row& r : Rows)
    if (row == nullptr && kind == QLatin1StringView(r.Type)) row = &r;
  for (const Row& r : Rows)
    if (row == nullptr && SameText(kind, r.Type)) row = &r;
  if (row == nullptr) return Problem(TApiProblem::UnknownType);

  TApiOutcome out;
  // Server texts have no speaker, so a user id is neither needed nor read.
  if (!row->FromUser) {
    S.Listing = false;
    out.Events.push_back(Event(row->Raise, row->EventID, row->Keyword, {}, {}, ApiUtf8(message->toString())));
    return out;
  }
  auto user = P.constFind(QLatin1StringView("user_id"));
  if (user == end) user = P.constFind(QLatin1StringView("userId"));
  const auto id = user == end ? std::nullopt : ApiIdOf(*user);
  if (!id) return Problem(TApiProblem::WrongType);
  S.Listing = false;
  // The line protocol never echoes your own talk (the window shows it as it leaves), and a
  // whisper of ours is shown from its answer.
  if (S.HaveSelf && *id == S.SelfId && row->Raise != TApiRaise::Emote) return out;
  // The bot's own emotes get this far, unlike its talk and whispers. A whisper may come from
  // someone not listed: the name then comes from ApiNameOf and the flags are 0.
  const auto found = S.Users.find(*id);
  out.Events.push_back(Event(row->Raise, row->EventID, row->Keyword,
                             found == S.Users.end() ? ApiNameOf(S, *id) : found->second.Name,
                             ApiFlagsWord(found == S.Users.end() ? 0 : found->second.Flags),
                             ApiUtf8(message->toString())));
  return out;
}

TApiOutcome Response(TApiSession& S, const TApiMessage& M) {
  if (!M.RequestId) return Problem(TApiProblem::WrongType);
  const auto found = S.Pending.find(*M.RequestId);
  // The kind must fit as well as the id: a BanUserResponse to a pending kick is unmatched, and the
  // kick goes on waiting.
  if (found == S.Pending.end() || ApiResponseOf(found->second.Request) != M.Kind)
    return Problem(TApiProblem::UnmatchedResponse);
  // Moved out before the erase, which destroys the entry found points to.
  TApiPending pending = std::move(found->second);
  S.Pending.erase(found);
  TApiOutcome out;
  // An answer without a status counts as 0/0, which is success.
  const TApiStatus status = M.Status.value_or(TApiStatus{});
  if (status.Ok() && pending.Request == TApiCommand::SendWhisperRequest) {
    const auto user = S.Users.find(pending.UserId);
    out.Events.push_back(Event(TApiRaise::WhisperSent, "1010", "WHISPER", pending.Target,
                               ApiFlagsWord(user == S.Users.end() ? 0 : user->second.Flags), pending.Text));
  }
  // Failed requests are answered too; the caller tells them apart by the status and gets the
  // original line back.
  out.Answer = TApiAnswer{*M.RequestId, pending.Request, status, std::move(pending.Line)};
  return out;
}

}  // namespace

// Adds 32 to A to Z, so 'B' (66) becomes 'b' (98). Bytes of multibyte UTF-8 characters lie outside
// that range and stay whole. Ids is keyed by this form, so each lookup or erase in it must fold
// the name first.
std::string ApiNameKey(std::string_view Name) {
  std::string key(Name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key;
}

std::optional<std::int64_t> ApiUserIdOf(const TApiSession& Session, std::string_view Name) {
  const auto found = Session.Ids.find(ApiNameKey(Name));
  if (found == Session.Ids.end()) return std::nullopt;
  return found->second;
}

std::string ApiNameOf(const TApiSession& Session, std::int64_t Id) {
  // The listed name goes first because Departed is not cleared when a user comes back and may hold
  // an older name.
  if (const auto user = Session.Users.find(Id); user != Session.Users.end()) return user->second.Name;
  if (Session.HaveSelf && Id == Session.SelfId) return Session.Self.Name;
  if (const auto gone = Session.Departed.find(Id); gone != Session.Departed.end()) return gone->second;
  return "user " + std::to_string(Id);
}

TApiOutcome DecodeApiMessage(TApiSession& Session, const TApiMessage& Message, std::int64_t NowMs) {
  using C = TApiCommand;
  switch (Message.Kind) {
    case C::UserUpdateEventRequest:
      return UserUpdate(Session, Message.Payload, NowMs);
    case C::ConnectEventRequest:
      return ChannelEvent(Session, Message.Payload, NowMs);
    case C::UserLeaveEventRequest:
      return LeaveEvent(Session, Message.Payload);
    case C::MessageEventRequest:
      return MessageEvent(Session, Message.Payload);
    case C::DisconnectEventRequest: {
      TApiOutcome out;
      // Only reports the disconnect; the user list and pending requests are left as they are.
      out.Disconnected = true;
      return out;
    }
    default:
      if (IsApiResponse(Message.Kind)) return Response(Session, Message);
      return Problem(TApiProblem::UnknownCommand);
  }
}

TApiOutcome DecodeApiFrame(TApiSession& Session, const QByteArray& Json, std::int64_t NowMs) {
  const TApiParsed parsed = ParseApiMessage(Json);
  if (parsed.Problem != TApiProblem::None) return Problem(parsed.Problem);
  return DecodeApiMessage(Session, parsed.Message, NowMs);
}

std::int64_t NoteApiRequest(TApiSession& Session, TApiPending Pending) {
  // Ids only grow and Pending is ordered by id, so its first entry is the oldest. Trimming from
  // the front therefore never drops the request just added.
  const std::int64_t id = Session.NextRequestId++;
  Session.Pending.emplace(id, std::move(Pending));
  while (Session.Pending.size() > MaxApiPending) Session.Pending.erase(Session.Pending.begin());
  return id;
}
