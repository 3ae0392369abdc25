// spelling.h - the nearest spelling of a mistyped word among known ones: the host's "did you
// mean" note after a name or command word the executive could not find. The executive's own
// message stays as documented; the note is the host's, on the screen only.
#ifndef TORV_APP_SPELLING_H
#define TORV_APP_SPELLING_H

#include <string>
#include <string_view>
#include <vector>

namespace torv::host {

// Edit distance with adjacent transpositions counted as one edit (RLAOD is one edit from
// RLOAD), case-blind; stops counting beyond `limit` and then returns limit + 1.
int spellingDistance(std::string_view a, std::string_view b, int limit);

// The candidates nearest to `word` within the distance its length allows (one edit up to four
// characters, two beyond), best first and at most three, in the candidates' order among
// equals; among equally near ones, those of the word's own length win (a letter swapped or
// mistyped is likelier than one left out: DISPALY is DISPLAY rather than DISPLY). None for a
// word of one or two characters, where every near word is a guess.
std::vector<std::string> nearestSpellings(std::string_view word,
                                          const std::vector<std::string_view>& candidates);

// "did you mean A?", "did you mean A or B?", "did you mean A, B or C?"; empty for none.
std::string didYouMean(const std::vector<std::string>& spellings);

class Vocabulary;

// The note the host shows after an executive line that reports a name or a command word it could
// not find ("Can-t find RLAOD" gives "did you mean RLOAD?"); empty for any other line.
std::string suggestionAfter(std::string_view line, Vocabulary& words);

}  // namespace torv::host

#endif
