// The chat API's codec: one message read into a value, and the gateway's events in both of the
// forms seen (the document's and the traffic's) turned into the chat client's events. Pure
// functions on a session; the clock is a number the test gives.

#include "ApiFlags.h"
#include "ApiMessage.h"
#include "ApiSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One received message: a JSON text and when it came.
struct Frame {
  QByteArray Json;
  // Counted on the same scale as ApiListGapMs, since the rows below add that constant to it. Only
  // differences between frames of one session matter, so the tests start at 0.
  qint64 At = 0;
};

// The payload is written even when empty, and request_id is 1 on events too. An event's id is
// matched with nothing, so that fixed number does no harm; responses are spelled out by the tests
// that need a real id.
QByteArray Msg(const char* Command, const QJsonObject& Payload = {}) {
  QJsonObject m{{"command", Command}, {"request_id", 1}, {"payload", Payload}};
  return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// The two forms of a user's update.
enum class Form { Document, Wire };

// Document: ids quoted, the name always, "flags" and "attributes" objects. Wire: ids as numbers,
// no name for a user already announced, "flag" a list of names, "attribute" a list of
// {key, value}.
QByteArray Update(Form F, int Id, const char* Name, const QStringList& Flags, const char* Program = nullptr,
                  bool Known = false) {
  // Known has an effect only in the Wire form, where it drops the name: Update(Form::Wire, 5,
  // "bob", {"Speaker"}, nullptr, true) gives a payload of user_id 5 and flag ["Speaker"] and
  // nothing else. The second attribute, Rate or Wins, is there to be passed over: the expected
  // events show the ProgramId alone.
  QJsonObject p;
  if (F == Form::Document) {
    p["user_id"] = QString::number(Id);
    p["toon_name"] = Name;
    QJsonObject flags;
    for (const QString& f : Flags) flags[f] = true;
    p["flags"] = flags;
    if (Program) p["attributes"] = QJsonObject{{"ProgramId", Program}, {"Rate", "0"}};
  } else {
    p["user_id"] = Id;
    if (!Known) p["toon_name"] = Name;
    p["flag"] = QJsonArray::fromStringList(Flags);
    if (Program)
      p["attribute"] = QJsonArray{QJsonObject{{"key", "ProgramId"}, {"value", Program}},
                                  QJsonObject{{"key", "Wins"}, {"value", "3"}}};
  }
  return Msg("Botapichat.UserUpdateEventRequest", p);
}

// This message has no user id and looks the same in both forms, so it takes no Form.
QByteArray Channel(const char* Name) { return Msg("Botapichat.ConnectEventRequest", {{"channel", Name}}); }
QByteArray Leave(Form F, int Id) {
  // Both branches are wrapped in QJsonValue because a conditional expression needs one common
  // type, which QString and int do not have.
  return Msg("Botapichat.UserLeaveEventRequest",
             {{"user_id", F == Form::Document ? QJsonValue(QString::number(Id)) : QJsonValue(Id)}});
}
QByteArray Said(Form F, int Id, const char* Type, const char* Text) {
  return Msg("Botapichat.MessageEventRequest",
             {{"user_id", F == Form::Document ? QJsonValue(QString::number(Id)) : QJsonValue(Id)},
              {"message", Text},
              {"type", Type}});
}
// No user_id at all: the server's own lines have no speaker, and the codec must take them without
// one, while it refuses a user's talk that lacks the id.
QByteArray Server(const char* Type, const char* Text) {
  return Msg("Botapichat.MessageEventRequest", {{"message", Text}, {"type", Type}});
}

// "1005 TALK|bob|0000|hi", or "problem: ..." for a message that changed nothing.
QString Describe(const TApiChatEvent& E) {
  // Empty fields still keep their bars, so an event with neither speaker nor flags shows three in
  // a row, as in "2010 NAME|||korbot".
  return QString::fromStdString(std::string(E.EventID) + " " + std::string(E.Event) + "|" + E.Speaker + "|" + E.Flags + "|" + E.EventText);
}

// The session is the caller's and keeps its state, so a test may call this again to go on where
// the earlier frames stopped. Some tests call it only to set the scene and drop the result.
QStringList Run(TApiSession& S, const std::vector<Frame>& Frames) {
  QStringList out;
  for (const Frame& f : Frames) {
    const TApiOutcome o = DecodeApiFrame(S, f.Json, f.At);
    // Problems go into the same list as events, so a row that expects only events also proves that
    // no frame was refused.
    if (o.Problem != TApiProblem::None) out << QStringLiteral("problem: ") + ApiProblemText(o.Problem);
    for (const auto& e : o.Events) out << Describe(e);
  }
  return out;
}

// Everything a problem must leave as it was.
QString Snapshot(const TApiSession& S) {
  // Sorted, so that the text does not depend on the order in which the session's users are walked.
  // With bob listed as a Speaker his entry reads "5=bob/0004", followed by his product if he has
  // one.
  QStringList users;
  for (const auto& [id, u] : S.Users)
    users << QString::number(id) + "=" + QString::fromStdString(u.Name + "/" + ApiFlagsWord(u.Flags) + u.Product);
  users.sort();
  QStringList pending;
  for (const auto& [id, p] : S.Pending) pending << QString::number(id) + "=" + QString::fromStdString(p.Line);
  // Ids and Departed enter by their number only; users and waiting requests enter with their
  // contents. A new field that a refused message could touch must be added here, or
  // problemsChangeNothing will not see it change.
  return QString::fromStdString(S.Self.Name + "/" + S.Channel) + (S.Listing ? " listing " : " ") + users.join(',') +
         " ids " + QString::number(S.Ids.size()) + " departed " + QString::number(S.Departed.size()) + " pending " +
         pending.join(',');
}

// Fills only what a plain message needs; the remaining fields keep their defaults. The whisper
// rows need the target and the text as well, so answers() builds the whole value itself.
TApiPending Pending(TApiCommand Request, std::string Line) {
  TApiPending p;
  p.Request = Request;
  p.Line = std::move(Line);
  return p;
}

const char* FormName(Form F) { return F == Form::Document ? "document" : "wire"; }

}  // namespace

