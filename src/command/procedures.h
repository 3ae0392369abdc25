// procedures.h - named, stored command sequences with arguments.
//
// PROCEDURE name [(arg[=default], ...)] starts a definition; the lines up to END are
// stored with every &arg replaced by "&" and the argument's number in three digits.
// The procedure's name used as a command runs the stored lines with the values of the
// call substituted. Records and call frames live in the table space.
#ifndef TORV_COMMAND_PROCEDURES_H
#define TORV_COMMAND_PROCEDURES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command_loop.h"

namespace torv {

class Executive;

class Procedures : public DefinitionReader {
 public:
  explicit Procedures(Executive& exec) : exec_(exec) {}

  // PROCEDURE handler: the header tokens are in the token list. May suspend the loop in
  // the procedure body.
  void define();
  bool continueDefinition() override;
  void abandonDefinition() override;
  bool defining() const { return defining_ != 0; }

  // The record of the newest procedure with this name, or 0.
  std::int32_t find(std::string_view name) const;
  bool isActive(std::int32_t record) const;
  // Starts a procedure: the call's tokens (argument mode) are in the token list.
  void call(std::int32_t record);
  // The next line of the innermost active procedure, arguments substituted. Finishing a
  // procedure returns to its caller's line; false when no procedure is active.
  bool nextLine(std::string& line);
  bool running() const;
  // The innermost active procedure has handed out its last line.
  bool linesExhausted() const;
  // The name of the innermost active procedure ("" when none runs).
  std::string_view innermostName() const;
  int depth() const;
  // DISPLAY /PROCEDURE: all procedures (empty name) or the one named.
  void list(std::string_view name);
  // Reset on re-entry: no procedure is active, no call frames.
  void reset();

 private:
  struct Argument {
    std::string name;
    std::string defaultText;
    bool hasDefault = false;
    std::string value;
    bool hasValue = false;
  };
  struct Definition {
    std::string name;
    std::vector<Argument> arguments;
    std::vector<std::string> lines;
    bool active = false;
  };
  struct Frame {
    int procedure;  // index into definitions_
    std::size_t nextLine = 0;
    std::int32_t savedBase = 0;
    std::int32_t savedLength = 0;
    std::int32_t savedPosition = 0;
  };

  void storeBodyLine(std::string_view raw);

  Executive& exec_;
  std::vector<Definition> definitions_;  // oldest first; lookups take the newest
  std::vector<Frame> frames_;
  // Arguments are stored as three-digit numbers.
  static constexpr std::size_t kMaxArguments = 999;

  int defining_ = 0;      // 1 + index of the definition being read
  bool refused_ = false;  // the definition being read is dropped at its END
};

}  // namespace torv

#endif
