// The profile's password as one secret: copies of a profile share it, Wipe empties it for all of
// them, a holder that lets go leaves the others theirs, and what the dialog or the login took
// is their own copy.

#include <QTest>

#include "Profile.h"
#include "Secret.h"

class tst_Secret : public QObject {
  Q_OBJECT
 private slots:
  void copiesShareIt();
  void wipeEmptiesEveryHolder();
  void clearLetsGoOfOne();
  void textIsACopy();
  void compares_data();
  void compares();
};

void tst_Secret::copiesShareIt() {
  TProfile a;
  a.Password = QStringLiteral("pw");
  const TProfile b = a;
  QCOMPARE(b.Password, QStringLiteral("pw"));
  QVERIFY(a == b);
  // Replacing one holder's secret leaves the other's.
  a.Password = QStringLiteral("other");
  QCOMPARE(b.Password, QStringLiteral("pw"));
}

void tst_Secret::wipeEmptiesEveryHolder() {
  TProfile a;
  a.Password = QStringLiteral("s3cret");
  TProfile b = a;
  const TProfile c = b;
  a.Password.Wipe();
  QVERIFY(a.Password.isEmpty());
  QVERIFY(b.Password.isEmpty());
  QVERIFY(c.Password.isEmpty());
  QCOMPARE(c.Password.Text(), QString());
  // Nothing to wipe: nothing happens.
  TSecret none;
  none.Wipe();
  QVERIFY(none.isEmpty());
}

void tst_Secret::clearLetsGoOfOne() {
  TSecret a(QStringLiteral("pw"));
  TSecret b = a;
  a.clear();
  QVERIFY(a.isEmpty());
  QCOMPARE(b, QStringLiteral("pw"));
  // b alone holds it now; wiping through a does nothing to it.
  a.Wipe();
  QCOMPARE(b, QStringLiteral("pw"));
}

void tst_Secret::textIsACopy() {
  QString typed = QStringLiteral("typed");
  TSecret secret(typed);
  QString taken = secret.Text();
  secret.Wipe();
  // The dialog's text and the login's copy are theirs: the wipe does not reach into them.
  QCOMPARE(typed, QStringLiteral("typed"));
  QCOMPARE(taken, QStringLiteral("typed"));
}

void tst_Secret::compares_data() {
  QTest::addColumn<QString>("a");
  QTest::addColumn<QString>("b");
  QTest::addColumn<bool>("same");
  QTest::newRow("same text") << "pw"
                             << "pw" << true;
  QTest::newRow("other text") << "pw"
                              << "pW" << false;
  QTest::newRow("both empty") << ""
                              << "" << true;
  QTest::newRow("one empty") << "pw"
                             << "" << false;
}

void tst_Secret::compares() {
  QFETCH(QString, a);
  QFETCH(QString, b);
  QFETCH(bool, same);
  QCOMPARE(TSecret(a) == TSecret(b), same);
  QCOMPARE(TSecret(a) == b, same);
}

QTEST_APPLESS_MAIN(tst_Secret)
#include "tst_secret.moc"