// Qt Test carries table columns as QVariant, so a type of our own has to be declared before
// addColumn and QFETCH can use it. The macro specialises a Qt template and therefore stands
// outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<Frame>)

class tst_ApiCodec : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs each private slot as a test. A slot named like another with _data added is not a
  // test itself: it runs first and fills the table, and its partner then runs once for each row.
  void parse_data();
  void parse();
  void flagsTable_data();
  void flagsTable();
  void events_data();
  void events();
  void problemsChangeNothing_data();
  void problemsChangeNothing();
  void tooManyUsers();
  void answers_data();
  void answers();
  void answerComesOnce();
  void departedNamesAreBounded();
};

// The columns must stay in the order in which row streams its values, and the types must agree
// with the QFETCH calls in parse(). Enums travel as int, which needs no metatype of their own.
void tst_ApiCodec::parse_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<int>("problem");
  QTest::addColumn<QString>("command");
  QTest::addColumn<int>("kind");
  QTest::addColumn<qint64>("requestId");  // -1: none
  QTest::addColumn<QString>("status");    // "" none, else "area/code"
  using P = TApiProblem;
  using C = TApiCommand;
  // The defaults describe a message with an unknown command, no id and no status. Rows for refused
  // messages give only the problem, because parse() stops before it looks at the rest.
  const auto row = [](const char* name, QByteArray json, P problem, QString command = {}, C kind = C::Unknown,
                      qint64 id = -1, QString status = {}) {
    QTest::newRow(name) << json << int(problem) << command << int(kind) << id << status;
  };
  row("document's spelling", R"({"command":"Botapichat.SendMessageResponse","request_id":3,"status":{"area":0,"code":0},"payload":{}})",
      P::None, "Botapichat.SendMessageResponse", C::SendMessageResponse, 3, "0/0");
  // Differs from the row above in two ways: the id is spelled requestId, and there is no payload,
  // which is allowed.
  row("traffic's spelling", R"({"command":"Botapichat.BanUserResponse","requestId":4,"status":{"area":8,"code":2}})",
      P::None, "Botapichat.BanUserResponse", C::BanUserResponse, 4, "8/2");
  // The blanks are taken out before the command is looked up, so the kind is found and not just a
  // tidied text.
  row("blanks in the command", R"({"command":"Botapichat. SendMessage Response ","request_id":5})", P::None,
      "Botapichat.SendMessageResponse", C::SendMessageResponse, 5);
  row("quoted request id", R"({"command":"Botapiauth.AuthenticateResponse","request_id":"12","status":{"area":6,"code":8}})",
      P::None, "Botapiauth.AuthenticateResponse", C::AuthenticateResponse, 12, "6/8");
  row("event without id or payload", R"({"command":"Botapichat.DisconnectEventRequest"})", P::None,
      "Botapichat.DisconnectEventRequest", C::DisconnectEventRequest);
  // The parser takes any command name and reports the kind Unknown. Refusing it is the next
  // stage's work: DecodeApiFrame answers UnknownCommand, as problemsChangeNothing checks.
  row("unknown command is still read", R"({"command":"Botapichat.WhoisRequest"})", P::None, "Botapichat.WhoisRequest");

  row("not JSON", "hello", P::NotJson);
  row("empty", "", P::NotJson);
  row("cut short", R"({"command":"Botapichat.MessageEventRequest",)", P::NotJson);
  // Well-formed JSON whose outermost value is not an object counts as NotJson too, as this row and
  // the next show.
  row("an array", R"([{"command":"x"}])", P::NotJson);
  row("a text", R"("Botapichat.ConnectEventRequest")", P::NotJson);
  // A missing command, one that is not a text and an empty one all give the same problem.
  row("no command", R"({"request_id":1,"payload":{}})", P::NoCommand);
  row("command a number", R"({"command":7})", P::NoCommand);
  row("command empty", R"({"command":""})", P::NoCommand);
  // A quoted id is taken when it is a whole number, as "12" was above; a word, a fraction or a
  // truth value is WrongType and is not rounded or read as no id.
  row("request id a word", R"({"command":"Botapichat.ConnectResponse","request_id":"one"})", P::WrongType);
  row("request id a fraction", R"({"command":"Botapichat.ConnectResponse","request_id":1.5})", P::WrongType);
  row("request id true", R"({"command":"Botapichat.ConnectResponse","request_id":true})", P::WrongType);
  row("status a text", R"({"command":"Botapichat.ConnectResponse","request_id":1,"status":"ok"})", P::WrongType);
  row("status area a list", R"({"command":"Botapichat.ConnectResponse","request_id":1,"status":{"area":[6]}})",
      P::WrongType);
  // The payload may be left out, but when it is there it must be an object.
  row("payload a list", R"({"command":"Botapichat.ConnectEventRequest","payload":[1]})", P::WrongType);
  row("payload a text", R"({"command":"Botapichat.ConnectEventRequest","payload":"Chat"})", P::WrongType);
}

