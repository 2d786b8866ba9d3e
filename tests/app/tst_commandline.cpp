// What the program reads before its windows open: its own command-line options (what each
// argument list asks for, and the messages for those refused), and a guard's password from the
// service manager's credential.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "CommandLine.h"
#include "Credential.h"

using TAction = TCommandLine::TAction;
// Lets QTest keep a TAction in its table and hand it back through QFETCH. The macro has to stand
// at global scope, outside the class.
Q_DECLARE_METATYPE(TAction)

class tst_CommandLine : public QObject {
  Q_OBJECT
 private slots:
  void parse_data();
  void parse();
  void server_data();
  void server();
  void unknownProfile();
  void credential_data();
  void credential();
  void noCredential();
};

// The arguments are those after the program's name, so an empty list means that it was started
// with none. Refused rows leave the profile empty because parse() does not compare it for them.
void tst_CommandLine::parse_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<TAction>("action");
  QTest::addColumn<QString>("profile");
  QTest::addColumn<QString>("error");  // a piece of the message, for refused arguments

  QTest::newRow("none") << QStringList{} << TAction::Run << "" << "";
  QTest::newRow("--profile NAME") << QStringList{"--profile", "Guard"} << TAction::Run << "Guard" << "";
  QTest::newRow("--profile=NAME") << QStringList{"--profile=Guard"} << TAction::Run << "Guard" << "";
  // Whatever follows --profile is taken as its value, even if it starts with dashes; "--x" is
  // therefore a name and not an unknown option.
  QTest::newRow("name that looks like an option") << QStringList{"--profile", "--x"} << TAction::Run << "--x" << "";
  // Only the first "=" separates option from value, so "a b=c" arrives whole.
  QTest::newRow("name with blanks and = kept") << QStringList{"--profile=a b=c"} << TAction::Run << "a b=c" << "";
  QTest::newRow("--list-profiles") << QStringList{"--list-profiles"} << TAction::ListProfiles << "" << "";
  QTest::newRow("--help") << QStringList{"--help"} << TAction::Help << "" << "";
  // Help wins over running, but the profile read before it is still kept.
  QTest::newRow("-h beside others") << QStringList{"--profile", "x", "-h"} << TAction::Help << "x" << "";
  // Qt's own options are Qt's, with one dash or two, their value apart or after "=".
  QTest::newRow("Qt -platform") << QStringList{"-platform", "offscreen", "--profile", "G"} << TAction::Run << "G"
                                << "";
  QTest::newRow("Qt --style=") << QStringList{"--style=fusion", "-reverse"} << TAction::Run << "" << "";
  // -title takes the next argument as its value. If the parser did not know that, it would see
  // --list-profiles and list instead of run.
  QTest::newRow("Qt option's value is not read as ours")
      << QStringList{"-title", "--list-profiles"} << TAction::Run << "" << "";

  QTest::newRow("unknown option") << QStringList{"--bogus"} << TAction::Refuse << "" << "unknown option '--bogus'";
  QTest::newRow("unknown single dash") << QStringList{"-x"} << TAction::Refuse << "" << "unknown option '-x'";
  // A switch takes no value, so the argument is reported whole, with "=yes", as unknown.
  QTest::newRow("value given to a switch")
      << QStringList{"--list-profiles=yes"} << TAction::Refuse << "" << "unknown option '--list-profiles=yes'";
  QTest::newRow("stray argument") << QStringList{"Guard"} << TAction::Refuse << "" << "unexpected argument 'Guard'";
  QTest::newRow("--profile without name") << QStringList{"--profile"} << TAction::Refuse << ""
                                          << "--profile needs a profile's name";
  // An empty value after "=" is refused just like a missing one, with the same message.
  QTest::newRow("--profile= empty") << QStringList{"--profile="} << TAction::Refuse << ""
                                    << "--profile needs a profile's name";
  QTest::newRow("--profile twice") << QStringList{"--profile", "a", "--profile", "b"} << TAction::Refuse << ""
                                   << "only once";
  QTest::newRow("list and profile") << QStringList{"--list-profiles", "--profile", "a"} << TAction::Refuse << ""
                                    << "cannot be given together";
  QTest::newRow("--server without host") << QStringList{"--server"} << TAction::Refuse << ""
                                         << "--server needs a host name or address";
  // The value here is one blank, which trims to nothing and so counts as no host.
  QTest::newRow("--server= blank") << QStringList{"--server= "} << TAction::Refuse << ""
                                   << "--server needs a host name or address";
  // Both spellings count as the same option, so mixing them does not get round the limit of one.
  QTest::newRow("--server twice") << QStringList{"--server", "a", "--server=b"} << TAction::Refuse << ""
                                  << "--server may be given only once";
  QTest::newRow("list and server") << QStringList{"--list-profiles", "--server", "a"} << TAction::Refuse << ""
                                   << "cannot be given together";
  // Qt's options are checked for a missing value too, instead of being passed on incomplete.
  QTest::newRow("Qt option without its value") << QStringList{"-platform"} << TAction::Refuse << ""
                                                << "-platform needs a value";
}

