// save_command.cpp - SAVE: writes the chosen variables element by element, and on request the
// pending time events, to a binary or text save file on the scratch unit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "command/name_lookup.h"
#include "engine/events.h"
#include "exec/executive.h"
#include "logging/save_items.h"
#include "logging/save_restore.h"

namespace torv {

namespace {

using savefile::kUnit;

class SaveWriter {
 public:
  SaveWriter(Executive& exec, bool binary)
      : files_(exec.units().files()),
        tables_(exec.tables()),
        dictionary_(exec.dictionary()),
        binary_(binary) {}

  bool failed() const { return failed_; }

  void header() {
    const std::int32_t mark = savefile::kBinaryMark;
    put(&mark, sizeof mark);
  }

  void variable(int reference) {
    const int type = dictionary_.dataType(reference);
    const int size = dictionary_.elementSize(reference);
    const unsigned char* base = dictionary_.location(reference);
    const std::int64_t count = dictionary_.elementCount(reference);
    const std::string_view name = dictionary_.name(reference);
    for (std::int64_t k = 0; k < count && !failed_; ++k) {
      const unsigned char* address = base + static_cast<std::ptrdiff_t>(size) * k;
      if (binary_) {
        binaryElement(name, type, static_cast<std::int32_t>(k), address, size);
      } else {
        const std::string element =
            elementName(dictionary_, reference, static_cast<std::int32_t>(k));
        for (const std::string& piece :
             savefile::textPieces(savefile::textLine(element, type, address, size))) {
          if (files_.writeRecord(kUnit, piece) != IoResult::Ok) failed_ = true;
        }
      }
    }
  }

  // The type-0 record, then the nine words of every pending time event in list order.
  void events(std::int32_t head) {
    const std::array<std::int32_t, 3> mark{0, 0, 0};
    put(mark.data(), sizeof mark);
    std::array<Word, savefile::kEventWords> words;
    for (std::int32_t node = head; node != 0 && !failed_;
         node = tables_.recordWord(node, kNodeNext)) {
      for (int k = 0; k < savefile::kEventWords; ++k) {
        words[static_cast<std::size_t>(k)] = tables_.recordWord(node, k + 1);
      }
      put(words.data(), sizeof words);
    }
  }

 private:
  void put(const void* data, std::size_t bytes) {
    if (!failed_ && files_.writeRecord(kUnit, data, bytes) != IoResult::Ok) failed_ = true;
  }

  // Record A (type, name length, character length), record B (name, offset, value).
  void binaryElement(std::string_view name, int type, std::int32_t offset,
                     const unsigned char* address, int size) {
    const std::int32_t characters = type == kCharacterType ? size : 0;
    const std::array<std::int32_t, 3> a{type, static_cast<std::int32_t>(name.size()), characters};
    put(a.data(), sizeof a);
    record_.clear();
    for (const char c : name) record_.push_back(static_cast<unsigned char>(c));
    record_.push_back(offset);
    switch (type) {
      case kDoubleType: {
        Word words[2];
        std::memcpy(words, address, sizeof words);
        record_.push_back(words[0]);
        record_.push_back(words[1]);
        break;
      }
      case kCharacterType:
        for (int k = 0; k < size; ++k) record_.push_back(address[k]);
        break;
      default: {
        Word word;
        std::memcpy(&word, address, sizeof word);
        record_.push_back(word);
        break;
      }
    }
    put(record_.data(), record_.size() * sizeof(Word));
  }

