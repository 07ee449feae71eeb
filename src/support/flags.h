// A command-line flag parser with the conventional single-dash syntax:
// -name value, -name=value, --name, booleans as -name or -name=false. Parsing
// stops at the first argument that is not a flag, or after "--"; with
// SetInterspersed it goes on past such arguments and stops only after "--".
#ifndef SUPPORT_FLAGS_H_
#define SUPPORT_FLAGS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(const std::string& name, std::string* target, const std::string& def, const std::string& help);
  // Values above `max` are refused with a message naming the flag and the range.
  void Uint(const std::string& name, uint64_t* target, uint64_t def, uint64_t max, const std::string& help);
  void Bool(const std::string& name, bool* target, bool def, const std::string& help);

  // Flags may also follow the positional arguments ("DIR -o FILE"), as the
  // tools take them; the launcher keeps the classic rule.
  void SetInterspersed(bool on) { interspersed_ = on; }

  // kHelp for -h or -help (when not defined as flags); kError with error() set otherwise.
  Outcome Parse(const std::vector<std::string>& args);
  const std::string& error() const { return error_; }
  // Arguments left after the flags.
  const std::vector<std::string>& args() const { return rest_; }
  // Was the flag given on the command line?
  bool IsSet(const std::string& name) const;

  // Every flag in name order with its kind, help text and non-zero default.
  std::string Defaults() const;

 private:
  enum class Kind { kString, kUint, kBool };
  struct Flag {
    Kind kind;
    std::string help;
    std::string def_text;  // empty when the default is the zero value
    void* target;
    uint64_t max = 0;
    bool set = false;
  };
  bool SetValue(const std::string& name, Flag& f, const std::string& value);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::string error_;
  bool interspersed_ = false;
};

}  // namespace support

#endif  // SUPPORT_FLAGS_H_