void tst_CommandLine::parse() {
  QFETCH(QStringList, arguments);
  QFETCH(TAction, action);
  QFETCH(QString, profile);
  QFETCH(QString, error);
  const TCommandLine line = ParseCommandLine(arguments);
  QCOMPARE(line.Action, action);
  // A refusal is judged by its message alone. Other actions, help included, must come with the
  // expected profile and no error text.
  if (action == TAction::Refuse) {
    // The program's name comes first, as is usual for messages on a terminal or in a service's
    // log.
    QVERIFY2(line.Error.startsWith(QLatin1String("korvane: ")), qPrintable(line.Error));
    QVERIFY2(line.Error.contains(error), qPrintable(line.Error));
    // Where to read more.
    QVERIFY(line.Error.contains(QLatin1String("korvane --help")));
  } else {
    QCOMPARE(line.Profile, profile);
    QVERIFY(line.Error.isEmpty());
  }
}

// All these rows are expected to run; refused uses of --server are in parse_data(). A server that
// was not given is an empty string.
void tst_CommandLine::server_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("server");
  QTest::addColumn<QString>("profile");
  QTest::newRow("not given") << QStringList{"--profile", "G"} << "" << "G";
  QTest::newRow("--server HOST") << QStringList{"--server", "127.0.0.1"} << "127.0.0.1" << "";
  // The IPv6 address is given without brackets and comes back unchanged; its colons are not read
  // as a port separator.
  QTest::newRow("--server=HOST with a profile") << QStringList{"--profile=G", "--server=::1"} << "::1" << "G";
  // A host is trimmed, so " gw.example " becomes "gw.example", whereas blanks inside a profile
  // name are kept.
  QTest::newRow("blanks around") << QStringList{"--server", " gw.example "} << "gw.example" << "";
}

void tst_CommandLine::server() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, server);
  QFETCH(QString, profile);
  const TCommandLine line = ParseCommandLine(arguments);
  QCOMPARE(line.Action, TAction::Run);
  QCOMPARE(line.Server, server);
  QCOMPARE(line.Profile, profile);
}

void tst_CommandLine::unknownProfile() {
  // With no saved profiles the message says so; otherwise it lists the names, joined by a comma
  // and a blank, so that a mistyped one can be spotted.
  const QString none = UnknownProfileMessage(QStringLiteral("Guard"), {});
  QVERIFY(none.contains(QLatin1String("'Guard'")));
  QVERIFY(none.contains(QLatin1String("no profile is saved")));
  const QString some = UnknownProfileMessage(QStringLiteral("Guard"), {QStringLiteral("Amy"), QStringLiteral("Bob")});
  QVERIFY(some.contains(QLatin1String("Amy, Bob")));
  // Status 2 is the common convention for wrong usage. Scripts and service units may test for it,
  // so the value is fixed here.
  QCOMPARE(UsageErrorStatus, 2);
}

