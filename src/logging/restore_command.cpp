// restore_command.cpp - RESTORE: reads a binary or text save file back into the variables,
// matching them by name, reports what a request list did not get, and puts a saved event list
// back into the schedule of the run.
//
// Everything read from a file is checked before it is used: record lengths against the types
// and counts they claim, element offsets against the variable, names against the dictionary.
// A damaged record is reported and nothing of it is stored; unit 3 is closed on every path.
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "command/name_lookup.h"
#include "engine/events.h"
#include "exec/executive.h"
#include "logging/save_items.h"
#include "logging/save_restore.h"

namespace torv {

namespace {

using savefile::kUnit;

// IOSTAT values of the read-error message: the end of the data inside a record, and a record
// that cannot be what it claims to be.
constexpr std::int32_t kEndInsideRecord = -1;
constexpr std::int32_t kBadRecord = EIO;

// No dictionary name comes near this; a longer one marks a damaged record.
constexpr std::int32_t kMaxNameLength = 256;
// A joined text statement longer than this is not something SAVE wrote.
constexpr std::size_t kMaxStatement = std::size_t{1} << 20;
// Characters of a file's text shown in a message.
constexpr std::size_t kShownName = 72;

// Closes the scratch unit when RESTORE ends, whichever way.
class UnitGuard {
 public:
  explicit UnitGuard(LogicalUnits& units) : units_(units) {}
  ~UnitGuard() { units_.close(kUnit); }
  UnitGuard(const UnitGuard&) = delete;
  UnitGuard& operator=(const UnitGuard&) = delete;

 private:
  LogicalUnits& units_;
};

// A text from a file as messages may show it.
std::string shown(std::string_view text) {
  std::string out(text.substr(0, kShownName));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  }
  return out;
}

Word wordAt(const std::string& record, std::size_t k) {
  Word w;
  std::memcpy(&w, record.data() + 4 * k, sizeof w);
  return w;
}

class Restorer {
 public:
  Restorer(Executive& exec, SaveRequest request)
      : exec_(exec),
        messages_(exec.messages()),
        tables_(exec.tables()),
        dictionary_(exec.dictionary()),
        files_(exec.units().files()),
        request_(std::move(request)) {
    for (std::size_t k = 0; k < request_.references.size(); ++k) {
      requested_.emplace(request_.references[k], k);
    }
    restored_.assign(request_.references.size(), 0);
  }

  void run() {
    if (!open()) return;
    bool eventsFollow = false;
    const bool read = binary_ ? readBinary(eventsFollow) : readText();
    if (!read) return;
    messages_.noteText(binary_ ? "Unformatted data restored from file"
                               : "Formatted data restored from file");
    reportRequests();
    if (request_.noEvents) return;
    if (eventsFollow) {
      restoreEvents();
    } else if (request_.events) {
      messages_.errorText("Event restoration requested but no event list saved on file '" +
                          request_.fileName + "'");
    }
  }

 private:
  // ---------------------------------------------------------------- opening

  // Binary when the file opens unformatted and its first record is the mark; otherwise it is
  // opened again as text, and only that open reports a failure.
  bool open() {
    const std::string& name = request_.fileName;
    if (files_.open(kUnit, name, UnitForm::Unformatted, UnitStatus::Old) == 0) {
      std::string first;
      if (files_.readRecord(kUnit, first) == IoResult::Ok && first.size() >= 4 &&
          wordAt(first, 0) == savefile::kBinaryMark) {
        binary_ = true;
        return true;
      }
      files_.close(kUnit);
    }
    return !exec_.units().openUnit(kUnit, name, UnitForm::Formatted, UnitStatus::Old, "save");
  }

  void readError(std::int32_t iostat) {
    std::string line = "Error reading line from file";
    messages_.format(line, " (IOSTAT = %i)", iostat, 0);
    messages_.errorText(line);
  }

  // ---------------------------------------------------------------- binary