void tst_ApiCodec::parse() {
  QFETCH(QByteArray, json);
  QFETCH(int, problem);
  const TApiParsed p = ParseApiMessage(json);
  QCOMPARE(int(p.Problem), problem);
  // After a problem the message's fields promise nothing, so they are not compared.
  if (problem != int(TApiProblem::None)) return;
  QFETCH(QString, command);
  QFETCH(int, kind);
  QFETCH(qint64, requestId);
  QFETCH(QString, status);
  // The parser keeps the command's text only when it does not know the command; for a known one
  // Kind is enough and the name comes from ApiCommandName. The test takes whichever applies, so
  // that one column serves both cases.
  const std::string name = p.Message.Kind == TApiCommand::Unknown ? p.Message.Command
                                                                   : std::string(ApiCommandName(p.Message.Kind));
  QCOMPARE(QString::fromStdString(name), command);
  // Holds the rule in both directions: Command is empty exactly when Kind is known. Code that
  // wants to log a name has to look at Kind first.
  QCOMPARE(p.Message.Command.empty(), p.Message.Kind != TApiCommand::Unknown);
  QCOMPARE(int(p.Message.Kind), kind);
  QCOMPARE(p.Message.RequestId.value_or(-1), requestId);
  QCOMPARE(p.Message.Status ? QStringLiteral("%1/%2").arg(p.Message.Status->Area).arg(p.Message.Status->Code)
                            : QString(),
           status);
}

// The word is the flags' bits as four digits, and several names are or-ed together: Moderator 0002
// and Speaker 0004 make 0006. MuteGlobal and MuteWhisper share the one bit 0020, so they cannot be
// told apart afterwards.
void tst_ApiCodec::flagsTable_data() {
  QTest::addColumn<QByteArray>("flags");  // the JSON value
  QTest::addColumn<QString>("word");      // "" when the value is refused
  QTest::newRow("none") << QByteArray("[]") << "0000";
  QTest::newRow("Admin") << QByteArray(R"(["Admin"])") << "0001";
  QTest::newRow("Moderator") << QByteArray(R"(["Moderator"])") << "0002";
  QTest::newRow("Speaker") << QByteArray(R"(["Speaker"])") << "0004";
  QTest::newRow("MuteGlobal") << QByteArray(R"(["MuteGlobal"])") << "0020";
  QTest::newRow("MuteWhisper") << QByteArray(R"(["MuteWhisper"])") << "0020";
  QTest::newRow("case ignored") << QByteArray(R"(["moderator","SPEAKER"])") << "0006";
  QTest::newRow("unknown names ignored") << QByteArray(R"(["Moderator","Rocket"])") << "0002";
  // Here the names are keys and their values decide: true and 1 set the flag, false does not.
  // Admin 0001 and Moderator 0002 make 0003, and Speaker is left out.
  QTest::newRow("object of names") << QByteArray(R"({"Admin":true,"Speaker":false,"Moderator":1})") << "0003";
  // The text "true" counts as set, and a pair without a value counts as set too, so Moderator and
  // Admin give 0003 while Speaker with false adds nothing.
  QTest::newRow("key-value pairs") << QByteArray(R"([{"key":"Moderator","value":"true"},{"key":"Speaker","value":false},{"key":"Admin"}])")
                                   << "0003";
  QTest::newRow("one text") << QByteArray(R"("Moderator, Speaker")") << "0006";
  QTest::newRow("a number") << QByteArray("2") << "";
  // An unknown name is passed over, but an entry of the wrong kind refuses the whole value: a list
  // with a number in it is not read as a list without flags.
  QTest::newRow("a list of numbers") << QByteArray("[2]") << "";
  QTest::newRow("a pair without a key") << QByteArray(R"([{"value":true}])") << "";
}

void tst_ApiCodec::flagsTable() {
  QFETCH(QByteArray, flags);
  QFETCH(QString, word);
  // QJsonDocument holds only an array or an object at its top, so a bare number or text would not
  // parse. The value is put into an array of one and taken out again.
  const QJsonDocument doc = QJsonDocument::fromJson("[" + flags + "]");
  const auto bits = ApiFlagsOf(doc.array().at(0));
  // ApiFlagsOf gives an optional: no value means refused, which is not the same as the valid word
  // 0000 of an empty list.
  QCOMPARE(bits ? QString::fromStdString(ApiFlagsWord(*bits)) : QString(), word);
}

