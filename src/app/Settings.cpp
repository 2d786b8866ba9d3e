#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "BotText.h"
#include "CodePage.h"
#include "LogFile.h"

namespace {

// The layout of the file. The first kept one set of settings at the top level; the second keeps
// one group per profile. A file of a later layout is not ours to read.
constexpr int OneWindowFormat = 1;
constexpr int ProfilesFormat = 2;

QSettings::Format Format() { return QSettings::IniFormat; }

QString DamagedText(const QString& FileName) {
  return QStringLiteral(
             "The saved settings in %1 cannot be read. Korvane starts with its default settings and leaves the file "
             "as it is; Options, Save Settings saves beside it, in %1.new.")
      .arg(FileName);
}

QString NewerText(const QString& FileName, int Layout) {
  return QStringLiteral(
             "The saved settings in %1 were written by a newer Korvane (format %2). Korvane starts with its default "
             "settings and leaves the file as it is; Options, Save Settings saves beside it, in %1.new.")
      .arg(FileName)
      .arg(Layout);
}

// Where a save goes when the file cannot be used: it may hold other profiles, which a save
// must not destroy.
QString BesideName(const QString& FileName) { return FileName + QStringLiteral(".new"); }

// --- What is kept, by key ---

struct TWordKey {
  const char* OldEdit;  // the field's name in the one-window layout
  const char* Key;
  std::string TCommandWords::*Word;
};
constexpr std::array<TWordKey, 10> WordKeys{{
    {"Edit5", "Say", &TCommandWords::Say},
    {"Edit7", "Demote", &TCommandWords::Demote},
    {"Edit13", "Info", &TCommandWords::Info},
    {"Edit12", "Seen", &TCommandWords::Seen},
    {"Edit4", "AutoBan", &TCommandWords::AutoBan},
    {"Edit11", "LastSeen", &TCommandWords::LastSeen},
    {"Edit8", "Promote", &TCommandWords::Promote},
    {"Edit6", "From", &TCommandWords::From},
    {"Edit10", "Shutdown", &TCommandWords::Shutdown},
    {"Edit9", "System", &TCommandWords::System},
}};

using TTickField = bool& (*)(TProfile&);
struct TTickKey {
  const char* Key;
  TTickField Field;
};
constexpr std::array<TTickKey, 8> TickKeys{{
    {"EnableAntiIdle", [](TProfile& p) -> bool& { return p.AntiIdle; }},
    {"KeepTrackOfIdles", [](TProfile& p) -> bool& { return p.Bot.KeepTrackOfIdles; }},
    {"EnemiesOnly", [](TProfile& p) -> bool& { return p.Bot.EnemiesOnly; }},
    {"AntiFloodProtection", [](TProfile& p) -> bool& { return p.AntiFlood; }},
    {"DisplayUsersJoinLeave", [](TProfile& p) -> bool& { return p.DisplayJoinLeave; }},
    {"LogAccounts", [](TProfile& p) -> bool& { return p.LogAccounts; }},
    {"SquelchSpammers", [](TProfile& p) -> bool& { return p.Bot.SquelchSpammers; }},
    {"RespondToAllies", [](TProfile& p) -> bool& { return p.Bot.RespondToAllies; }},
}};

struct TOptionKey {
  const char* Key;
  bool TWindowOptions::*Field;
};
constexpr std::array<TOptionKey, 6> OptionKeys{{
    {"Options/ReconnectAutomatically", &TWindowOptions::ReconnectAutomatically},
    {"Options/ConnectAtStart", &TWindowOptions::ConnectAtStart},
    {"Options/TimeStamps", &TWindowOptions::TimeStamps},
    {"Options/KeepLogs", &TWindowOptions::KeepLogs},
    {"Options/Notify", &TWindowOptions::Notify},
    {"Options/RememberPassword", &TWindowOptions::RememberPassword},
}};

QString Key(const char* Text) { return QString::fromLatin1(Text); }

// --- Checks ---

bool IsControl(char32_t C) { return C < 0x20 || C == 0x7F; }

bool TextFits(const QString& Text) {
  return std::none_of(Text.cbegin(), Text.cend(), [](QChar c) { return IsControl(c.unicode()); });
}

// What a byte string read from the file must be.
enum class TKind {
  Text,     // no control byte
  Name,     // a name that goes into a command as it is: no byte at or below a blank
  Channel,  // a channel's name: blanks allowed, no control byte
};

bool BytesFit(const std::string& Bytes, TKind Kind) {
  return std::none_of(Bytes.begin(), Bytes.end(), [Kind](char c) {
    const auto b = static_cast<unsigned char>(c);
    return Kind == TKind::Name ? b <= 0x20 || b == 0x7F : IsControl(b);
  });
}

// --- Bytes in the file ---

// A byte string is kept as text when it is UTF-8 (the file's own encoding, so it reads as it
// is), else as Qt's byte-array value: either way it reads back byte for byte.
QVariant BytesValue(const std::string& Bytes) {
  const QByteArray bytes(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() == bytes) return text;
  return bytes;
}

// Reads one profile's values, checking each; a value that fails keeps the field as it is (its
// setting at start) and is named in Bad.
class TReader {
 public:
  // OneWindow: the values are the dialogs' texts as the one-window layout kept them.
  TReader(QSettings& File, bool OneWindow) : FFile(File), FOneWindow(OneWindow) {}

