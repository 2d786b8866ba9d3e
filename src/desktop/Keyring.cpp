#include "Keyring.h"

#include <qt6keychain/keychain.h>

namespace {

using namespace QKeychain;

// The key of no item: reading it finds nothing, and so touches no locked item.
const QString ProbeKey = QStringLiteral("korvane-probe");

TKeyring::TAnswer AnswerOf(Job* Finished) {
  TKeyring::TAnswer answer;
  switch (Finished->error()) {
    case NoError:
      answer.Result = TKeyring::TResult::Done;
      if (auto* read = qobject_cast<ReadPasswordJob*>(Finished)) answer.Secret = read->textData();
      break;
    case EntryNotFound:
      answer.Result = TKeyring::TResult::NotFound;
      break;
    case AccessDeniedByUser:
    case AccessDenied:
      answer.Reason = QStringLiteral("the keyring stayed locked (%1)").arg(Finished->errorString());
      break;
    case NoBackendAvailable:
    case NotImplemented:
      answer.Reason = QStringLiteral("no keyring serves this session (%1)").arg(Finished->errorString());
      break;
    case CouldNotDeleteEntry:
    case OtherError:
      answer.Reason = QStringLiteral("the keyring did not answer (%1)").arg(Finished->errorString());
      break;
  }
  return answer;
}

// Runs the job and hands its answer to Done, unless Keyring has gone by then. The job deletes
// itself once it has finished.
void Run(Job* J, const QString& Key, QObject* Keyring, TKeyring::TDone Done) {
  J->setKey(Key);
  // Never a plain file in place of the keyring.
  J->setInsecureFallback(false);
  QObject::connect(J, &Job::finished, Keyring, [Done = std::move(Done)](Job* Finished) {
    if (Done) Done(AnswerOf(Finished));
  });
  J->start();
}

QString ServiceName() { return QString::fromLatin1(TKeyring::Service); }

}  // namespace

TSecretServiceKeyring::TSecretServiceKeyring(QObject* Parent) : QObject(Parent) {}

void TSecretServiceKeyring::Probe(TDone Done) {
  Read(ProbeKey, [Done = std::move(Done)](TAnswer Answer) {
    if (Answer.Result == TResult::NotFound) Answer.Result = TResult::Done;
    Answer.Secret.clear();
    if (Done) Done(std::move(Answer));
  });
}

void TSecretServiceKeyring::Read(const QString& Key, TDone Done) {
  Run(new ReadPasswordJob(ServiceName()), Key, this, std::move(Done));
}

void TSecretServiceKeyring::Write(const QString& Key, const QString& Secret, TDone Done) {
  auto* job = new WritePasswordJob(ServiceName());
  job->setTextData(Secret);
  Run(job, Key, this, std::move(Done));
}

void TSecretServiceKeyring::Remove(const QString& Key, TDone Done) {
  Run(new DeletePasswordJob(ServiceName()), Key, this, [Done = std::move(Done)](TAnswer Answer) {
    // Nothing kept is what removing asks for.
    if (Answer.Result == TResult::NotFound) Answer.Result = TResult::Done;
    if (Done) Done(std::move(Answer));
  });
}