void tst_ApiCodec::events_data() {
  QTest::addColumn<std::vector<Frame>>("frames");
  QTest::addColumn<QStringList>("expected");
  // Each row in this loop is made twice, once for each form, and both must give the same events.
  // Behaviour that belongs to one form only has to go below the loop.
  for (const Form f : {Form::Document, Form::Wire}) {
    const auto name = [f](const char* what) { return QByteArray(FormName(f)) + ": " + what; };
    // The bot first, then the channel, then those present.
    const std::vector<Frame> login{{Update(f, 1, "korbot", {"Moderator"}, "W3XP"), 0}, {Channel("Clan Korv"), 10}};
    // The bot's own update yields only its name. The channel message then raises two events: the
    // channel, and the bot as its first user, with the flags and product remembered from that
    // update.
    const QStringList loggedIn{"2010 NAME|||korbot", "1007 CHANNEL|||Clan Korv", "1001 USER|korbot|0002|[W3XP]"};
    // Puts the login in front of a row's own frames, whose times therefore start at 20, after the
    // channel's 10. The matching expectations begin with loggedIn.
    const auto with = [&](std::vector<Frame> more) {
      std::vector<Frame> all = login;
      all.insert(all.end(), more.begin(), more.end());
      return all;
    };

    QTest::newRow(name("login")) << login << loggedIn;
    // Two own updates come before any channel. The later one wins, so the bot is shown once, with
    // 0004 and [CHAT], and not first with 0000 and then with a flags change.
    QTest::newRow(name("own update before the channel is remembered"))
        << std::vector<Frame>{{Update(f, 1, "korbot", {}), 0}, {Update(f, 1, "korbot", {"Speaker"}, "CHAT", true), 1},
                              {Channel("Chat"), 2}}
        << QStringList{"2010 NAME|||korbot", "1007 CHANNEL|||Chat", "1001 USER|korbot|0004|[CHAT]"};
    // While the list is being shown, a new user is USER 1001 and not JOIN 1002. Admin 0001 and
    // Speaker 0004 give Carol 0005, and a user without a product has an empty text.
    QTest::newRow(name("those present are shown"))
        << with({{Update(f, 5, "bob", {}, "D2DV"), 20}, {Update(f, 6, "Carol", {"Admin", "Speaker"}), 30}})
        << loggedIn + QStringList{"1001 USER|bob|0000|[D2DV]", "1001 USER|Carol|0005|"};
    // Talk ends the list: carol comes only 20 after bob, yet she joins. Compare the row further
    // down where a flags change stands in the talk's place and she is still shown as present.
    QTest::newRow(name("a user after a message joins"))
        << with({{Update(f, 5, "bob", {}), 20}, {Said(f, 5, "Channel", "hi"), 30}, {Update(f, 6, "carol", {}), 40}})
        << loggedIn + QStringList{"1001 USER|bob|0000|", "1005 TALK|bob|0000|hi", "1002 JOIN|carol|0000|"};
    // Carol comes one step past the gap and joins. Dave follows her by a single step and joins as
    // well, so a list that has ended does not open again when updates come close together.
    QTest::newRow(name("a user long after the list joins"))
        << with({{Update(f, 5, "bob", {}), 20}, {Update(f, 6, "carol", {}), 20 + ApiListGapMs + 1},
                 {Update(f, 7, "dave", {}), 20 + ApiListGapMs + 2}})
        << loggedIn + QStringList{"1001 USER|bob|0000|", "1002 JOIN|carol|0000|", "1002 JOIN|dave|0000|"};
    // The new flags replace the old ones and are not added to them: after 0006, MuteGlobal alone
    // gives 0020, not 0026.
    QTest::newRow(name("a listed user's update is a flags change"))
        << with({{Update(f, 5, "bob", {}), 20}, {Update(f, 5, "bob", {"Moderator", "Speaker"}, nullptr, true), 30},
                 {Update(f, 5, "bob", {"MuteGlobal"}, nullptr, true), 40}})
        << loggedIn + QStringList{"1001 USER|bob|0000|", "1009 USER|bob|0006|", "1009 USER|bob|0020|"};
    // The second update brings a product but the same flags, so nothing is raised; the bot's
    // repeated update is silent too. The leave at the end shows that bob stayed listed with 0004.
    QTest::newRow(name("an update that changes no flag raises nothing"))
        << with({{Update(f, 5, "bob", {"Speaker"}), 20}, {Update(f, 5, "bob", {"Speaker"}, "W3XP", true), 30},
                 {Update(f, 1, "korbot", {"Moderator"}, nullptr, true), 40}, {Leave(f, 5), 50}})
        << loggedIn + QStringList{"1001 USER|bob|0004|", "1003 LEAVE|bob|0004|"};
    QTest::newRow(name("the bot's own flags change"))
        << with({{Update(f, 1, "korbot", {"Admin"}, nullptr, true), 20}})
        << loggedIn + QStringList{"1009 USER|korbot|0001|"};
    QTest::newRow(name("a flags change does not end the list"))
        << with({{Update(f, 5, "bob", {}), 20}, {Update(f, 5, "bob", {"Speaker"}, nullptr, true), 30},
                 {Update(f, 6, "carol", {}), 40}})
        << loggedIn + QStringList{"1001 USER|bob|0000|", "1009 USER|bob|0004|", "1001 USER|carol|0000|"};
    // The second leave for the same id is dropped without an event, and without a problem either,
    // since Run would have listed one.
    QTest::newRow(name("leave"))
        << with({{Update(f, 5, "bob", {"Speaker"}), 20}, {Leave(f, 5), 30}, {Leave(f, 5), 40}})
        << loggedIn + QStringList{"1001 USER|bob|0004|", "1003 LEAVE|bob|0004|"};
    QTest::newRow(name("messages by type"))
        << with({{Update(f, 5, "bob", {"Speaker"}), 20},
                 {Said(f, 5, "Channel", "hello there"), 30},
                 {Said(f, 5, "Whisper", "psst"), 31},
                 {Said(f, 5, "Emote", "waves"), 32},
                 {Server("ServerInfo", "Welcome to Battle.net!"), 33},
                 {Server("ServerError", "That user is not logged on."), 34}})
        << loggedIn + QStringList{"1001 USER|bob|0004|", "1005 TALK|bob|0004|hello there", "1004 WHISPER|bob|0004|psst",
                                  "1023 EMOTE|bob|0004|waves", "1018 INFO|||Welcome to Battle.net!",
                                  "1019 ERROR|||That user is not logged on."};
    // The bot's talk and whisper coming back are valid messages that raise nothing. The event for
    // a whisper sent comes from the gateway's response instead, as answers() checks.
    QTest::newRow(name("own talk and whisper are not echoed, own emote is"))
        << with({{Said(f, 1, "Channel", "mine"), 20}, {Said(f, 1, "Whisper", "mine"), 21}, {Said(f, 1, "Emote", "bows"), 22}})
        << loggedIn + QStringList{"1023 EMOTE|korbot|0002|bows"};
    // Someone outside the channel can whisper, so an id without a name is no problem here: the
    // speaker becomes "user" and the id, with flags 0000.
    QTest::newRow(name("a whisper from an id never listed"))
        << with({{Said(f, 99, "Whisper", "who am I"), 20}}) << loggedIn + QStringList{"1004 WHISPER|user 99|0000|who am I"};
    // Only the name outlives the leave. Bob left with 0004, but his whisper afterwards carries
    // 0000.
    QTest::newRow(name("a whisper from one who left keeps the name"))
        << with({{Update(f, 5, "bob", {"Speaker"}), 20}, {Leave(f, 5), 30}, {Said(f, 5, "Whisper", "still me"), 40}})
        << loggedIn + QStringList{"1001 USER|bob|0004|", "1003 LEAVE|bob|0004|", "1004 WHISPER|bob|0000|still me"};
    // The new channel empties the list without a LEAVE for bob and shows the bot again from what
    // is remembered. Carol at 40 is therefore present, not joining. Bob's whisper at 50 still
    // finds his name and ends the new list, so his update at 60 is a join.
    QTest::newRow(name("another channel starts a new list"))
        << with({{Update(f, 5, "bob", {}), 20}, {Channel("Op Korv"), 30}, {Update(f, 6, "carol", {}), 40},
                 {Said(f, 5, "Whisper", "where did you go"), 50}, {Update(f, 5, "bob", {}), 60}})
        << loggedIn + QStringList{"1001 USER|bob|0000|", "1007 CHANNEL|||Op Korv", "1001 USER|korbot|0002|[W3XP]",
                                  "1001 USER|carol|0000|", "1004 WHISPER|bob|0000|where did you go",
                                  "1002 JOIN|bob|0000|"};
    // Once the bot has left, its own update raises nothing, although the flags differ. As before
    // the first channel, there is no list to show it in.
    QTest::newRow(name("the bot's own leave"))
        << with({{Leave(f, 1), 20}, {Update(f, 1, "korbot", {"Speaker"}, nullptr, true), 30}})
        << loggedIn + QStringList{"1003 LEAVE|korbot|0002|"};
    // The name is free again because id 5 has left; while bob is still listed, the same name under
    // another id is NameReused. The leave also ended the list, so Bob joins.
    QTest::newRow(name("a user may come back under a new id"))
        << with({{Update(f, 5, "bob", {}), 20}, {Leave(f, 5), 30}, {Update(f, 8, "Bob", {}), 40}})
        << loggedIn + QStringList{"1001 USER|bob|0000|", "1003 LEAVE|bob|0000|", "1002 JOIN|Bob|0000|"};
  }
  // Ids quoted in one message and not in the next are one id.
  QTest::newRow("mixed id forms")
      << std::vector<Frame>{{Update(Form::Wire, 1, "korbot", {}), 0}, {Channel("Chat"), 1},
                            {Update(Form::Document, 5, "bob", {}), 2}, {Update(Form::Wire, 5, "bob", {"Speaker"}, nullptr, true), 3},
                            {Said(Form::Wire, 5, "Channel", "one"), 4}, {Leave(Form::Document, 5), 5}}
      << QStringList{"2010 NAME|||korbot", "1007 CHANNEL|||Chat", "1001 USER|korbot|0000|", "1001 USER|bob|0000|",
                     "1009 USER|bob|0004|", "1005 TALK|bob|0004|one", "1003 LEAVE|bob|0004|"};
  // The traffic's spellings of the payload's fields.
  QTest::newRow("camel-case fields")
      << std::vector<Frame>{{R"({"command":"Botapichat.UserUpdateEventRequest","payload":{"userId":1,"toonName":"korbot"}})", 0},
                            {Channel("Chat"), 1},
                            {R"({"command":"Botapichat.MessageEventRequest","payload":{"userId":1,"message":"hm","type":"emote"}})", 2}}
      << QStringList{"2010 NAME|||korbot", "1007 CHANNEL|||Chat", "1001 USER|korbot|0000|", "1023 EMOTE|korbot|0000|hm"};
  // Describe reads the event's bytes as UTF-8, so the comparison holds only if the codec passed
  // the name and text on in that encoding. The escapes in the expected texts name the same
  // letters.
  QTest::newRow("UTF-8 names and texts stay UTF-8 bytes")
      << std::vector<Frame>{{Update(Form::Wire, 1, "Kørbot", {}), 0}, {Channel("Chat"), 1},
                            {Said(Form::Wire, 1, "Emote", "grüßt"), 2}}
      << QStringList{"2010 NAME|||K\u00f8rbot", "1007 CHANNEL|||Chat", "1001 USER|K\u00f8rbot|0000|",
                     "1023 EMOTE|K\u00f8rbot|0000|gr\u00fc\u00dft"};
  // The expected list is empty, so the message must not count as a problem either.
  QTest::newRow("disconnect event raises nothing")
      << std::vector<Frame>{{Msg("Botapichat.DisconnectEventRequest"), 0}} << QStringList{};
}