  UnitFiles& files_;
  TableSpace& tables_;
  const Dictionary& dictionary_;
  bool binary_;
  bool failed_ = false;
  std::vector<Word> record_;  // record B, reused for every element
};

// Every model row with a data type, hidden rows too, in alphabetical order of the names (a
// name that starts another comes first).
std::vector<int> everyModelVariable(const Dictionary& dictionary) {
  std::vector<int> all;
  for (int row = 1; row <= dictionary.modelRowCount(); ++row) {
    const int reference = 3 * row;
    const int type = dictionary.dataType(reference);
    if (type < kRealType || type > kCharacterType || !dictionary.location(reference)) continue;
    all.push_back(reference);
  }
  std::stable_sort(all.begin(), all.end(),
                   [&](int a, int b) { return dictionary.name(a) < dictionary.name(b); });
  return all;
}

// Where SAVE writes. A regular file (or none yet) is written beside its final place and
// renamed over it once complete, so a failed SAVE leaves an earlier file of the name intact;
// through a link, the file linked to is the one replaced. Anything else (a device) is
// written in place.
struct SaveTarget {
  std::string written;   // the file the unit is opened on
  std::string replaced;  // where the finished file goes
  bool direct = false;
  bool keepMode = false;  // the replaced file's permissions carry over
  mode_t mode = 0;
};

SaveTarget saveTarget(const std::string& name) {
  SaveTarget t;
  struct stat st;
  std::string final = name;
  if (::stat(name.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      t.written = name;
      t.direct = true;
      return t;
    }
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(name, ec);
    if (!ec) final = resolved.string();
    t.keepMode = true;
    t.mode = st.st_mode & 07777;
  }
  t.replaced = final;
  t.written = final + ".torv-save-" + std::to_string(::getpid());
  return t;
}

}  // namespace

void saveCommand(Executive& exec) {
  MessageLayer& messages = exec.messages();
  LogicalUnits& units = exec.units();
  if (units.isOpen(kUnit)) {
    messages.error("Scratch logical unit %i already in use", kUnit);
    return;
  }
  SaveRequest request = readSaveItems(exec, SaveCommandKind::Save);
  // Without the file asked for, or with every name given refused, nothing is written: better
  // nothing than the wrong file, or a file of all the variables.
  if (request.fileRefused || (request.variablesGiven && request.references.empty())) return;
  if (request.events && !request.binary) {
    messages.note("Event list can only be written on a binary file. /NOBINARY changed to /BINARY");
    request.binary = true;
  }
  std::string fileName = request.fileName;
  while (!fileName.empty() && fileName.back() == ' ') fileName.pop_back();
  // A file another role holds open (the log, the run data) is never written over.
  if (units.refuseIfOpen(fileName) != 0) return;
  const SaveTarget target = saveTarget(fileName);
  const UnitForm form = request.binary ? UnitForm::Unformatted : UnitForm::Formatted;
  UnitFiles& files = units.files();
  if (!target.direct) std::remove(target.written.c_str());  // a leftover of this process id
  const int opened = files.open(kUnit, target.written, form,
                                target.direct ? UnitStatus::Unknown : UnitStatus::New);
  if (opened != 0) {
    messages.errorText("Open failure on save file " + fileName +
                       " (IOSTAT = " + std::to_string(opened) + ")");
    return;
  }
  if (target.direct) files.rewind(kUnit);

  SaveWriter writer(exec, request.binary);
  if (request.binary) writer.header();
  if (request.references.empty()) request.references = everyModelVariable(exec.dictionary());
  for (int reference : request.references) writer.variable(reference);
  if (request.binary && request.events) writer.events(exec.listHeads[kTimeEventListHead]);
  // Ending the file flushes it, so a full disk or a size limit shows here at the latest.
  bool written = !writer.failed() && files.endFile(kUnit);
  int code = files.error(kUnit);
  if (!files.close(kUnit) && written) {
    written = false;
    code = files.closeError();
  }
  if (written && !target.direct) {
    // The finished file takes the place of the old one in one step.
    if (target.keepMode) ::chmod(target.written.c_str(), target.mode);
    if (std::rename(target.written.c_str(), target.replaced.c_str()) != 0) {
      written = false;
      code = errno;
    }
  }
  if (!written) {
    if (!target.direct) std::remove(target.written.c_str());
    messages.errorText("Error writing to save file " + fileName +
                       " (IOSTAT = " + std::to_string(code != 0 ? code : EIO) + ")");
    return;
  }
  std::string line;
  messages.format(
      line,
      request.binary ? "%i values saved on binary file '" : "%i values saved on nonbinary file '",
      static_cast<Word>(request.references.size()), 0);
  line += fileName;
  line += '\'';
  messages.noteText(line);
  if (Model* model = exec.model()) model->stateSaved(exec, fileName);
}

}  // namespace torv