// The read column says whether a password comes back at all; where it is false, the password
// column is not looked at.
void tst_CommandLine::credential_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<bool>("read");
  QTest::addColumn<QByteArray>("password");
  QTest::newRow("as it is") << QByteArray("s3cret") << true << QByteArray("s3cret");
  // One line end is dropped, because echo and most editors add it without its being part of the
  // password.
  QTest::newRow("written by echo") << QByteArray("s3cret\n") << true << QByteArray("s3cret");
  QTest::newRow("CR LF at the end") << QByteArray("s3cret\r\n") << true << QByteArray("s3cret");
  // Only the line end goes: the blanks on both sides belong to the password, so trimming the
  // content would break this login.
  QTest::newRow("blanks kept") << QByteArray(" a b \n") << true << QByteArray(" a b ");
  // E4 followed by "s" is not valid UTF-8. The byte must come through unchanged, which a detour
  // through QString could spoil.
  QTest::newRow("8-bit bytes kept") << QByteArray("p\xE4ss") << true << QByteArray("p\xE4ss");
  // An empty file is a password of no characters, not a missing one, so a value is returned.
  QTest::newRow("empty") << QByteArray() << true << QByteArray();
  // Anything that would cut the login and send the rest as a chat line.
  QTest::newRow("two lines") << QByteArray("one\ntwo\n") << false << QByteArray();
  QTest::newRow("CR inside") << QByteArray("one\rtwo") << false << QByteArray();
  // The length is spelled out because QByteArray would otherwise stop at the NUL and the row would
  // test a plain "one".
  QTest::newRow("NUL inside") << QByteArray("one\0two", 7) << false << QByteArray();
  // The limit is inclusive: MaxCredentialBytes bytes pass in the next row, one more is refused.
  QTest::newRow("too long") << QByteArray(MaxCredentialBytes + 1, 'x') << false << QByteArray();
  QTest::newRow("longest") << QByteArray(MaxCredentialBytes, 'x') << true << QByteArray(MaxCredentialBytes, 'x');
}

void tst_CommandLine::credential() {
  QFETCH(QByteArray, file);
  QFETCH(bool, read);
  QFETCH(QByteArray, password);
  // Each row gets a directory of its own, removed when the test function ends, and the credential
  // is the file named "password" in it.
  QTemporaryDir dir;
  QFile out(dir.filePath(QStringLiteral("password")));
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write(file);
  // Closing flushes QFile's buffer; without it the reader could find the file still empty.
  out.close();
  QString error;
  const std::optional<std::string> got = CredentialPassword(dir.path(), &error);
  QCOMPARE(got.has_value(), read);
  if (read) {
    // Compared as bytes, so that an 8-bit password is not decoded on the way.
    QCOMPARE(QByteArray::fromStdString(*got), password);
    QVERIFY(error.isEmpty());
  } else {
    // The full path is in the message, so whoever runs the guard knows which file to mend.
    QVERIFY(error.contains(dir.filePath(QStringLiteral("password"))));
    // The message never holds the password.
    QVERIFY(!error.contains(QLatin1String("one")));
  }
}

void tst_CommandLine::noCredential() {
  QTemporaryDir dir;
  QString error;
  // No directory given, or one without the file, is the normal case of a guard without a
  // credential: no value and no error. A caller can tell it from a bad credential by the error
  // text.
  QVERIFY(!CredentialPassword(QString(), &error));
  QVERIFY(!CredentialPassword(dir.path(), &error));
  QVERIFY(error.isEmpty());
  // A file that cannot be read says so.
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("password")));
  // A directory in the file's place exists but cannot be read as a file. Unlike removed read
  // permission, this also fails when the tests run as root.
  QVERIFY(!CredentialPassword(dir.path(), &error));
  QVERIFY(error.contains(QLatin1String("cannot be read")));
}

// Parsing and credential reading need no windows, so a QCoreApplication is enough, and -platform
// and the like are plain strings here.
QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