void tst_ApiCodec::events() {
  QFETCH(std::vector<Frame>, frames);
  QFETCH(QStringList, expected);
  TApiSession s;
  QCOMPARE(Run(s, frames), expected);
  // Every event's EventID is the one the chat client routes its kind by.
  TApiSession again;
  // Describe prints the EventID but not Raise, so the frames are played again on a fresh session
  // to compare the two. A Raise missing from the table makes at() throw, so a new kind must be
  // entered there too.
  for (const Frame& f : frames) {
    for (const TApiChatEvent& e : DecodeApiFrame(again, f.Json, f.At).Events) {
      static const std::map<TApiRaise, std::string> Codes{
          {TApiRaise::Channel, "1007"}, {TApiRaise::UniqueName, "2010"}, {TApiRaise::ShowUser, "1001"},
          {TApiRaise::Join, "1002"},    {TApiRaise::UserFlags, "1009"},  {TApiRaise::Leave, "1003"},
          {TApiRaise::Talk, "1005"},    {TApiRaise::Whisper, "1004"},    {TApiRaise::WhisperSent, "1010"},
          {TApiRaise::Emote, "1023"},   {TApiRaise::Info, "1018"},       {TApiRaise::Error, "1019"}};
      QCOMPARE(std::string(e.EventID), Codes.at(e.Raise));
    }
  }
}