  // Reads element pairs up to the type-0 record (eventsFollow) or the end of the file.
  bool readBinary(bool& eventsFollow) {
    std::string a;
    std::string b;
    for (;;) {
      const IoResult got = files_.readRecord(kUnit, a);
      if (got == IoResult::EndOfFile) return true;
      if (got != IoResult::Ok || a.size() != 12) {
        readError(kBadRecord);
        return false;
      }
      const std::int32_t type = wordAt(a, 0);
      const std::int32_t nameLength = wordAt(a, 1);
      const std::int32_t characters = wordAt(a, 2);
      if (type == 0) {
        if (nameLength != 0 || characters != 0) {
          readError(kBadRecord);
          return false;
        }
        eventsFollow = true;
        return true;
      }
      const bool character = type == kCharacterType;
      if (type < kRealType || type > kCharacterType || nameLength < 1 ||
          nameLength > kMaxNameLength || characters < 0 || (!character && characters != 0)) {
        readError(kBadRecord);
        return false;
      }
      const IoResult value = files_.readRecord(kUnit, b);
      if (value == IoResult::EndOfFile) {
        readError(kEndInsideRecord);
        return false;
      }
      const std::int64_t valueWords = type == kDoubleType ? 2 : character ? characters : 1;
      const std::int64_t expected = 4 * (std::int64_t{nameLength} + 1 + valueWords);
      if (value != IoResult::Ok || static_cast<std::int64_t>(b.size()) != expected) {
        readError(kBadRecord);
        return false;
      }
      std::string name;
      for (std::int32_t k = 0; k < nameLength; ++k) {
        const int c = wordAt(b, static_cast<std::size_t>(k)) & 0xFF;
        if (c <= ' ' || c > '~') {
          readError(kBadRecord);
          return false;
        }
        name += static_cast<char>(c);
      }
      const std::int32_t offset = wordAt(b, static_cast<std::size_t>(nameLength));
      const std::size_t at = static_cast<std::size_t>(nameLength) + 1;
      ValueItem item;
      item.type = type;
      std::string text;
      if (type == kDoubleType) {
        std::memcpy(&item.number, b.data() + 4 * at, sizeof item.number);
      } else if (character) {
        text.reserve(static_cast<std::size_t>(characters));
        for (std::int32_t k = 0; k < characters; ++k) {
          text += static_cast<char>(wordAt(b, at + static_cast<std::size_t>(k)) & 0xFF);
        }
      } else {
        item.word = wordAt(b, at);
      }
      const int reference = dictionary_.find(name);
      if (!isVariable(reference)) {
        if (request_.references.empty()) noMatchInModel(name);
        continue;
      }
      store(reference, offset, item, text);
    }
  }

  // ---------------------------------------------------------------- text

  // A last line without its newline is a line like any other (editors often leave it so);
  // a statement cut inside its continuation still fails below.
  bool readText() {
    std::string record;
    std::string piece;
    std::string statement;
    bool continuing = false;
    bool overlong = false;
    for (;;) {
      const IoResult got = files_.readRecord(kUnit, record);
      if (got == IoResult::EndOfFile) {
        if (continuing) {
          readError(kEndInsideRecord);
          return false;
        }
        return true;
      }
      if (got != IoResult::Ok) {
        readError(kBadRecord);
        return false;
      }
      continuing = savefile::continuedPiece(record, piece);
      if (statement.size() + piece.size() > kMaxStatement) {
        overlong = true;
      } else {
        statement += piece;
      }
      if (continuing) continue;
      if (overlong) {
        readError(kBadRecord);
        return false;
      }
      textStatement(statement);
      statement.clear();
    }
  }

