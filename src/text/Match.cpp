#include "Match.h"

TMatch::TMatch(QObject* AOwner) : TComponent(AOwner), FSplitter(new TBrkApart(this)) {
  FSplitter->SetBreakString(";");
}

TMatch::~TMatch() = default;

std::string TMatch::Pattern() const {
  // A pattern never written has no stars to take off.
  if (FPatternText.size() < 2) return {};
  return FPatternText.substr(1, FPatternText.size() - 2);
}

void TMatch::SetPattern(const std::string& Value) { FPatternText = "*" + Value + "*"; }

std::string TMatch::Source() const {
  if (!FSourceIsFile) return FSourceText;
  FSplitter->SetStringList(FSourceList);
  FSplitter->Join();
  return FSplitter->BaseString();
}

void TMatch::SetSource(const std::string& Value) {
  if (!FSourceIsFile) {
    FSourceText = Value;
    return;
  }
  // The splitter never keeps empty pieces, so "a;;b" is stored as two entries.
  FSplitter->SetBaseString(Value);
  FSplitter->Split();
  FSourceList = FSplitter->StringList();
}