void tst_ApiCodec::problemsChangeNothing_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<int>("problem");
  using P = TApiProblem;
  // These messages meet the session that problemsChangeNothing builds: the bot korbot as 1, bob as
  // 5 with Speaker, the channel Chat, and one SendMessageRequest waiting. The ids and names below
  // are chosen against that.
  const auto row = [](const char* name, QByteArray json, P p) { QTest::newRow(name) << json << int(p); };
  row("not JSON", "{{{", P::NotJson);
  row("a number", "42", P::NotJson);
  // The payload alone would be a good update, so this row shows that nothing of it is used when
  // the command is missing.
  row("no command", R"({"payload":{"user_id":5,"toon_name":"mallory"}})", P::NoCommand);
  row("unknown command", Msg("Botapichat.JoinChannelEventRequest", {{"channel", "Elsewhere"}}), P::UnknownCommand);
  // The command exists, but it is one that the bot sends; coming in, it is treated like an unknown
  // one.
  row("one of our requests sent back", Msg("Botapichat.SendMessageRequest", {{"message", "x"}}), P::UnknownCommand);
  row("update: id a word", Msg("Botapichat.UserUpdateEventRequest", {{"user_id", "five"}, {"toon_name", "x"}}), P::WrongType);
  row("update: no id", Msg("Botapichat.UserUpdateEventRequest", {{"toon_name", "x"}}), P::WrongType);
  row("update: name a number", Msg("Botapichat.UserUpdateEventRequest", {{"user_id", 9}, {"toon_name", 9}}), P::WrongType);
  // A name may be left out only for an id already listed. Id 9 is new, so there is nothing to call
  // the user by.
  row("update: new user without a name", Msg("Botapichat.UserUpdateEventRequest", {{"user_id", 9}}), P::WrongType);
  // Id 5 is bob, for whom a missing name is fine, so the number given as flags is what refuses
  // this message. He must keep his 0004.
  row("update: flags a number", Msg("Botapichat.UserUpdateEventRequest", {{"user_id", 5}, {"flags", 2}}), P::WrongType);
  row("update: attributes a text",
      Msg("Botapichat.UserUpdateEventRequest", {{"user_id", 5}, {"attributes", "ProgramId=W3XP"}}), P::WrongType);
  row("update: ProgramId a number",
      Msg("Botapichat.UserUpdateEventRequest", {{"user_id", 5}, {"attributes", QJsonObject{{"ProgramId", 1}}}}),
      P::WrongType);
  row("channel without a name", Msg("Botapichat.ConnectEventRequest", {}), P::WrongType);
  row("leave: id a list", Msg("Botapichat.UserLeaveEventRequest", {{"user_id", QJsonArray{5}}}), P::WrongType);
  row("message without type", Msg("Botapichat.MessageEventRequest", {{"user_id", 5}, {"message", "x"}}), P::WrongType);
  row("message a number", Msg("Botapichat.MessageEventRequest", {{"user_id", 5}, {"message", 3}, {"type", "Channel"}}),
      P::WrongType);
  // Whether a user is needed depends on the type: ServerInfo and ServerError come without one,
  // Channel may not.
  row("talk without a user", Msg("Botapichat.MessageEventRequest", {{"message", "x"}, {"type", "Channel"}}), P::WrongType);
  row("unknown message type", Msg("Botapichat.MessageEventRequest", {{"user_id", 5}, {"message", "x"}, {"type", "Broadcast"}}),
      P::UnknownType);
  row("response never asked for", R"({"command":"Botapichat.SendMessageResponse","request_id":77,"status":{"area":0,"code":0}})",
      P::UnmatchedResponse);
  // Only a SendMessageRequest is waiting, so a BanUserResponse cannot answer it, whatever id it
  // carries. The waiting request must stay for its own response.
  row("response of another command",
      R"({"command":"Botapichat.BanUserResponse","request_id":1,"status":{"area":0,"code":0}})", P::UnmatchedResponse);
  // The id is optional to the parser, but a response is useless without one, so the decoder
  // reports WrongType and does not look for a match.
  row("response without request id", R"({"command":"Botapichat.SendMessageResponse"})", P::WrongType);
  // Id 5 is bob's while he is listed. Taking the update would put another name, with Admin, behind
  // everything he says.
  row("an id given to another name", Update(Form::Wire, 5, "mallory", {"Admin"}), P::IdReused);
  row("the bot's id given to another name", Update(Form::Wire, 1, "mallory", {}), P::IdReused);
  // Names are compared without regard to case, so BOB under id 6 collides with bob under id 5.
  row("a name given to another id", Update(Form::Wire, 6, "BOB", {"Admin"}), P::NameReused);
}