  QStringList Bad;

  void Text(const QString& Key, QString& Field) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    if (value->typeId() != QMetaType::QString || !TextFits(value->toString())) return Refuse(Key);
    Field = value->toString();
  }

  void Bytes(const QString& Key, std::string& Field, TKind Kind) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    const std::optional<std::string> bytes = BytesOf(*value, Kind);
    if (!bytes || !BytesFit(*bytes, Kind)) return Refuse(Key);
    Field = *bytes;
  }

  // The file holds text; a value written in this run may still be the one set (a number or a
  // switch) until the file is read afresh.
  void Bool(const QString& Key, bool& Field) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    const QString text = value->typeId() == QMetaType::QString ? value->toString() : QString();
    if (value->typeId() == QMetaType::Bool)
      Field = value->toBool();
    else if (text == QLatin1String("true"))
      Field = true;
    else if (text == QLatin1String("false"))
      Field = false;
    else
      Refuse(Key);
  }

  void Int(const QString& Key, int& Field, int Low, int High) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    bool ok = false;
    int number = 0;
    if (value->typeId() == QMetaType::QString)
      number = value->toString().toInt(&ok);
    else if (value->typeId() == QMetaType::Int)
      number = value->toInt(&ok);
    if (!ok || number < Low || number > High) return Refuse(Key);
    Field = number;
  }

  // A list of names: an entry that is no name is left out (and named), one already listed is
  // left out quietly.
  void Names(const QString& Key, std::vector<std::string>& Field, TKind Kind) {
    const int size = FFile.beginReadArray(Key);
    std::vector<std::string> names;
    bool refused = false;
    for (int i = 0; i < size; ++i) {
      FFile.setArrayIndex(i);
      const QVariant value = FFile.value(QStringLiteral("Name"));
      const std::optional<std::string> name = value.isValid() ? BytesOf(value, Kind) : std::nullopt;
      if (name && name->empty()) continue;  // an empty entry stands for nobody
      if (!name || !BytesFit(*name, Kind)) {
        refused = true;
        continue;
      }
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, *name); }))
        names.push_back(*name);
    }
    FFile.endArray();
    if (refused) Refuse(Key);
    Field = std::move(names);
  }

 private:
  std::optional<QVariant> Value(const QString& Key) const {
    if (!FFile.contains(Key)) return std::nullopt;  // kept since, or never: the setting at start
    return FFile.value(Key);
  }

  std::optional<std::string> BytesOf(const QVariant& Value, TKind Kind) const {
    if (Value.typeId() == QMetaType::QByteArray) {
      const QByteArray bytes = Value.toByteArray();
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (Value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = Value.toString();
    if (!FOneWindow) {
      const QByteArray bytes = text.toUtf8();
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // The one-window layout kept what the dialog showed; its names were trimmed when read.
    return ToBytes(Kind == TKind::Text ? text : text.trimmed());
  }

  void Refuse(const QString& Key) {
    const QString where = FFile.group().isEmpty() ? Key : FFile.group() + QLatin1Char('/') + Key;
    if (!Bad.contains(where)) Bad << where;
  }

  QSettings& FFile;
  bool FOneWindow;
};

void ReadBot(TReader& R, TProfile& P, bool OneWindow) {
  const auto config = [OneWindow](const char* OldEdit, const char* NewKey) {
    return OneWindow ? QStringLiteral("Configuration/") + Key(OldEdit) : QStringLiteral("Configuration/") + Key(NewKey);
  };
  R.Bytes(config("Edit1", "AntiIdleText"), P.Bot.AntiIdleText, TKind::Text);
  R.Bytes(config("Edit14", "Owner"), P.Bot.Owner, TKind::Name);
  R.Text(config("Edit3", "AccountField"), P.AccountField);
  R.Text(config("Edit2", "PrivateChannelField"), P.PrivateChannelField);
  R.Text(config("Edit36", "ChannelField"), P.ChannelField);
  for (const TWordKey& w : WordKeys)
    R.Bytes(OneWindow ? QStringLiteral("Configuration/") + Key(w.OldEdit) : QStringLiteral("Words/") + Key(w.Key),
            P.Bot.Words.*w.Word, TKind::Text);
  P.Bot.Responses.resize(TProfile::ResponseRows);
  for (int row = 0; row < TProfile::ResponseRows; ++row) {
    const QString n = QString::number(row + 1);
    R.Bytes(OneWindow ? QStringLiteral("Configuration/Edit%1").arg(16 + row) : QStringLiteral("Responses/KeyWord") + n,
            P.Bot.Responses[row].first, TKind::Text);
    R.Bytes(OneWindow ? QStringLiteral("Configuration/Edit%1").arg(26 + row) : QStringLiteral("Responses/Response") + n,
            P.Bot.Responses[row].second, TKind::Text);
  }
  for (const TTickKey& tick : TickKeys) R.Bool(QStringLiteral("Configuration/") + Key(tick.Key), tick.Field(P));
  R.Int(QStringLiteral("Configuration/AntiIdleInterval"), P.AntiIdleInterval, 0,
        static_cast<int>(TProfile::AntiIdleMinutes.size()) - 1);
  int autoBan = P.Bot.AutoBan ? 1 : 0;
  R.Int(QStringLiteral("Configuration/AutobanStatus"), autoBan, 0, 1);
  P.Bot.AutoBan = autoBan == 1;
  R.Names(QStringLiteral("Allies"), P.Bot.Allies, TKind::Name);
  R.Names(QStringLiteral("Enemies"), P.Bot.Enemies, TKind::Name);
  R.Names(QStringLiteral("PrivateChannels"), P.Bot.PrivateChannels, TKind::Channel);
  for (const TOptionKey& option : OptionKeys) R.Bool(Key(option.Key), P.Options.*option.Field);
}

// One profile, read from where File stands (the top level, or a profile's group).
TProfile ReadProfile(QSettings& File, bool OneWindow, QStringList& Bad) {
  TReader r(File, OneWindow);
  TProfile p;
  const QString setup = OneWindow ? QStringLiteral("Setup/") : QString();
  r.Text(setup + QStringLiteral("Name"), p.LoginName);
  r.Text(setup + QStringLiteral("Server"), p.Server);
  r.Int(setup + QStringLiteral("Port"), p.Port, 1, 9999);
  r.Text(setup + QStringLiteral("HomeChannel"), p.HomeChannel);
  if (!OneWindow) r.Bool(QStringLiteral("LoggedInBefore"), p.LoggedInBefore);
  ReadBot(r, p, OneWindow);
  Bad = r.Bad;
  return p;
}

void WriteNames(QSettings& File, const QString& Name, const std::vector<std::string>& Names) {
  File.beginWriteArray(Name, static_cast<int>(Names.size()));
  for (std::size_t i = 0; i < Names.size(); ++i) {
    File.setArrayIndex(static_cast<int>(i));
    File.setValue(QStringLiteral("Name"), BytesValue(Names[i]));
  }
  File.endArray();
}

// One profile, written where File stands (a profile's group). The password never is.
void WriteProfile(QSettings& File, const TProfile& P) {
  File.setValue(QStringLiteral("Name"), P.LoginName);
  File.setValue(QStringLiteral("Server"), P.Server);
  File.setValue(QStringLiteral("Port"), P.Port);
  File.setValue(QStringLiteral("HomeChannel"), P.HomeChannel);
  File.setValue(QStringLiteral("LoggedInBefore"), P.LoggedInBefore);
  File.setValue(QStringLiteral("Configuration/AntiIdleText"), BytesValue(P.Bot.AntiIdleText));
  File.setValue(QStringLiteral("Configuration/Owner"), BytesValue(P.Bot.Owner));
  File.setValue(QStringLiteral("Configuration/AccountField"), P.AccountField);
  File.setValue(QStringLiteral("Configuration/PrivateChannelField"), P.PrivateChannelField);
  File.setValue(QStringLiteral("Configuration/ChannelField"), P.ChannelField);
  for (const TWordKey& w : WordKeys) File.setValue(QStringLiteral("Words/") + Key(w.Key), BytesValue(P.Bot.Words.*w.Word));
  for (int row = 0; row < TProfile::ResponseRows; ++row) {
    const bool given = row < static_cast<int>(P.Bot.Responses.size());
    const QString n = QString::number(row + 1);
    File.setValue(QStringLiteral("Responses/KeyWord") + n, BytesValue(given ? P.Bot.Responses[row].first : ""));
    File.setValue(QStringLiteral("Responses/Response") + n, BytesValue(given ? P.Bot.Responses[row].second : ""));
  }
  TProfile copy = P;  // the ticks' fields are reached through a profile that may be written to
  for (const TTickKey& tick : TickKeys) File.setValue(QStringLiteral("Configuration/") + Key(tick.Key), tick.Field(copy));
  File.setValue(QStringLiteral("Configuration/AntiIdleInterval"), P.AntiIdleInterval);
  File.setValue(QStringLiteral("Configuration/AutobanStatus"), P.Bot.AutoBan ? 1 : 0);
  WriteNames(File, QStringLiteral("Allies"), P.Bot.Allies);
  WriteNames(File, QStringLiteral("Enemies"), P.Bot.Enemies);
  WriteNames(File, QStringLiteral("PrivateChannels"), P.Bot.PrivateChannels);
  for (const TOptionKey& option : OptionKeys) File.setValue(Key(option.Key), P.Options.*option.Field);
}

// --- The file as a whole ---

// The layout of a readable file (a later one's number too), or 0 when it cannot be read or
// carries no layout's number.
int Layout(const QSettings& File) {
  if (File.status() != QSettings::NoError) return 0;
  const QString format = File.value(QStringLiteral("Format")).toString();
  bool ok = false;
  const int number = format.toInt(&ok);
  if (!ok || format != QString::number(number)) return 0;
  return number == OneWindowFormat || number >= ProfilesFormat ? number : 0;
}

bool SameProfileName(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

// --- Identities ---

// A profile's group is "Profile" and a number above 0, as written; that group name is the
// profile's identity. The one-window layout's settings are the first profile.
constexpr QLatin1String GroupPrefix("Profile");
constexpr QLatin1String OneWindowId("Profile1");
constexpr QLatin1String LastProfileKey("LastProfile");

// The number of a profile's group; 0 for any other name.
int GroupNumber(const QString& Group) {
  if (!Group.startsWith(GroupPrefix)) return 0;
  bool ok = false;
  const int n = Group.mid(GroupPrefix.size()).toInt(&ok);
  return ok && n > 0 && Group == QString(GroupPrefix) + QString::number(n) ? n : 0;
}

// The profiles' groups, in the order they were first saved.
QStringList ProfileGroups(const QSettings& File) {
  std::vector<std::pair<int, QString>> numbered;
  for (const QString& group : File.childGroups())
    if (const int n = GroupNumber(group)) numbered.emplace_back(n, group);
  std::sort(numbered.begin(), numbered.end());
  QStringList groups;
  for (const auto& [n, group] : numbered) groups << group;
  return groups;
}

QString GroupName(const QSettings& File, const QString& Group) {
  return File.value(Group + QStringLiteral("/Name")).toString();
}

// Records that the group's number has been given, so that no later profile is given it again
// (a file written before this was kept holds no record: its groups' numbers count).
void NoteGiven(QSettings& File, const QString& Group) {
  const int last = File.value(LastProfileKey).toString().toInt();
  if (GroupNumber(Group) > last) File.setValue(LastProfileKey, GroupNumber(Group));
}

// A group for a profile that has none: numbered after every group given so far.
QString NewGroup(const QSettings& File) {
  int last = std::max(0, File.value(LastProfileKey).toString().toInt());
  for (const QString& group : ProfileGroups(File)) last = std::max(last, GroupNumber(group));
  return QString(GroupPrefix) + QString::number(last + 1);
}

enum class TOpen { Missing, Damaged, Blocked, Newer, OneWindow, Profiles };

// What the file is; Later gets a newer layout's number.
TOpen Examine(const QString& FileName, int* Later = nullptr) {
  const QFileInfo info(FileName);
  if (!info.exists()) return TOpen::Missing;
  if (!info.isFile()) return TOpen::Blocked;
  if (!info.isReadable()) return TOpen::Damaged;
  const QSettings file(FileName, Format());
  const int layout = Layout(file);
  if (layout == OneWindowFormat) return TOpen::OneWindow;
  if (layout == ProfilesFormat) return TOpen::Profiles;
  if (layout == 0) return TOpen::Damaged;
  if (Later) *Later = layout;
  return TOpen::Newer;
}

// Why a file of that kind cannot be read, for the person.
QString UnusableText(TOpen Open, const QString& FileName, int Later) {
  return Open == TOpen::Newer ? NewerText(FileName, Later) : DamagedText(FileName);
}

bool Usable(TOpen Open) { return Open == TOpen::Missing || Open == TOpen::OneWindow || Open == TOpen::Profiles; }

std::string SystemError(int Error) { return std::generic_category().message(Error); }

// The settings' folder and file readable by their owner only, before anything is written: a
// missing file is made empty, 0600, so that Qt's writer (which gives the file it writes the
// mode of the one it replaces) never lets anyone else read it, not even for a moment. Empty when
// so, else why not; Made tells that the file was made here.
std::string MakePrivateFile(const QString& FileName, bool& Made) {
  Made = false;
  std::string why = MakePrivateFolder(QFileInfo(FileName).path());
  if (!why.empty()) return why;
  const QByteArray path = QFile::encodeName(FileName);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    Made = true;
    const bool exact = ::fchmod(fd, 0600) == 0;  // whatever the process's mask took away
    ::close(fd);
    return exact ? std::string() : "cannot make " + path.toStdString() + " private: " + SystemError(errno);
  }
  if (errno != EEXIST) return "cannot create " + path.toStdString() + ": " + SystemError(errno);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return "cannot use " + path.toStdString() + ": " + SystemError(errno);
  if (!S_ISREG(st.st_mode)) return "cannot use " + path.toStdString() + ": it is no file";
  if (st.st_uid != ::geteuid()) return "cannot use " + path.toStdString() + ": it belongs to another user";
  if ((st.st_mode & 07777) != 0600 && ::chmod(path.constData(), 0600) != 0)
    return "cannot make " + path.toStdString() + " private: " + SystemError(errno);
  return {};
}

// The file ready to be written into, private; false with the reason in Error when it is not.
bool Prepared(const QString& FileName, bool& Made, QString* Error) {
  const std::string why = MakePrivateFile(FileName, Made);
  if (why.empty()) return true;
  if (Error) *Error = QStringLiteral("The settings could not be written: %1.").arg(QString::fromStdString(why));
  return false;
}

bool Written(QSettings& File, const QString& FileName, bool Made, QString* Error) {
  File.sync();
  if (File.status() == QSettings::NoError) return true;
  // An empty file made for the save would read as a damaged one.
  if (Made && QFileInfo(FileName).size() == 0) QFile::remove(FileName);
  if (Error) *Error = QStringLiteral("The settings could not be written to %1.").arg(FileName);
  return false;
}

// Turns a one-window file into the profiles' layout, its settings the first profile. The file
// is sound and of the one-window layout.
void Migrate(QSettings& File) {
  QStringList bad;
  const TProfile old = ReadProfile(File, true, bad);
  File.clear();
  File.setValue(QStringLiteral("Format"), ProfilesFormat);
  File.beginGroup(OneWindowId);
  WriteProfile(File, old);
  File.endGroup();
  NoteGiven(File, OneWindowId);
}

// One saved profile: its identity and its login name.
struct TEntry {
  QString Id;
  QString Name;
};

// The saved profiles, in the order they were first saved; nothing, with the reason in Error,
// when the file cannot be read.
std::optional<std::vector<TEntry>> Entries(QString* Error) {
  const QString fileName = SettingsFileName();
  int later = 0;
  switch (const TOpen open = Examine(fileName, &later)) {
    case TOpen::Missing:
      return std::vector<TEntry>{};
    case TOpen::Damaged:
    case TOpen::Blocked:
    case TOpen::Newer:
      if (Error) *Error = UnusableText(open, fileName, later);
      return std::nullopt;
    case TOpen::OneWindow: {
      const QSettings file(fileName, Format());
      return std::vector<TEntry>{{QString(OneWindowId), file.value(QStringLiteral("Setup/Name")).toString()}};
    }
    case TOpen::Profiles:
      break;
  }
  const QSettings file(fileName, Format());
  std::vector<TEntry> entries;
  for (const QString& group : ProfileGroups(file)) entries.push_back({group, GroupName(file, group)});
  return entries;
}

QStringList FindIn(const std::vector<TEntry>& Entries, const QString& Name) {
  for (const TEntry& e : Entries)
    if (SameProfileName(e.Id, Name)) return {e.Id};
  QStringList ids;
  for (const TEntry& e : Entries)
    if (SameProfileName(e.Name, Name)) ids << e.Id;
  return ids;
}

// Takes out of List each name that Removed holds and adds each of Added that it lacks, in order.
bool Apply(std::vector<std::string>& List, const std::vector<std::string>& Added, const std::vector<std::string>& Removed) {
  const std::size_t before = List.size();
  for (const std::string& name : Removed)
    std::erase_if(List, [&](const std::string& n) { return SameName(n, name); });
  bool changed = List.size() != before;
  for (const std::string& name : Added) {
    if (std::any_of(List.begin(), List.end(), [&](const std::string& n) { return SameName(n, name); })) continue;
    List.push_back(name);
    changed = true;
  }
  return changed;
}

// The names of After that Before lacks.
std::vector<std::string> Missing(const std::vector<std::string>& After, const std::vector<std::string>& Before) {
  std::vector<std::string> names;
  for (const std::string& name : After)
    if (std::none_of(Before.begin(), Before.end(), [&](const std::string& n) { return SameName(n, name); }))
      names.push_back(name);
  return names;
}

}  // namespace

QString SettingsFileName() {
  return QSettings(Format(), QSettings::UserScope, QStringLiteral("Korvane"), QStringLiteral("Korvane")).fileName();
}

QStringList SavedProfiles(QString* Error) {
  QStringList names;
  if (const auto entries = Entries(Error))
    for (const TEntry& e : *entries) names << e.Name;
  return names;
}

QStringList SavedProfileIds(QString* Error) {
  QStringList ids;
  if (const auto entries = Entries(Error))
    for (const TEntry& e : *entries) ids << e.Id;
  return ids;
}

QStringList FindProfiles(const QString& Name, QString* Error) {
  const auto entries = Entries(Error);
  return entries ? FindIn(*entries, Name) : QStringList();
}

QStringList ProfileNamesForCommandLine(QString* Error) {
  const auto entries = Entries(Error);
  if (!entries) return {};
  QStringList names;
  for (const TEntry& e : *entries) names << (FindIn(*entries, e.Name) == QStringList{e.Id} ? e.Name : e.Id);
  return names;
}

std::optional<TProfile> LoadProfile(const QString& Name, QString* Error) {
  const QString fileName = SettingsFileName();
  int later = 0;
  const TOpen open = Examine(fileName, &later);
  if (!Usable(open)) {
    if (Error) *Error = UnusableText(open, fileName, later);
    return std::nullopt;
  }
  const auto none = [&]() -> std::optional<TProfile> {
    if (Error) *Error = QStringLiteral("There is no saved profile named %1 in %2.").arg(Name, fileName);
    return std::nullopt;
  };
  if (open == TOpen::Missing) return none();
  const QStringList ids = FindProfiles(Name);
  if (ids.isEmpty()) return none();
  QSettings file(fileName, Format());
  QStringList bad;
  TProfile profile;
  QString saved;  // the login name as the file holds it
  if (open == TOpen::OneWindow) {
    profile = ReadProfile(file, true, bad);
    saved = file.value(QStringLiteral("Setup/Name")).toString();
  } else {
    file.beginGroup(ids.front());
    profile = ReadProfile(file, false, bad);
    file.endGroup();
    saved = GroupName(file, ids.front());
  }
  profile.Id = ids.front();
  if (Error) {
    // Named as people know it, unless that name is among what cannot be used.
    const QString who = saved == profile.LoginName ? saved : profile.Id;
    *Error = bad.isEmpty() ? QString()
                           : QStringLiteral("The saved settings for %1 in %2 hold values Korvane cannot use (%3). "
                                            "Each of them is back at its setting at start.")
                                 .arg(who, fileName, bad.join(QStringLiteral(", ")));
  }
  return profile;
}

bool SaveProfile(TProfile& Profile, QString* Error, QString* Note) {
  if (Note) Note->clear();
  QString fileName = SettingsFileName();
  int later = 0;
  TOpen open = Examine(fileName, &later);
  QString beside;
  // A file that cannot be read, or that a newer Korvane wrote, may hold other profiles: it is
  // never replaced, and the save goes beside it.
  if (!Usable(open)) {
    const QString kept = open == TOpen::Newer    ? QStringLiteral("was written by a newer Korvane (format %1)").arg(later)
                         : open == TOpen::Blocked ? QStringLiteral("is no file")
                                                  : QStringLiteral("could not be read");
    beside = QStringLiteral("Settings saved to %1: %2 %3 and is kept as it is").arg(BesideName(fileName), fileName, kept);
    fileName = BesideName(fileName);
    open = Examine(fileName);
    if (!Usable(open)) {
      if (Error)
        *Error = QStringLiteral("Neither %1 nor %2 beside it can be used: the settings were not saved.")
                     .arg(SettingsFileName(), fileName);
      return false;
    }
  }
  bool made = false;
  if (!Prepared(fileName, made, Error)) return false;
  QSettings file(fileName, Format());
  if (open == TOpen::OneWindow)
    Migrate(file);
  else if (open != TOpen::Profiles)
    file.setValue(QStringLiteral("Format"), ProfilesFormat);
  // A profile keeps its group, also when the file has lost it since (then it is written anew).
  const QString group = GroupNumber(Profile.Id) ? Profile.Id : NewGroup(file);
  NoteGiven(file, group);
  file.remove(group);
  file.beginGroup(group);
  WriteProfile(file, Profile);
  file.endGroup();
  if (!Written(file, fileName, made, Error)) return false;
  Profile.Id = group;
  if (Note) *Note = beside;
  return true;
}

bool ForgetProfile(const QString& Id, QString* Error) {
  const QString fileName = SettingsFileName();
  int later = 0;
  const TOpen open = Examine(fileName, &later);
  if (open == TOpen::Missing) return true;
  if (!Usable(open)) {
    if (Error) *Error = UnusableText(open, fileName, later);
    return false;
  }
  bool made = false;
  if (!Prepared(fileName, made, Error)) return false;
  QSettings file(fileName, Format());
  if (open == TOpen::OneWindow) {
    if (Id != OneWindowId) return true;
    Migrate(file);
  } else if (!ProfileGroups(file).contains(Id)) {
    return true;
  }
  // Its number stays given: whatever was keyed by the identity never passes to another profile.
  NoteGiven(file, Id);
  file.remove(Id);
  return Written(file, fileName, made, Error);
}

TOwnerChange OwnerChange(const TBotSettings& Before, const TBotSettings& After) {
  TOwnerChange change;
  change.AlliesAdded = Missing(After.Allies, Before.Allies);
  change.AlliesRemoved = Missing(Before.Allies, After.Allies);
  change.EnemiesAdded = Missing(After.Enemies, Before.Enemies);
  change.EnemiesRemoved = Missing(Before.Enemies, After.Enemies);
  if (After.AutoBan != Before.AutoBan) change.AutoBan = After.AutoBan;
  return change;
}

bool SaveOwnerChange(const QString& Id, const TOwnerChange& Change, QString* Error) {
  const QString fileName = SettingsFileName();
  int later = 0;
  const TOpen open = Examine(fileName, &later);
  if (!Usable(open)) {
    if (Error) *Error = UnusableText(open, fileName, later);
    return false;
  }
  const bool saved = open == TOpen::OneWindow ? Id == OneWindowId
                     : open == TOpen::Profiles ? ProfileGroups(QSettings(fileName, Format())).contains(Id)
                                               : false;
  if (!saved) {
    if (Error) *Error = QStringLiteral("The profile is no longer saved in %1.").arg(fileName);
    return false;
  }
  if (Change.Empty()) return true;
  bool made = false;
  if (!Prepared(fileName, made, Error)) return false;
  QSettings file(fileName, Format());
  if (open == TOpen::OneWindow) Migrate(file);
  file.beginGroup(Id);
  TReader reader(file, false);
  std::vector<std::string> allies, enemies;
  reader.Names(QStringLiteral("Allies"), allies, TKind::Name);
  reader.Names(QStringLiteral("Enemies"), enemies, TKind::Name);
  // Only a list that changes is written again: the other stays as saved, to the byte.
  if (Apply(allies, Change.AlliesAdded, Change.AlliesRemoved)) {
    file.remove(QStringLiteral("Allies"));
    WriteNames(file, QStringLiteral("Allies"), allies);
  }
  if (Apply(enemies, Change.EnemiesAdded, Change.EnemiesRemoved)) {
    file.remove(QStringLiteral("Enemies"));
    WriteNames(file, QStringLiteral("Enemies"), enemies);
  }
  if (Change.AutoBan) file.setValue(QStringLiteral("Configuration/AutobanStatus"), *Change.AutoBan ? 1 : 0);
  file.endGroup();
  return Written(file, fileName, made, Error);
}
