#pragma once
// A search through the chat log's lines that runs in slices, so that the window stays
// responsive on a log of millions of lines: each slice reads lines for a given time and
// returns; the next slice goes on where it stopped, and lines that arrive meanwhile are read
// too. What has been found is kept per line: the line and how many matches it holds. When the
// log lets its oldest lines go, their matches go with them; lines and matches are counted from
// the oldest kept, as the log counts its lines.

#include <chrono>
#include <cstddef>
#include <vector>

#include "ChatLog.h"
#include "FindText.h"

class TLogSearch {
 public:
  // Starts over with another text, for the lines of the given log.
  void Start(const QString& Text, unsigned Generation);
  const TFindText& Text() const { return FText; }
  // Reads lines until the budget is spent or every line has been read; true when every line of
  // the log has been read. A log cleared since the start (another generation) is searched anew.
  bool Continue(const TChatLines& Lines, unsigned Generation, std::chrono::nanoseconds Budget);
  bool Finished(const TChatLines& Lines) const { return FNext >= Lines.Dropped() + Lines.Count(); }
  // Lets go of what was found on lines the log has let go; how many matches went with them
  // since the last call (Continue lets go of them too, and they are counted for the next call).
  std::size_t Trim(const TChatLines& Lines);

  // Matches found so far on the lines kept.
  std::size_t Count() const { return FCount - FGoneMatches; }
  // The index of the first match on the line or after it; Count() when there is none so far.
  std::size_t FirstFrom(std::size_t Line) const;
  // Where the match with the index stands: its line and its column on screen.
  struct THit {
    std::size_t Line = 0;
    int Column = 0;
  };
  THit At(std::size_t Index, const TChatLines& Lines) const;

 private:
  // Lines and matches by the numbers they had when they came: those stay while older ones go.
  struct TLineHits {
    std::size_t Line;
    std::size_t Before;  // matches on the lines before this one
  };
  void LetGo(const TChatLines& Lines);

  TFindText FText;
  unsigned FGeneration = 0;
  std::size_t FNext = 0;   // the first line not read yet
  std::size_t FCount = 0;
  std::size_t FFirst = 0;        // the log's oldest kept line when last looked
  std::size_t FFirstHit = 0;     // the first of FHits on a line still kept
  std::size_t FGoneMatches = 0;  // matches on lines let go
  std::size_t FUntold = 0;       // of them, those Trim has not told of yet
  std::vector<TLineHits> FHits;
};