void tst_ApiCodec::problemsChangeNothing() {
  QFETCH(QByteArray, json);
  QFETCH(int, problem);
  TApiSession s;
  Run(s, {{Update(Form::Wire, 1, "korbot", {}), 0}, {Channel("Chat"), 1}, {Update(Form::Wire, 5, "bob", {"Speaker"}), 2}});
  // One request is left waiting, so the snapshot also shows whether a refused message removes or
  // answers it.
  NoteApiRequest(s, Pending(TApiCommand::SendMessageRequest, "hello"));
  const QString before = Snapshot(s);
  const TApiOutcome o = DecodeApiFrame(s, json, 3);
  QCOMPARE(int(o.Problem), problem);
  // A refused message must be silent in each of its outputs: no events, no answer, and no word
  // that the connection ended.
  QVERIFY(o.Events.empty());
  QVERIFY(!o.Answer);
  QVERIFY(!o.Disconnected);
  QCOMPARE(Snapshot(s), before);
  // And the connection goes on as if the message had never come: the list is still being shown.
  QCOMPARE(Run(s, {{Update(Form::Wire, 7, "carol", {}), 4}, {Said(Form::Wire, 5, "Channel", "still bob"), 5}}),
           (QStringList{"1001 USER|carol|0000|", "1005 TALK|bob|0004|still bob"}));
}

void tst_ApiCodec::tooManyUsers() {
  TApiSession s;
  Run(s, {{Update(Form::Wire, 1, "korbot", {}), 0}, {Channel("Chat"), 1}});
  // The bot has id 1, so the others start at 2. The loop watches the session's own count and not
  // i, so it fills the list exactly, whether or not the bot is counted in it.
  for (int i = 2; s.Users.size() < MaxApiUsers; ++i) {
    const std::string name = "user" + std::to_string(i);
    QVERIFY(DecodeApiFrame(s, Update(Form::Wire, i, name.c_str(), {}), 2).Problem == TApiProblem::None);
  }
  const QString before = Snapshot(s);
  // The id must lie beyond those the loop gave out, or the refusal would be for a reused id and
  // not for a full list. The same user is taken further down once id 2 has left, so the refusal
  // leaves nothing behind that blocks the id or the name.
  const TApiOutcome o = DecodeApiFrame(s, Update(Form::Wire, 100000, "onetoomany", {}), 3);
  QCOMPARE(int(o.Problem), int(TApiProblem::TooManyUsers));
  QVERIFY(o.Events.empty());
  QCOMPARE(Snapshot(s), before);
  // Listed users still change, leave, and make room.
  QCOMPARE(Run(s, {{Update(Form::Wire, 2, "user2", {"Speaker"}, nullptr, true), 4}, {Leave(Form::Wire, 2), 5},
                   {Update(Form::Wire, 100000, "onetoomany", {}), 6}}),
           (QStringList{"1009 USER|user2|0004|", "1003 LEAVE|user2|0004|", "1002 JOIN|onetoomany|0000|"}));
}

void tst_ApiCodec::answers_data() {
  QTest::addColumn<int>("request");
  QTest::addColumn<QByteArray>("response");  // %1: the request id
  QTest::addColumn<QString>("status");
  QTest::addColumn<QStringList>("events");
  using C = TApiCommand;
  // The place for the id is filled in by answers(), because the session hands ids out only when a
  // request is noted.
  QTest::newRow("message taken") << int(C::SendMessageRequest)
                                 << QByteArray(R"({"command":"Botapichat.SendMessageResponse","request_id":%1,"status":{"area":0,"code":0}})")
                                 << "0/0 (success)" << QStringList{};
  // Two things at once: a response without a status means success, and its id may be quoted and
  // spelled requestId.
  QTest::newRow("no status is success") << int(C::SendEmoteRequest)
                                        << QByteArray(R"({"command":"Botapichat.SendEmoteResponse","requestId":"%1"})")
                                        << "0/0 (success)" << QStringList{};
  QTest::newRow("rate limit") << int(C::SendMessageRequest)
                              << QByteArray(R"({"command":"Botapichat.SendMessageResponse","request_id":%1,"status":{"area":6,"code":8}})")
                              << "6/8 (hit rate limit)" << QStringList{};
  QTest::newRow("timed out") << int(C::KickUserRequest)
                             << QByteArray(R"({"command":"Botapichat.KickUserResponse","request_id":%1,"status":{"area":6,"code":5}})")
                             << "6/5 (request timed out)" << QStringList{};
  QTest::newRow("not connected") << int(C::BanUserRequest)
                                 << QByteArray(R"({"command":"Botapichat.BanUserResponse","request_id":%1,"status":{"area":8,"code":1}})")
                                 << "8/1 (not connected to chat)" << QStringList{};
  QTest::newRow("bad request") << int(C::UnbanUserRequest)
                               << QByteArray(R"({"command":"Botapichat. UnbanUser Response","request_id":%1,"status":{"area":8,"code":2}})")
                               << "8/2 (bad request)" << QStringList{};
  // The response itself holds neither target nor text. Both come from the request kept in the
  // session, and the flags 0004 are those of bob in the channel's list.
  QTest::newRow("whisper taken is a whisper sent") << int(C::SendWhisperRequest)
                                                   << QByteArray(R"({"command":"Botapichat.SendWhisperResponse","request_id":%1})")
                                                   << "0/0 (success)" << QStringList{"1010 WHISPER|bob|0004|psst"};
  // A refused whisper still gives an answer, with its status, but no event, so it is not shown as
  // sent.
  QTest::newRow("whisper refused is none") << int(C::SendWhisperRequest)
                                           << QByteArray(R"({"command":"Botapichat.SendWhisperResponse","request_id":%1,"status":{"area":6,"code":8}})")
                                           << "6/8 (hit rate limit)" << QStringList{};
}

