// line_source.cpp - the terminal (libedit) and plain-stream command line sources.
#include "line_source.h"

#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "completion.h"
#include "history_file.h"
#include "host_callbacks.h"

namespace torv::host {
namespace {

void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// libedit calls the completion hook without a context: it reaches the words of the one
// terminal source through this pointer, set while that source exists.
Vocabulary* completionWords = nullptr;

char* copyText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The list libedit expects: the text that replaces the word (the one match, or the longest
// prefix all matches share), then the matches, then null; every text from malloc.
char** matchList(const std::vector<std::string>& candidates) {
  std::size_t common = candidates.front().size();
  for (const std::string& c : candidates) {
    std::size_t k = 0;
    while (k < common && k < c.size() && c[k] == candidates.front()[k]) ++k;
    common = k;
  }
  const std::size_t entries = candidates.size() == 1 ? 1 : candidates.size() + 1;
  // libedit looks at the entry after a single match's null too: two nulls end the list.
  auto** list = static_cast<char**>(std::calloc(entries + 2, sizeof(char*)));
  if (list == nullptr) return nullptr;
  list[0] = copyText(std::string_view(candidates.front()).substr(0, common));
  for (std::size_t k = 1; k < entries; ++k) list[k] = copyText(candidates[k - 1]);
  for (std::size_t k = 0; k < entries; ++k) {
    if (list[k] == nullptr) {  // out of memory: offer nothing rather than a broken list
      for (std::size_t j = 0; j < entries; ++j) std::free(list[j]);
      std::free(list);
      return nullptr;
    }
  }
  return list;
}

char** completeAtCursor(const char* /*text*/, int start, int end) {
  rl_attempted_completion_over = 1;  // never libedit's own file name completion instead
  if (completionWords == nullptr || rl_line_buffer == nullptr || start < 0 || end < start) {
    return nullptr;
  }
  const std::string_view line(rl_line_buffer);
  if (static_cast<std::size_t>(end) > line.size()) return nullptr;
  const std::string_view before = line.substr(0, static_cast<std::size_t>(end));
  Completion found = complete(before, *completionWords);
  if (found.candidates.empty()) return nullptr;

  // libedit replaces the text from `start`, found at its own word breaks; the candidates are
  // moved to begin there.
  const auto from = static_cast<std::size_t>(start);
  std::vector<std::string> candidates;
  if (found.start <= from) {
    const std::string_view dropped = before.substr(found.start, from - found.start);
    for (const std::string& c : found.candidates) {
      if (c.starts_with(dropped)) candidates.push_back(c.substr(dropped.size()));
    }
  } else {
    const std::string kept(before.substr(from, found.start - from));
    for (const std::string& c : found.candidates) candidates.push_back(kept + c);
  }
  if (candidates.empty()) return nullptr;
  rl_completion_append_character = static_cast<unsigned char>(found.closing);
  return matchList(candidates);
}

// libedit keeps the break characters as a writable text.
char wordBreaks[sizeof kWordBreakCharacters];

class TerminalSource final : public LineSource {
 public:
  TerminalSource(Vocabulary* words, HistoryFile* history) : history_(history) {
    rl_readline_name = "torv";  // the section of ~/.editrc that applies
    using_history();
    stifle_history(static_cast<int>(kHistoryLimit));
    if (history_ != nullptr) {
      for (const std::string& line : history_->load()) remember(line);
    }
    completionWords = words;
    std::memcpy(wordBreaks, kWordBreakCharacters, sizeof wordBreaks);
    rl_basic_word_break_characters = wordBreaks;
    rl_completer_word_break_characters = wordBreaks;
    rl_attempted_completion_function = completeAtCursor;
  }
  ~TerminalSource() override {
    rl_attempted_completion_function = nullptr;
    completionWords = nullptr;
  }
  TerminalSource(const TerminalSource&) = delete;
  TerminalSource& operator=(const TerminalSource&) = delete;

  std::optional<std::string> next() override {
    for (;;) {
      // A Ctrl-C left over from the last command must not stop the next run.
      takeInterruptRequest();
      if (terminationRequested() != 0) return std::nullopt;
      char* typed = readline("TORV> ");
      if (terminationRequested() != 0) {
        std::free(typed);
        return std::nullopt;
      }
      if (typed == nullptr) {
        // Ctrl-C at the prompt abandons the line being typed; only end of input ends the session.
        if (takeInterruptRequest()) {
          std::fputc('\n', stdout);
          continue;
        }
        std::fputc('\n', stdout);  // leave the shell's prompt on a line of its own
        return std::nullopt;
      }
      std::string line(typed);
      std::free(typed);
      dropCarriageReturn(line);
      if (line.find_first_not_of(" \t") != std::string::npos && remember(line) &&
          history_ != nullptr) {
        history_->append(line);
      }
      return line;
    }
  }

 private:
  // Adds a line to the in-memory history unless it repeats the last one; true when added.
  bool remember(const std::string& line) {
    if (line == last_) return false;
    add_history(line.c_str());
    last_ = line;
    return true;
  }

  HistoryFile* history_;
  std::string last_;
};

class StreamSource final : public LineSource {
 public:
  explicit StreamSource(std::istream& input) : input_(input) {}

  std::optional<std::string> next() override {
    std::string line;
    if (!std::getline(input_, line)) return std::nullopt;
    dropCarriageReturn(line);
    return line;
  }

 private:
  std::istream& input_;
};

}  // namespace

std::unique_ptr<LineSource> makeTerminalSource(Vocabulary* words, HistoryFile* history) {
  return std::make_unique<TerminalSource>(words, history);
}

std::unique_ptr<LineSource> makeStreamSource(std::istream& input) {
  return std::make_unique<StreamSource>(input);
}

}  // namespace torv::host
