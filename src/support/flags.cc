/*
 * Binds named options to variables owned by the caller and fills them from an argument list.
 * Registration writes the default into the target at once and keeps its raw pointer in a map, so
 * targets must stay alive through parsing. Parsing splits an argument into name and value, looks
 * the name up and leaves conversion and range checks to one setter. Unused arguments collect in
 * rest_; the first failure ends the parse with its text in error_, while values stored before it
 * remain.
 */
#include "support/flags.h"

#include "support/format.h"
#include "support/strings.h"

namespace support {

void FlagSet::String(const std::string& name, std::string* target, const std::string& def, const std::string& help) {
  *target = def;
  // A default is kept quoted, ready for the help text; an empty one leaves def_text empty and is
  // not listed.
  flags_[name] = Flag{Kind::kString, help, def.empty() ? "" : Quote(def), target};
}

void FlagSet::Uint(const std::string& name, uint64_t* target, uint64_t def, uint64_t max, const std::string& help) {
  *target = def;
  flags_[name] = Flag{Kind::kUint, help, def ? std::to_string(def) : "", target, max};
}

void FlagSet::Bool(const std::string& name, bool* target, bool def, const std::string& help) {
  *target = def;
  flags_[name] = Flag{Kind::kBool, help, def ? "true" : "", target};
}

bool FlagSet::IsSet(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.set;
}

// Converts the whole value before storing it, so a refused value leaves the target as it was and
// the flag unmarked. The casts rely on the kind matching the pointer type given at registration.
bool FlagSet::SetValue(const std::string& name, Flag& f, const std::string& value) {
  switch (f.kind) {
    case Kind::kString:
      *static_cast<std::string*>(f.target) = value;
      break;
    case Kind::kUint: {
      auto v = ParseUint64(value);
      if (!v) {
        error_ = Sprintf("invalid value %q for flag -%s: parse error", value, name);
        return false;
      }
      if (*v > f.max) {
        error_ = Sprintf("invalid value %q for flag -%s: value out of range (0 to %d)", value, name, f.max);
        return false;
      }
      *static_cast<uint64_t*>(f.target) = *v;
      break;
    }
    case Kind::kBool: {
      std::string v = ToLower(value);
      bool b;
      if (v == "1" || v == "t" || v == "true") {
        b = true;
      } else if (v == "0" || v == "f" || v == "false") {
        b = false;
      } else {
        error_ = Sprintf("invalid boolean value %q for -%s: parse error", value, name);
        return false;
      }
      *static_cast<bool*>(f.target) = b;
      break;
    }
  }
  f.set = true;
  return true;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument or a lone "-" is too short to name a flag and counts as positional.
    if (a.size() < 2 || a[0] != '-') {
      if (!interspersed_) break;
      rest_.push_back(a);
      continue;
    }
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the flags
        // Steps past "--" so that it is not copied into rest_ below.
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      error_ = "bad flag syntax: " + a;
      return Outcome::kError;
    }
    std::string value;
    bool has_value = false;
    // Only the first '=' splits: "-name=a=b" gives the value "a=b". has_value tells "-name=" (an
    // empty value) from "-name" (none yet).
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "h" || name == "help") return Outcome::kHelp;
      error_ = "flag provided but not defined: -" + name;
      return Outcome::kError;
    }
    Flag& f = it->second;
    if (f.kind == Kind::kBool) {
      if (!SetValue(name, f, has_value ? value : "true")) return Outcome::kError;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error_ = "flag needs an argument: -" + name;
        return Outcome::kError;
      }
      // The next argument is the value even if it starts with a dash; moving i here keeps the loop
      // from reading it again as a flag.
      value = args[++i];
    }
    if (!SetValue(name, f, value)) return Outcome::kError;
  }
  // Copies what follows an early stop or "--". If the loop ran to the end, i equals args.size()
  // and nothing is added.
  rest_.insert(rest_.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kOk;
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    out += "  -" + name;
    if (f.kind == Kind::kString) out += " string";
    if (f.kind == Kind::kUint) out += " uint";
    out += "\n    \t";
    for (char c : f.help) {
      out += c;
      if (c == '\n') out += "    \t";
    }
    if (!f.def_text.empty()) out += " (default " + f.def_text + ")";
    out += "\n";
  }
  return out;
}

}  // namespace support