void tst_ApiCodec::answers() {
  QFETCH(int, request);
  QFETCH(QByteArray, response);
  QFETCH(QString, status);
  QFETCH(QStringList, events);
  TApiSession s;
  Run(s, {{Update(Form::Wire, 1, "korbot", {}), 0}, {Channel("Chat"), 1}, {Update(Form::Wire, 5, "bob", {"Speaker"}), 2}});
  // An older request waits in front, so the response has to be matched by its id; taking the
  // oldest one would return "an earlier line".
  NoteApiRequest(s, Pending(TApiCommand::SendMessageRequest, "an earlier line"));
  const auto kind = static_cast<TApiCommand>(request);
  const std::int64_t id = NoteApiRequest(s, TApiPending{kind, "the line", 5, "bob", "psst"});
  // The response is plain ASCII, so the way through Latin-1 changes nothing, and arg() puts the id
  // where %1 stands.
  const TApiOutcome o = DecodeApiFrame(s, QString::fromLatin1(response).arg(id).toLatin1(), 3);
  QCOMPARE(int(o.Problem), int(TApiProblem::None));
  QVERIFY(o.Answer);
  QCOMPARE(o.Answer->RequestId, id);
  QCOMPARE(int(o.Answer->Request), request);
  // The line comes back from the waiting request, so the caller can tell which of its lines was
  // taken or refused.
  QCOMPARE(o.Answer->Line, std::string("the line"));
  QCOMPARE(QString::fromStdString(ApiStatusText(o.Answer->Status)), status);
  QStringList got;
  for (const auto& e : o.Events) got << Describe(e);
  QCOMPARE(got, events);
  QCOMPARE(s.Pending.size(), std::size_t(1));  // the earlier one still waits
}

void tst_ApiCodec::answerComesOnce() {
  TApiSession s;
  const std::int64_t id = NoteApiRequest(s, Pending(TApiCommand::SendMessageRequest, "hi"));
  const QByteArray response = R"({"command":"Botapichat.SendMessageResponse","request_id":)" + QByteArray::number(id) + "}";
  // Answering takes the request out of the session. That is why the very same bytes are unmatched
  // the second time.
  QVERIFY(DecodeApiFrame(s, response, 0).Answer);
  const TApiOutcome again = DecodeApiFrame(s, response, 1);
  QCOMPARE(int(again.Problem), int(TApiProblem::UnmatchedResponse));
  QVERIFY(!again.Answer);
  // Past the bound the oldest request is forgotten, so its late answer is one never asked for.
  const std::int64_t first = NoteApiRequest(s, Pending(TApiCommand::SendMessageRequest, "first"));
  // With the first one this makes one request more than MaxApiPending, so exactly one has to go,
  // and it is the oldest. The new request is never the one refused.
  for (std::size_t i = 0; i < MaxApiPending; ++i) NoteApiRequest(s, Pending(TApiCommand::SendMessageRequest, "more"));
  QCOMPARE(s.Pending.size(), MaxApiPending);
  const QByteArray late = R"({"command":"Botapichat.SendMessageResponse","request_id":)" + QByteArray::number(first) + "}";
  QCOMPARE(int(DecodeApiFrame(s, late, 2).Problem), int(TApiProblem::UnmatchedResponse));
}

void tst_ApiCodec::departedNamesAreBounded() {
  TApiSession s;
  Run(s, {{Update(Form::Wire, 1, "korbot", {}), 0}, {Channel("Chat"), 1}});
  // Ids run from 2 to count + 1, which is 50 more departures than the session remembers.
  const int count = static_cast<int>(MaxApiDeparted) + 50;
  for (int i = 2; i < 2 + count; ++i) {
    const std::string name = "u" + std::to_string(i);
    DecodeApiFrame(s, Update(Form::Wire, i, name.c_str(), {}), 2);
    // Each user leaves before the next one comes, so the channel's list stays short and the bound
    // on users is not what is met here.
    DecodeApiFrame(s, Leave(Form::Wire, i), 2);
  }
  QCOMPARE(s.Departed.size(), MaxApiDeparted);
  // The names and the order in which they left are kept apart and must shrink together. If only
  // one were trimmed, the other would grow with each user who passes through.
  QCOMPARE(s.DepartedOrder.size(), MaxApiDeparted);
  // The latest are kept; the first ones are only ids again.
  QCOMPARE(ApiNameOf(s, 2 + count - 1), "u" + std::to_string(2 + count - 1));
  // Id 2 was the first to leave. Its remembered name would be "u2", so "user 2" can only be the
  // text made from the bare id.
  QCOMPARE(ApiNameOf(s, 2), std::string("user 2"));
}

// Starts a QCoreApplication and no graphical one, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_ApiCodec)
#include "tst_apicodec.moc"
