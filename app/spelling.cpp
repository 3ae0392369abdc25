// spelling.cpp - the nearest spellings of a mistyped word (optimal string alignment distance).
#include "spelling.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "completion.h"

namespace torv::host {
namespace {

char fold(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

}  // namespace

int spellingDistance(std::string_view a, std::string_view b, int limit) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  if (std::abs(n - m) > limit) return limit + 1;
  // Three rows of the dynamic programme: two back for the transposition.
  std::vector<int> before(static_cast<std::size_t>(m + 1)), previous(before), current(before);
  for (int j = 0; j <= m; ++j) previous[static_cast<std::size_t>(j)] = j;
  for (int i = 1; i <= n; ++i) {
    current[0] = i;
    int rowBest = current[0];
    for (int j = 1; j <= m; ++j) {
      const auto J = static_cast<std::size_t>(j);
      const bool same = fold(a[static_cast<std::size_t>(i - 1)]) == fold(b[J - 1]);
      int d = std::min({previous[J] + 1, current[J - 1] + 1, previous[J - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && fold(a[static_cast<std::size_t>(i - 1)]) == fold(b[J - 2]) &&
          fold(a[static_cast<std::size_t>(i - 2)]) == fold(b[J - 1])) {
        d = std::min(d, before[J - 2] + 1);
      }
      current[J] = d;
      rowBest = std::min(rowBest, d);
    }
    if (rowBest > limit) return limit + 1;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[static_cast<std::size_t>(m)], limit + 1);
}

std::vector<std::string> nearestSpellings(std::string_view word,
                                          const std::vector<std::string_view>& candidates) {
  if (word.size() < 3) return {};
  const int limit = word.size() <= 4 ? 1 : 2;
  // Rank: the distance first, then how far the length is off.
  auto lengthOff = [&](std::string_view c) {
    return std::abs(static_cast<int>(c.size()) - static_cast<int>(word.size()));
  };
  int bestDistance = limit + 1;
  int bestOff = 0;
  std::vector<std::string> found;
  for (std::string_view candidate : candidates) {
    if (candidate.empty()) continue;
    const int d = spellingDistance(word, candidate, limit);
    if (d == 0) return {};  // the word is known: it was refused for another reason
    if (d > limit) continue;
    const int off = lengthOff(candidate);
    if (d > bestDistance || (d == bestDistance && off > bestOff)) continue;
    if (d < bestDistance || off < bestOff) {
      bestDistance = d;
      bestOff = off;
      found.clear();
    }
    if (std::find(found.begin(), found.end(), candidate) == found.end() && found.size() < 3) {
      found.emplace_back(candidate);
    }
  }
  return found;
}

std::string didYouMean(const std::vector<std::string>& spellings) {
  if (spellings.empty()) return {};
  std::string text = "did you mean ";
  for (std::size_t k = 0; k < spellings.size(); ++k) {
    if (k > 0) text += k + 1 == spellings.size() ? " or " : ", ";
    text += spellings[k];
  }
  return text + "?";
}

std::string suggestionAfter(std::string_view line, Vocabulary& words) {
  constexpr std::string_view kName = "Can-t find ";
  constexpr std::string_view kCommand = "Illegal command word ";
  const bool name = line.starts_with(kName);
  if (!name && !line.starts_with(kCommand)) return {};
  const std::string_view word = line.substr(name ? kName.size() : kCommand.size());
  // One plain word only: wildcards and anything odd get no guess.
  if (word.empty() || word.find_first_of(" *?()") != std::string_view::npos) return {};
  std::vector<std::string> known = name ? words.variableNames() : words.commandWords();
  if (!name) {
    for (std::string& procedure : words.procedureNames()) known.push_back(std::move(procedure));
  }
  const std::vector<std::string_view> candidates(known.begin(), known.end());
  return didYouMean(nearestSpellings(word, candidates));
}

}  // namespace torv::host
