#pragma once
// TBrkApart cuts a text into pieces at every occurrence of a separator and joins a list of
// pieces back into one text with the separator between them.

#include "Component.h"

#include <string>
#include <vector>

using TStringList = std::vector<std::string>;

class TBrkApart : public TComponent {
  Q_OBJECT
 public:
  explicit TBrkApart(QObject* AOwner = nullptr);
  ~TBrkApart() override;

  // Replaces StringList with the pieces of BaseString; BaseString stays as it is.
  void Split();
  // Replaces BaseString with the items of StringList joined by BreakString.
  void Join();

  const std::string& BreakString() const { return FBreakString; }
  void SetBreakString(std::string Value) { FBreakString = std::move(Value); }
  const std::string& BaseString() const { return FBaseString; }
  void SetBaseString(std::string Value) { FBaseString = std::move(Value); }
  bool AllowEmptyString() const { return FAllowEmptyString; }
  void SetAllowEmptyString(bool Value) { FAllowEmptyString = Value; }
  // The component's own list; writing copies the given strings into it.
  TStringList& StringList() { return FStringList; }
  const TStringList& StringList() const { return FStringList; }
  void SetStringList(const TStringList& Value) { FStringList = Value; }

 private:
  std::string FBaseString;
  std::string FBreakString;
  bool FAllowEmptyString = false;
  TStringList FStringList;
};