  static bool nameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool nameCharacter(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

  // name [ "(" integers ")" ] "=" value
  void textStatement(std::string_view raw) {
    const std::string text = savefile::compactStatement(raw);
    if (text.empty()) return;
    std::size_t k = 0;
    std::string name;
    if (nameStart(text[0])) {
      while (k < text.size() && nameCharacter(text[k])) {
        const char c = text[k++];
        name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
    } else {
      // What stands where the name should be; the whole statement when that is nothing.
      const std::size_t end = text.find_first_of("(=");
      noMatchInModel(end == 0 ? text : text.substr(0, end));
      return;
    }
    const int reference = dictionary_.find(name);
    if (!isVariable(reference)) {
      noMatchInModel(name);
      return;
    }
    ScopedHandle nameHandle(tables_, tables_.newText(name));
    SubscriptList subscripts;
    const bool subscripted = k < text.size() && text[k] == '(';
    if (subscripted && !readSubscripts(text, k, subscripts)) {
      messages_.error("Error in dimension after file variable %s", nameHandle);
      return;
    }
    ScopedHandle list(tables_, subscripted ? subscriptHandle(tables_, subscripts) : 0);
    savefile::TextValue value;
    if (k >= text.size() || text[k] != '=' ||
        !savefile::parseTextValue(std::string_view(text).substr(k + 1), value)) {
      messages_.error("Error in data following file variable %s%a", nameHandle, list);
      return;
    }
    std::int32_t offset = 0;
    if (subscripted) {
      switch (computeOffset(dictionary_.arrayDimensions(reference), subscripts, offset)) {
        case OffsetStatus::Ok:
          break;
        case OffsetStatus::OutOfRange:
          messages_.error("File variable %s%a exceeds dimension of model variable", nameHandle,
                          list);
          return;
        default:
          messages_.error("Error in dimension after file variable %s", nameHandle);
          return;
      }
    }
    ValueItem item;
    item.type = value.type;
    item.word = value.integer;
    item.number = value.number;
    store(reference, offset, item, value.text);
  }

  // "(" integer { "," integer } ")" at text[k]; k ends after the ")".
  static bool readSubscripts(const std::string& text, std::size_t& k, SubscriptList& list) {
    ++k;  // "("
    for (;;) {
      bool negative = false;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
      std::int64_t v = 0;
      const std::size_t first = k;
      while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
        v = v * 10 + (text[k++] - '0');
        if (v > 2147483647) return false;
      }
      if (k == first || list.count >= kMaxDimensions) return false;
      list.value[static_cast<std::size_t>(list.count++)] =
          static_cast<std::int32_t>(negative ? -v : v);
      if (k < text.size() && text[k] == ',') {
        ++k;
        continue;
      }
      if (k < text.size() && text[k] == ')') {
        ++k;
        return true;
      }
      return false;
    }
  }

  // ---------------------------------------------------------------- storing

  // Only model variables are restored: a system variable's name in a file (the run settings,
  // the unit numbers) is no variable of the model.
  bool isVariable(int reference) const {
    if (reference <= 0) return false;
    const int type = dictionary_.dataType(reference);
    return type >= kRealType && type <= kCharacterType &&
           dictionary_.location(reference) != nullptr;
  }

  void noMatchInModel(std::string_view name) {
    ScopedHandle shownName(tables_, tables_.newText(shown(name)));
    messages_.error("No match in model for file variable %s", shownName);
  }

  // One element from the file: on the request list (when there is one), inside the variable,
  // of a type the variable can take.
  void store(int reference, std::int32_t offset, ValueItem item, const std::string& text) {
    std::size_t slot = 0;
    if (!request_.references.empty()) {
      const auto it = requested_.find(reference);
      if (it == requested_.end()) return;
      slot = it->second;
    }
    const std::string_view name = dictionary_.name(reference);
    ScopedHandle nameHandle(tables_, tables_.newText(name));
    const std::vector<Dimension> dims = dictionary_.arrayDimensions(reference);
    const std::int64_t count = dictionary_.elementCount(reference);
    const std::int64_t position = std::int64_t{offset} + 1;
    const Word shownPosition =
        static_cast<Word>(position > 2147483647 ? std::int64_t{2147483647} : position);
    if (dims.empty() && offset != 0) {
      messages_.error("Index of %i is outside limits of scalar variable %s", shownPosition,
                      nameHandle);
      return;
    }
    if (!dims.empty() && (offset < 0 || offset >= count)) {
      ScopedHandle bounds(tables_, dimensionHandle(tables_, dims));
      std::string line;
      messages_.format(line, "Index of %i is outside the dimension of", shownPosition, 0);
      messages_.format(line, " model variable %s%b", nameHandle, bounds);
      messages_.errorText(line);
      return;
    }
    ScopedHandle characters(tables_, item.type == kCharacterType ? tables_.newText(text) : 0);
    if (item.type == kCharacterType) item.word = characters;
    const int type = dictionary_.dataType(reference);
    ValueItem converted;
    if (!convertValue(item, type, converted)) {
      messages_.error("Type conflict on store into %s", nameHandle);
      return;
    }
    const int size = dictionary_.elementSize(reference);
    unsigned char* address =
        dictionary_.location(reference) + static_cast<std::ptrdiff_t>(size) * offset;
    storeElement(tables_, type, address, size, converted);
    if (!request_.references.empty()) ++restored_[slot];
  }

  // ---------------------------------------------------------------- reports

  void reportRequests() {
    Word missing = 0;
    for (std::size_t k = 0; k < request_.references.size(); ++k) {
      const int reference = request_.references[k];
      ScopedHandle nameHandle(tables_, tables_.newText(dictionary_.name(reference)));
      const std::int64_t count = dictionary_.elementCount(reference);
      if (restored_[k] == 0) {
        messages_.error("No match in file for model variable %s", nameHandle);
        ++missing;
      } else if (restored_[k] < count && dictionary_.dataType(reference) != kCharacterType) {
        std::string line;
        messages_.format(line, "%i elements of model variable %s ", static_cast<Word>(restored_[k]),
                         nameHandle);
        messages_.format(line, "restored out of %i", static_cast<Word>(count), 0);
        messages_.errorText(line);
      }
    }
    if (missing > 0) {
      messages_.error("%i of the requested variables were not restored from the file", missing);
    }
  }

  // ---------------------------------------------------------------- events

  // The event records are all read and checked before the schedule changes, so a damaged
  // list leaves the pending one as it was.
  void restoreEvents() {
    std::int32_t& head = exec_.listHeads[kTimeEventListHead];
    // Table space runs out by aborting, so a list that could not fit is refused: at most half
    // the free words, besides the nodes the pending list gives back.
    const std::int64_t room = std::int64_t{tables_.sizeWords()} - tables_.totalUsed();
    const std::int64_t limit = room / 2 / TableSpace::kRecordWords + listLength(tables_, head);
    std::vector<std::array<Word, savefile::kEventWords>> events;
    std::string record;
    for (;;) {
      const IoResult got = files_.readRecord(kUnit, record);
      if (got == IoResult::EndOfFile) break;
      if (got != IoResult::Ok || record.size() != sizeof(Word) * savefile::kEventWords) {
        readError(kBadRecord);
        return;
      }
      if (static_cast<std::int64_t>(events.size()) >= limit) {
        messages_.errorText("Event list on file '" + request_.fileName +
                            "' is too long for the table space");
        return;
      }
      auto& words = events.emplace_back();
      std::memcpy(words.data(), record.data(), record.size());
    }
    messages_.noteText("Restoring event list from file '" + request_.fileName + "'");
    clearList(tables_, head);
    for (const auto& words : events) {
      const std::int32_t node = allocateNode(tables_);
      for (int k = 1; k <= savefile::kEventWords; ++k) {
        // The links are made again by the insertion.
        if (k == kNodePrevious || k == kNodeNext) continue;
        tables_.recordWord(node, k) = words[static_cast<std::size_t>(k - 1)];
      }
      insertByTime(tables_, head, node);
    }
  }

  Executive& exec_;
  MessageLayer& messages_;
  TableSpace& tables_;
  const Dictionary& dictionary_;
  UnitFiles& files_;
  SaveRequest request_;
  std::unordered_map<int, std::size_t> requested_;  // reference -> place in the request list
  std::vector<std::int64_t> restored_;              // elements restored, per requested variable
  bool binary_ = false;
};

}  // namespace

void restoreCommand(Executive& exec) {
  LogicalUnits& units = exec.units();
  if (units.isOpen(kUnit)) {
    exec.messages().error("Scratch logical unit %i already in use. Restore aborted", kUnit);
    return;
  }
  SaveRequest request = readSaveItems(exec, SaveCommandKind::Restore);
  // The item reader also matches system variables (a pattern such as T* reaches TCWPRN);
  // RESTORE takes model variables only.
  const std::size_t systemNames =
      std::erase_if(request.references, [](int reference) { return reference < 0; });
  if (systemNames > 0 && request.references.empty() && request.variablesGiven) {
    exec.messages().error("Only model variables can be restored");
    return;
  }
  // Every name given was refused: restoring the whole file instead would overwrite values
  // nobody asked for.
  if (request.fileRefused || (request.variablesGiven && request.references.empty())) return;
  UnitGuard guard(units);
  std::string fileName = request.fileName;
  while (!fileName.empty() && fileName.back() == ' ') fileName.pop_back();
  // The model's own state goes back with the whole file only, not with a few names of it.
  const bool whole = !request.variablesGiven;
  Restorer(exec, std::move(request)).run();
  if (Model* model = exec.model(); model && whole) model->stateRestored(exec, fileName);
}

}  // namespace torv
