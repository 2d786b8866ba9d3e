#pragma once
// TMatch holds a pattern and a source text. With SourceIsFile set, the source is kept as a
// list of entries and read and written as one ";"-separated text. It only holds its settings:
// nothing here matches, and nothing reads or writes a file.

#include "Brkapart.h"

#include <string>

class TMatch : public TComponent {
  Q_OBJECT
 public:
  explicit TMatch(QObject* AOwner = nullptr);
  ~TMatch() override;

  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value) { FCaseSensitive = Value; }

  // Stored with a star on each side; read back without them.
  std::string Pattern() const;
  void SetPattern(const std::string& Value);

  // Goes through the storage SourceIsFile selects at the moment of the call; switching
  // SourceIsFile converts nothing.
  std::string Source() const;
  void SetSource(const std::string& Value);

  bool SourceIsFile() const { return FSourceIsFile; }
  void SetSourceIsFile(bool Value) { FSourceIsFile = Value; }

 private:
  bool FCaseSensitive = false;
  bool FSourceIsFile = false;
  TStringList FSourceList;
  std::string FSourceText;
  std::string FPatternText;
  TBrkApart* FSplitter;  // owned as a child: dies with this component
};
